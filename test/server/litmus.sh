#!/usr/bin/env bash
# Runs the litmus WebDAV test suites against the test server program on a
# loopback port. Argument: the tessarine-test-server program.
# The locks suite is left out: the server has no WebDAV lock tokens (class 2).
set -euo pipefail

program=${1:?usage: litmus.sh <tessarine-test-server>}
if ! command -v litmus >/dev/null; then
    echo "litmus is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
fi

scratch=$(mktemp -d -t tessarine-litmus.XXXXXX)
server_pid=
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

# The server prints its URL as the last line of its start-up output.
"$program" --http --user litmus:litmus-password >"$scratch/server.out" 2>"$scratch/server.err" &
server_pid=$!
url=
for _ in $(seq 1 300); do
    url=$(grep -m1 '^http://' "$scratch/server.out" || true)
    [ -n "$url" ] && break
    if ! kill -0 "$server_pid" 2>/dev/null; then
        cat "$scratch/server.err" >&2
        echo "the server did not start" >&2
        exit 1
    fi
    sleep 0.1
done
if [ -z "$url" ]; then
    echo "the server printed no URL" >&2
    exit 1
fi

# litmus writes its logs into the working folder.
cd "$scratch"
status=0
TESTS="basic copymove props http" litmus "${url%/}/remote.php/dav/files/litmus/" litmus litmus-password || status=$?
if [ "$status" -ne 0 ] && [ -f debug.log ]; then
    tail -n 200 debug.log >&2
fi
exit "$status"
