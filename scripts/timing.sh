# Sourced by scripts that report how long their steps took.
#
#     timed LABEL COMMAND...   runs the command and records a line with its wall
#                              time and the CPU time of it and its children
#     print_timings            prints the recorded lines
#
# CPU time is read from the kernel's account of the waited-for children of the
# shell that runs it (a subshell included), so it covers every process the
# command started.

TIMINGS=()

timed() {
    local label=$1 status=0 start end before after self=$BASHPID
    shift
    before=$(cut -d' ' -f14-17 "/proc/$self/stat")
    start=$(date +%s.%N)
    "$@" || status=$?
    end=$(date +%s.%N)
    after=$(cut -d' ' -f14-17 "/proc/$self/stat")
    TIMINGS+=("$(awk -v label="$label" -v start="$start" -v end="$end" -v before="$before" -v after="$after" \
        -v hz="$(getconf CLK_TCK)" 'BEGIN {
            split(before, b, " "); split(after, a, " ");
            user = (a[1] + a[3] - b[1] - b[3]) / hz; sys = (a[2] + a[4] - b[2] - b[4]) / hz;
            printf "%s: %.0f s wall, %.0f s CPU (user %.0f s, system %.0f s)", label, end - start, user + sys, user, sys }')")
    return $status
}

print_timings() {
    local line
    for line in "${TIMINGS[@]}"; do
        echo "$line"
    done
}
