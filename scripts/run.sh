#!/usr/bin/env bash
# Installs what is needed, builds the client and shows its main job: a folder
# kept in step with a server.
#
#   ./scripts/run.sh              against the bundled test server on 127.0.0.1
#   ./scripts/run.sh URL USER     against a real server (the app password is
#                                 read from the terminal)
#
# It sets up the account from the command line, then runs the client on that
# configuration and prints its sync states and the files each sync run
# handled. Once the server's files are down it writes a file into the folder
# and waits until the server has it; then it keeps syncing until Ctrl-C. All of
# its state lives in build/demo/, in a private D-Bus session and keyring.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="${TESSARINE_BUILD_DIR:-$root/build}"

if [ -z "${TESSARINE_DEMO_INSIDE:-}" ]; then
    if [ $# -ne 0 ] && [ $# -ne 2 ]; then
        echo "usage: $0 [URL USER]" >&2
        exit 2
    fi
    "$root/scripts/install-deps.sh"
    "$root/scripts/configure.sh" "$build" >/dev/null
    cmake --build "$build" -j "$(nproc)" --target tessarine tessarine-test-server
    export TESSARINE_DEMO_INSIDE=1 TESSARINE_BUILD_DIR="$build"
    exec dbus-run-session -- "$root/scripts/with-keyring.sh" "$0" "$@"
fi

demo="$build/demo"
program="$build/bin/tessarine"
rm -rf "$demo"
mkdir -p "$demo"
chmod 700 "$demo"
conf="$demo/conf"
folder="$demo/sync"

# The program's own data (the sync run logs) stays in the demo folder too.
export XDG_DATA_HOME="$demo/data"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
fi
# Nothing waits for a system tray in a demo.
export QT_QPA_PLATFORMTHEME="${QT_QPA_PLATFORMTHEME:-appmenu-qt5}"

pids=()
# What curl needs to trust the server it checks the upload on.
curl_trust=()
cleanup() {
    # The client first: it saves its state; the readers of its logs end
    # with it.
    for pid in $(printf '%s\n' "${pids[@]}" | tac); do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ $# -eq 2 ]; then
    url=$1
    user=$2
    read -r -s -p "App password for $user at $url: " password </dev/tty
    echo
    seeded=()
else
    user=demo
    password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    # A few files the server has before the client first syncs.
    files="$demo/server/$user/files"
    mkdir -p "$files/Documents" "$files/Photos"
    printf 'Welcome to tessarine.\n' >"$files/Readme.md"
    printf 'Meeting notes\n- agenda\n- actions\n' >"$files/Documents/notes.txt"
    head -c 200000 /dev/urandom >"$files/Photos/picture.bin"
    seeded=(Readme.md Documents/notes.txt Photos/picture.bin)

    # On a desktop the test server speaks HTTPS with a certificate that no
    # authority vouches for: the client asks once whether to trust it and
    # keeps the answer with the account. Without a display nobody could
    # answer, so the server stays on plain HTTP there.
    if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
        transport=(--certificate-out "$demo/server.pem")
        curl_trust=(--cacert "$demo/server.pem")
        echo "The test server speaks HTTPS; the client will ask once whether to trust its certificate"
    else
        transport=(--http)
        echo "No display to ask about the test server's certificate on: it speaks plain HTTP"
    fi
    "$build/bin/tessarine-test-server" "${transport[@]}" --user "$user:$password" --data "$demo/server" >"$demo/server.out" 2>&1 &
    pids+=($!)
    for _ in $(seq 1 100); do
        url=$(grep -m1 '^http' "$demo/server.out" || true)
        [ -n "$url" ] && break
        sleep 0.1
    done
    if [ -z "${url:-}" ]; then
        echo "The test server did not start:" >&2
        cat "$demo/server.out" >&2
        exit 1
    fi
    echo "Test server at $url, user $user"
fi

echo "Setting up the account and the folder $folder"
if ! "$program" --confdir "$conf" --logfile "$demo/setup.log" \
    --serverurl "$url" --userid "$user" --apppassword "$password" --localdirpath "$folder"; then
    echo "The account set-up failed:" >&2
    grep -E 'accountsetupcommandlinejob' "$demo/setup.log" >&2 || tail -20 "$demo/setup.log" >&2
    exit 1
fi
grep -E 'setup from command line' "$demo/setup.log" | sed -e 's/^.*\]:\s*//' -e 's/"//g' || true

echo "Starting the client; Ctrl-C ends it"
"$program" --confdir "$conf" --logfile - >"$demo/client.log" 2>&1 &
client=$!
pids+=("$client")

# The client's sync states, and the files each run handled as its sync run
# log lists them.
# Both readers end with the client.
tail --pid="$client" -n +1 -F "$demo/client.log" 2>/dev/null | grep --line-buffered -E 'Sync state changed for folder|Tray status:' \
    | sed -u -e 's/^.*\]:\s*//' &
mkdir -p "$XDG_DATA_HOME"
(
    while [ -z "$(find "$XDG_DATA_HOME" -name '*_sync.log' -print -quit 2>/dev/null)" ]; do
        kill -0 "$client" 2>/dev/null || exit 0
        sleep 0.5
    done
    # One line per item: time, path, instruction, direction, ..., size.
    tail --pid="$client" -n +1 -F "$(find "$XDG_DATA_HOME" -name '*_sync.log' -print -quit)" 2>/dev/null \
        | while IFS= read -r line; do
            case $line in '#'* | '') continue ;; esac
            IFS='|' read -r _ _ path _ _ _ _ size _ <<<"$line"
            [ -n "$path" ] && [ -n "$size" ] && echo "  item: $path ($size bytes)"
        done
) &

alive() {
    if ! kill -0 "$client" 2>/dev/null; then
        echo "The client ended; the end of its log:" >&2
        tail -30 "$demo/client.log" >&2
        exit 1
    fi
}

for file in "${seeded[@]}"; do
    until [ -f "$folder/$file" ]; do alive; sleep 0.5; done
done
[ ${#seeded[@]} -eq 0 ] || echo "The server's files are in $folder"

note="hello-from-tessarine.txt"
printf 'Written in the synced folder at %s\n' "$(date -u)" >"$folder/$note"
echo "Wrote $folder/$note; waiting for the server to have it"
dav="${url%/}/remote.php/dav/files/$user/$note"
# The password goes to curl on its standard input, not on its command line.
until printf 'user = "%s:%s"\n' "$user" "$password" | curl -sf "${curl_trust[@]}" -K - -o "$demo/check.txt" "$dav" && cmp -s "$demo/check.txt" "$folder/$note"; do
    alive
    sleep 1
done
echo "The server has $note."
echo
echo "Synced folder: $folder"
echo "Change files there (or on the server) and watch them sync; Ctrl-C ends the client."
wait "$client"
