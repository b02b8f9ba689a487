#!/usr/bin/env bash
# Runs the randomised sync test for many rounds:
#
#     scripts/soak.sh ROUNDS [SEED]
#
# Without a seed it draws one. It builds only the test program (in build/, or
# $TESSARINE_BUILD_DIR) and runs it inside a private D-Bus session with an
# unlocked keyring, as the suite runs. The whole log goes to
# <build>/soak-SEED.log; on a failure its end is printed with the seed and the
# round, which replay the run:
#
#     TESSARINE_SOAK_SEED=SEED TESSARINE_SOAK_ROUNDS=ROUND build/bin/tests/libsync/tst_syncsoak
#
# The rounds run in parts of 25, one test-function row each; a part may take
# as long as it needs (QTEST_FUNCTION_TIMEOUT, in milliseconds, default one
# hour), so a long soak on a loaded machine is not cut off by Qt Test's
# five-minute limit. At the end the rounds per second are printed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="${TESSARINE_BUILD_DIR:-$root/build}"
jobs="${TESSARINE_BUILD_JOBS:-3}"

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 ROUNDS [SEED]" >&2
    exit 2
fi
rounds=$1
seed=${2:-$(( (RANDOM << 15 | RANDOM) + 1 ))}
for value in "$rounds" "$seed"; do
    case "$value" in
        ''|*[!0-9]*) echo "ROUNDS and SEED must be whole numbers" >&2; exit 2 ;;
    esac
done

"$root/scripts/install-deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
    "$root/scripts/configure.sh" "$build"
fi
# Runs in parts may start side by side: one build at a time in the folder.
flock "$build/.soak-build.lock" cmake --build "$build" -j "$jobs" --target test-libsync-syncsoak

log="$build/soak-$seed.log"
echo "soak: $rounds rounds, seed $seed, log in $log"
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
export QT_LOGGING_RULES="${QT_LOGGING_RULES:-*.debug=false;*.info=false;default.info=true;qt.*=false}"
export TESSARINE_SOAK_SEED=$seed TESSARINE_SOAK_ROUNDS=$rounds
export QTEST_FUNCTION_TIMEOUT="${QTEST_FUNCTION_TIMEOUT:-3600000}"
start=$(date +%s)
status=0
dbus-run-session -- "$root/scripts/with-keyring.sh" \
    "$build/bin/tests/libsync/tst_syncsoak" -maxwarnings 0 >"$log" 2>&1 || status=$?
elapsed=$(( $(date +%s) - start ))
if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "soak: FAILED after ${elapsed} s (seed $seed)" >&2
    exit "$status"
fi
grep -E "soak: seed .* all .* rounds," "$log" || true
rate=$(awk -v r="$rounds" -v s="$elapsed" 'BEGIN { printf "%.2f", r / (s > 0 ? s : 1) }')
echo "soak: passed, $rounds rounds, seed $seed, ${elapsed} s, $rate rounds/s"
