#!/usr/bin/env bash
# Measures what a fresh machine pays to build and test two revisions: each is
# checked out afresh, configured, built and tested with the compiler cache
# off, one after the other in the same run, and the wall and CPU time of each
# step is printed with the ratio of the second to the first.
#
#     scripts/build-cost.sh [--cores N] [--no-suite] [BASE [HEAD]]
#
# BASE defaults to HEAD~1, HEAD to HEAD. --cores N pins the builds and suites to
# the first N cores (a stand-in for a smaller machine). The checkouts and
# builds go to a scratch folder, removed at the end unless
# TESSARINE_KEEP_COST_BUILDS is set.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cores=$(nproc)
suite=1
revisions=()
while [ $# -gt 0 ]; do
    case "$1" in
        --cores) cores=$2; shift 2 ;;
        --no-suite) suite=0; shift ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) revisions+=("$1"); shift ;;
    esac
done
base=$(git -C "$root" rev-parse --verify "${revisions[0]:-HEAD~1}^{commit}")
head=$(git -C "$root" rev-parse --verify "${revisions[1]:-HEAD}^{commit}")

"$root/scripts/install-deps.sh"
source "$root/scripts/timing.sh"

scratch=$(mktemp -d -t tessarine-cost.XXXXXX)
cleanup() {
    for tree in "$scratch"/*/; do
        git -C "$root" worktree remove --force "$tree" 2>/dev/null || true
    done
    [ -n "${TESSARINE_KEEP_COST_BUILDS:-}" ] || rm -rf "$scratch"
}
trap cleanup EXIT

pin=(taskset -c "0-$(( cores - 1 ))")
export CCACHE_DISABLE=1
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); $cores cores"

for name in base head; do
    revision=${!name}
    tree="$scratch/$name"
    git -C "$root" worktree add --detach --quiet "$tree" "$revision"
    timed "$name $(git -C "$root" rev-parse --short "$revision") build" \
        "${pin[@]}" bash -c 'TESSARINE_SOURCE_DIR="$1" "$3/scripts/configure.sh" "$1/build" >/dev/null &&
                             cmake --build "$1/build" -j "$2" >"$1/build.log"' _ "$tree" "$cores" "$root"
    if [ "$suite" -eq 1 ]; then
        # The suite's result is reported, not fatal: a slow or failing
        # revision still gets its figures.
        timed "$name $(git -C "$root" rev-parse --short "$revision") suite" \
            "${pin[@]}" bash -c 'cd "$1/build" && dbus-run-session -- "$1/scripts/with-keyring.sh" \
                ctest --parallel "$2" >"$1/suite.log" 2>&1' _ "$tree" "$(( cores * 4 ))" || true
        tail -n 3 "$tree/suite.log" | head -n 1
    fi
done

echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
print_timings
# Ratios of each head step to the base step of the same kind.
printf '%s\n' "${TIMINGS[@]}" | awk '
    { kind = $3; sub(":", "", kind); wall[$1, kind] = $4; cpu[$1, kind] = $7 }
    END {
        for (k in cpu) { split(k, p, SUBSEP); kinds[p[2]] = 1 }
        for (kind in kinds)
            if (cpu["base", kind] > 0 && wall["base", kind] > 0)
                printf "head/base %s: %.2fx wall, %.2fx CPU\n", kind,
                    wall["head", kind] / wall["base", kind], cpu["head", kind] / cpu["base", kind]
        if (cpu["base", "build"] + cpu["base", "suite"] > 0)
            printf "head/base build and suite: %.2fx CPU\n",
                (cpu["head", "build"] + cpu["head", "suite"]) / (cpu["base", "build"] + cpu["base", "suite"])
    }'
