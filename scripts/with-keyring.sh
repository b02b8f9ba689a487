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

# The daemon comes back before it owns its bus name. A call to the Secret
# Service in that moment makes the bus start a daemon of its own from the
# system's service file, with the bus's environment: that one opens the
# user's real keyrings, where no unlocked "login" keyring is, and may take
# the name, so every store of the command fails. Nothing calls the Secret
# Service until the default keyring answers unlocked here.
bus_call() {
    dbus-send --session --print-reply=literal --reply-timeout=5000 "$@" 2>/dev/null
}
default_keyring_unlocked() {
    local owned collection
    owned=$(bus_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets) || return 1
    [[ $owned == *true* ]] || return 1
    collection=$(bus_call --dest=org.freedesktop.secrets /org/freedesktop/secrets \
        org.freedesktop.Secret.Service.ReadAlias string:default) || return 1
    collection=${collection//[[:space:]]/}
    [[ $collection == /org/freedesktop/secrets/collection/* ]] || return 1
    [[ $(bus_call --dest=org.freedesktop.secrets "$collection" org.freedesktop.DBus.Properties.Get \
        string:org.freedesktop.Secret.Collection string:Locked) == *false* ]]
}
for _ in $(seq 600); do
    default_keyring_unlocked && break
    sleep 0.1
done
if ! default_keyring_unlocked; then
    echo "with-keyring.sh: the keyring daemon did not serve an unlocked default keyring within a minute" >&2
    exit 1
fi

set +e
"$@"
status=$?
set -e
exit $status
