#!/usr/bin/env bash
# Plants the faults listed in scripts/planted-faults.txt one at a time, builds
# the library of the fault's area again, runs the area's tests against it, and
# counts the faults they catch.
#
#   scripts/plant-faults.sh [--check] [--keep-going] [AREA | NUMBER]...
#
# --check       only verify that every planted text is found once in its file
# --keep-going  run all tests of an area even after the first failure
# AREA, NUMBER  only the plants of these areas, or with these numbers (the
#               order in the list, from 1); default: all
#
# The faults are planted in a worktree of their own, never in this checkout:
# PLANT_WORKTREE (default: this checkout's path with "-plants" appended) is
# made, or reset, to this checkout's HEAD plus its uncommitted changes, and
# built in its build/ folder (configured on first use).
# Environment also: PLANT_JOBS (build and test jobs, default 3), PLANT_TIMEOUT
# (seconds per test program, default 600).
#
# A file is changed only while its plant is tested; its original is kept in
# the build folder and put back on exit, on interruption, and at the start of the
# next run should a run have been killed outright.
set -euo pipefail
# A literal replacement: "&" in a planted text is no reference to the match.
shopt -u patsub_replacement 2>/dev/null || true

checkout=$(cd "$(dirname "$0")/.." && pwd)
root="${PLANT_WORKTREE:-$checkout-plants}"
build="$root/build"
jobs="${PLANT_JOBS:-3}"
timeout="${PLANT_TIMEOUT:-600}"
list="$checkout/scripts/planted-faults.txt"
state="$build/plant-faults"

checkOnly=false
stopOnFailure=(--stop-on-failure)
areasWanted=()
for arg in "$@"; do
    case "$arg" in
    --check) checkOnly=true ;;
    --keep-going) stopOnFailure=() ;;
    -h | --help)
        sed -n '2,18p' "$0"
        exit 0
        ;;
    *) areasWanted+=("$arg") ;;
    esac
done

# --- the original of a planted file, kept while its plant is tested ---

restore() {
    if [ -f "$state/path" ]; then
        local path
        path=$(cat "$state/path")
        # A fresh time stamp, so the next build compiles the original again.
        cp "$state/original" "$root/$path"
        touch "$root/$path"
        rm -f "$state/path" "$state/original"
    fi
}
# --- the worktree the faults are planted in ---

# One run at a time per worktree: a second would put back the first's plant.
lockFile="$(git -C "$checkout" rev-parse --path-format=absolute --git-common-dir)/plant-faults-$(basename "$root").lock"
exec 9>"$lockFile"
if ! flock -n 9; then
    echo "another run uses $root; wait for it or choose another PLANT_WORKTREE" >&2
    exit 2
fi

# The first worktree git lists is the main checkout.
mainCheckout=$(git -C "$checkout" worktree list --porcelain | sed -n '1s/^worktree //p')
case "$(realpath -m "$root")" in
"$(realpath -m "$checkout")" | "$(realpath -m "$mainCheckout")")
    echo "refusing to plant faults in $root: PLANT_WORKTREE must be a worktree of its own" >&2
    exit 2
    ;;
esac
if [ ! -e "$root/.git" ]; then
    git -C "$checkout" worktree add --quiet --detach "$root" HEAD
fi
if [ -f "$state/path" ]; then
    restore
fi
# The tree as this checkout has it; build/ is ignored and stays.
git -C "$root" checkout --quiet --force --detach "$(git -C "$checkout" rev-parse HEAD)"
git -C "$root" clean --quiet -fd
git -C "$checkout" diff --binary HEAD | git -C "$root" apply --allow-empty
if [ ! -f "$build/build.ninja" ]; then
    "$root/scripts/configure.sh" "$build" >/dev/null
fi
mkdir -p "$state"
trap restore EXIT
trap 'restore; exit 130' INT TERM HUP

# Reads a file whole, trailing newlines included.
readWhole() {
    local text
    text=$(cat "$1" && printf x)
    printf '%s' "${text%x}"
}

