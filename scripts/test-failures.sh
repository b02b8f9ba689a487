#!/usr/bin/env bash
# Prints a short account of each failed test from ctest's log: the checks that
# failed, where, and what came instead. A failing program's whole output can
# be long; this keeps what matters where a reader of the log's end sees it.
#
#     scripts/test-failures.sh [LOG]   (default: build/Testing/Temporary/LastTest.log)
set -euo pipefail

log="${1:-$(cd "$(dirname "$0")/.." && pwd)/build/Testing/Temporary/LastTest.log}"
[ -r "$log" ] || exit 0

awk '
    /^[0-9]+\/[0-9]+ Testing: / { name = $3; count = 0; delete held; n = 0; next }
    /^Output:$/ { inside = 1; next }
    /^<end of output>$/ { inside = 0; next }
    inside && /FAIL!|^   Loc: |^   Actual|^   Expected|QFATAL|Received signal|waited in vain|terminate called|Segmentation|Aborted|timed out|Totals:/ {
        held[++n] = substr($0, 1, 300)
        next
    }
    /^Test Failed\.|^Test (Timeout|Exception|Segfault)|\*\*\*(Failed|Timeout|Exception)/ {
        print "failed: " name
        limit = n < 16 ? n : 16
        for (i = 1; i <= limit; i++) print "    " held[i]
        if (n > limit) print "    (" n - limit " more lines)"
    }
' "$log"
