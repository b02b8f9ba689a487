#!/usr/bin/env bash
# Runs one fuzz target of test/fuzz with libFuzzer, AddressSanitizer and UBSan
# for a number of minutes:
#
#     scripts/fuzz.sh TARGET MINUTES [libFuzzer options...]
#
# It configures a clang build of its own (build-fuzz/, or $TESSARINE_FUZZ_BUILD_DIR),
# where the libraries under test carry the same sanitizers, and builds only what
# the target needs. New inputs are kept in build-fuzz/fuzz-corpus/TARGET, inputs
# that fail in build-fuzz/fuzz-findings/TARGET; the seed corpus in
# test/fuzz/corpus/TARGET is read, never written. Without arguments it lists the
# targets.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="${TESSARINE_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${TESSARINE_FUZZ_JOBS:-3}"

if [ $# -lt 2 ]; then
    echo "usage: $0 TARGET MINUTES [libFuzzer options...]" >&2
    echo "targets: $(ls "$root/test/fuzz/corpus" | tr '\n' ' ')" >&2
    exit 2
fi
target=$1
minutes=$2
shift 2
if [ ! -d "$root/test/fuzz/corpus/$target" ]; then
    echo "unknown target: $target" >&2
    exit 2
fi
case "$minutes" in
    ''|*[!0-9]*) echo "MINUTES must be a whole number" >&2; exit 2 ;;
esac

"$root/scripts/install-deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARINE_FUZZING=ON
fi
cmake --build "$build" -j "$jobs" --target "fuzzer-$target"

corpus="$build/fuzz-corpus/$target"
findings="$build/fuzz-findings/$target"
mkdir -p "$corpus" "$findings"

# Qt's caches live as long as the process, which the leak check would report
# after every input; leaks can be looked for with -detect_leaks=1.
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$build/bin/fuzz/fuzzer-$target" \
    -max_total_time=$((minutes * 60)) -timeout=30 -rss_limit_mb=4096 -detect_leaks=0 \
    -artifact_prefix="$findings/" "$@" "$corpus" "$root/test/fuzz/corpus/$target"
