#!/usr/bin/env bash
# Installs what is needed, builds the benchmarks in release mode and runs them all.
# Each prints its figures next to the reference measured on the same data.
# Arguments go to every benchmark (for example --benchmark_filter=...).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="${TESSARINE_BENCH_BUILD_DIR:-$root/build-bench}"

"$root/scripts/install-deps.sh"
"$root/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=Release \
    -DTESSARINE_BUILD_BENCHMARKS=ON -DBUILD_TESTING=OFF
cmake --build "$build" -j "$(nproc)"

status=0
for bench in "$build"/bin/bench/bench_*; do
    [ -x "$bench" ] || continue
    echo "== $(basename "$bench")"
    case "$(basename "$bench")" in
    bench_traywindow)
        # The tray host it activates the item through is on a session bus.
        dbus-run-session -- "$bench" "$@" || status=1
        ;;
    bench_programstart | bench_programwindows | bench_traywindowsync)
        # The program keeps its app password in the credential store.
        dbus-run-session -- "$root/scripts/with-keyring.sh" "$bench" "$@" || status=1
        ;;
    *)
        "$bench" "$@" || status=1
        ;;
    esac
done
exit $status