countOf() { # text needle
    local text=$1 needle=$2
    local without=${text//"$needle"/}
    echo $(((${#text} - ${#without}) / ${#needle}))
}

# --- the list ---

declare -A areaRegex=() areaLibrary=()
plantArea=() plantFile=() plantWas=() plantNow=() plantWhy=()
current=-1
while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
    area\ *)
        read -r _ name library regex <<<"$line"
        areaRegex[$name]=$regex
        areaLibrary[$name]=$library
        ;;
    plant\ *)
        read -r _ area file <<<"$line"
        current=${#plantArea[@]}
        plantArea+=("$area") plantFile+=("$file") plantWas+=("") plantNow+=("") plantWhy+=("")
        ;;
    "  was: "*) plantWas[current]=${line#  was: } ;;
    "  now: "*) plantNow[current]=${line#  now: } ;;
    "  why: "*) plantWhy[current]=${line#  why: } ;;
    esac
done <"$list"

wanted() { # plant index
    [ ${#areasWanted[@]} -eq 0 ] && return 0
    local a
    for a in "${areasWanted[@]}"; do
        [ "$a" = "${plantArea[$1]}" ] || [ "$a" = "$(($1 + 1))" ] && return 0
    done
    return 1
}

# --- every planted text must still be there, once ---

bad=0
for i in "${!plantArea[@]}"; do
    wanted "$i" || continue
    file="$root/${plantFile[i]}"
    problem=""
    if [ -z "${areaRegex[${plantArea[i]}]:-}" ]; then
        problem="unknown area ${plantArea[i]}"
    elif [ -z "${plantWas[i]}" ] || [ -z "${plantWhy[i]}" ]; then
        problem="incomplete entry"
    elif [ ! -f "$file" ]; then
        problem="no such file"
    else
        n=$(countOf "$(readWhole "$file")" "${plantWas[i]}")
        [ "$n" -eq 1 ] || problem="text found $n times"
    fi
    if [ -n "$problem" ]; then
        echo "STALE  ${plantFile[i]}: $problem: ${plantWas[i]}"
        bad=$((bad + 1))
    fi
done
if [ "$bad" -gt 0 ]; then
    echo "$bad planted fault(s) no longer match the sources; fix $list"
    exit 2
fi
$checkOnly && {
    echo "every planted text is found once"
    exit 0
}

# --- building and running an area's tests ---

declare -A areaTargets=() areaBaseline=()
allTargets=$(ninja -C "$build" -t targets all | sed -n 's/^\(test-[^:]*\): .*/\1/p' | sort -u)

targetsOf() { # area
    local area=$1
    if [ -z "${areaTargets[$area]:-}" ]; then
        local names targets=""
        names=$(cd "$build" && ctest -N -R "${areaRegex[$area]}" | sed -n 's/^ *Test *#[0-9]*: *//p')
        for name in $names; do
            grep -qx "test-$name" <<<"$allTargets" && targets+="test-$name "
        done
        areaTargets[$area]=$targets
    fi
    echo "${areaTargets[$area]}"
}

buildArea() { # area log
    # shellcheck disable=SC2046
    ninja -C "$build" -j "$jobs" $(targetsOf "$1") >"$2" 2>&1
}

# A plant changes a source of the area's shared library only: the tests load
# the library built again, without being linked anew each time.
buildLibrary() { # area log
    ninja -C "$build" -j "$jobs" "${areaLibrary[$1]}" >"$2" 2>&1
}

testArea() { # area log [extra ctest options]
    local area=$1 log=$2
    shift 2
    (cd "$build" && dbus-run-session -- "$root/scripts/with-keyring.sh" \
        ctest -R "${areaRegex[$area]}" --parallel "$jobs" --timeout "$timeout" --output-on-failure "$@") >"$log" 2>&1
}

logs="$state/logs"
rm -rf "$logs"
mkdir -p "$logs"
results="$state/results.txt"
: >"$results"

caught=0
missed=0
failedBuilds=0
total=0
for i in "${!plantArea[@]}"; do
    area=${plantArea[i]}
    wanted "$i" || continue
    if [ -z "${areaBaseline[$area]:-}" ]; then
        echo "== $area: building and running its tests without a plant"
        # A test that fails without a plant gets one more try: on a loaded
        # machine a run may run out of time once.
        if ! buildArea "$area" "$logs/$area-baseline-build.log" || { ! testArea "$area" "$logs/$area-baseline-test.log" &&
            ! testArea "$area" "$logs/$area-baseline-retest.log" --rerun-failed; }; then
            echo "   the tests of $area fail without any plant (see $logs/$area-baseline-*.log); its plants are skipped"
            areaBaseline[$area]=failed
        else
            areaBaseline[$area]=ok
        fi
    fi
    [ "${areaBaseline[$area]}" = ok ] || continue

    total=$((total + 1))
    file="$root/${plantFile[i]}"
    log="$logs/$(printf '%02d' "$i")-$area"
    cp "$file" "$state/original"
    printf '%s\n' "${plantFile[i]}" >"$state/path"
    original=$(readWhole "$file")
    printf '%s' "${original/"${plantWas[i]}"/"${plantNow[i]}"}" >"$file"

    if ! buildLibrary "$area" "$log-build.log"; then
        verdict="BUILD FAILED"
        failedBuilds=$((failedBuilds + 1))
    elif testArea "$area" "$log-test.log" "${stopOnFailure[@]}"; then
        verdict="MISSED"
        missed=$((missed + 1))
    else
        verdict="caught"
        caught=$((caught + 1))
        failing=$(sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*\*\*\*.*/\1/p' "$log-test.log" | sort -u | paste -sd ' ')
        verdict+=" by ${failing:-the tests of the area}"
    fi
    restore
    line=$(printf '%-6s %-10s %s (%s)' "$((i + 1))" "$area" "${plantWhy[i]}" "$verdict")
    echo "$line"
    echo "$line" >>"$results"
done

# The build again as the sources are, for whoever uses it next.
for area in "${!areaBaseline[@]}"; do
    buildArea "$area" "$logs/$area-final-build.log" || true
done

counted=$((caught + missed))
echo
echo "caught $caught of $counted planted faults ($((counted > 0 ? 100 * caught / counted : 0))%)"
[ "$failedBuilds" -eq 0 ] || echo "$failedBuilds plant(s) did not build and were not counted"
echo "results: $results; logs: $logs"
[ "$missed" -eq 0 ] && [ "$failedBuilds" -eq 0 ]
