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

# Users mount their on-demand files through fusermount3, which needs /dev/fuse
# open to everyone, as Debian's udev rule leaves it on a desktop; a container
# may have it for root only. Tests mount as an unprivileged user too.
if [ "$(id -u)" -eq 0 ] && [ -c /dev/fuse ]; then
    chmod 0666 /dev/fuse
fi

# The password only protects this throw-away keyring.
eval "$(printf 'tessarine-test' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL

set +e
"$@"
status=$?
set -e
exit $status
