#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite inside a private
# D-Bus session with an unlocked gnome-keyring. Extra arguments go to ctest.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="${TESSARINE_BUILD_DIR:-$root/build}"
jobs=$(nproc)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"

cd "$build"
exec dbus-run-session -- "$root/scripts/with-keyring.sh" \
    ctest --output-on-failure --parallel "$jobs" "$@"
