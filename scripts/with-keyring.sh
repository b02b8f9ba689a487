#!/usr/bin/env bash
# Runs a command with an unlocked gnome-keyring serving the Secret Service on the
# current D-Bus session. Meant to run inside `dbus-run-session`, so the daemon and
# its keyring are private to this run and vanish with it.
set -euo pipefail

scratch=$(mktemp -d -t tessarine-keyring.XXXXXX)
chmod 700 "$scratch"
trap 'rm -rf "$scratch"' EXIT

mkdir -m 700 "$scratch/runtime" "$scratch/data"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$scratch/runtime}"
export XDG_DATA_HOME="$scratch/data"

# The password only protects this throw-away keyring.
eval "$(printf 'tessarine-test' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL

set +e
"$@"
status=$?
set -e
exit $status
