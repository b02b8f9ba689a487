#!/usr/bin/env bash
# Installs what is needed, builds the client and runs its main job: syncing a
# folder against a server (with no server given, against the bundled local test
# server).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="${TESSARINE_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"

echo "tessarine cannot sync yet: the libraries and discovery are built, propagation and the sync engine are not (see README.md)." >&2
exit 1
