#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite inside a private
# D-Bus session with an unlocked gnome-keyring. Extra arguments go to ctest.
# At its end it prints what failed, briefly, and the wall and CPU time of the
# build and of the suite.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="${TESSARINE_BUILD_DIR:-$root/build}"
jobs=$(nproc)
# Most test programs wait on sockets, processes and timers rather than
# compute, so more of them run at once than there are cores.
test_jobs="${TESSARINE_TEST_JOBS:-$(( jobs * 2 ))}"

source "$root/scripts/timing.sh"
trap print_timings EXIT

"$root/scripts/install-deps.sh"
timed configure "$root/scripts/configure.sh" "$build"
timed build cmake --build "$build" -j "$jobs"

cd "$build"
status=0
timed suite dbus-run-session -- "$root/scripts/with-keyring.sh" \
    ctest --output-on-failure --parallel "$test_jobs" "$@" || status=$?
if [ "$status" -ne 0 ]; then
    "$root/scripts/test-failures.sh" "$build/Testing/Temporary/LastTest.log"
fi
exit "$status"
