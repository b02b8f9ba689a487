#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test and benchmark.
# Does nothing when all of them are already there.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build ccache pkg-config
    # Qt 6 and the libraries the client links
    qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-websockets-dev qt6-svg-dev
    qt6-tools-dev qt6-5compat-dev qtkeychain-qt6-dev
    # the embedded web login: Qt WebEngine, and its helper process and resources
    qt6-webengine-dev libqt6webenginecore6-bin
    # lrelease for the translation catalogues
    qt6-l10n-tools
    # the Qt Quick modules the program's QML imports at run time
    qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtqml-workerscript
    # the windows' QML: controls, layouts, templates, models, and a font with emoji glyphs
    qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-templates qml6-module-qtqml-models
    fonts-noto-color-emoji
    # the tray window's QML: native message dialogs, graphical effects (rounded
    # clipping, shadows), sound for the call window, Qt Quick Test for the style
    # and controls; Mesa so that effects draw under Xvfb, and a pinned font
    qml6-module-qtquick-dialogs qml6-module-qt5compat-graphicaleffects qml6-module-qtmultimedia qml6-module-qttest
    libgl1-mesa-dri fonts-dejavu-core
    libssl-dev libp11-dev libsqlite3-dev zlib1g-dev libzip-dev libxml2-dev
    # on-demand files: the FUSE library and fusermount3, which mounts for users
    # without privileges
    fuse3 libfuse3-dev
    # test environment: private D-Bus session with a Secret Service, PKCS#11 token,
    # unprivileged runner, virtual display, tools the tests compare against
    dbus dbus-daemon gnome-keyring libsecret-tools softhsm2 opensc util-linux
    # the PKCS#11 interface header, for tests that act on a token's sessions
    libp11-kit-dev
    xvfb xauth libxml2-utils curl litmus
    # the journeys through the running program: a window manager on the virtual
    # display, pointer and keys through the X server's test extension as a
    # user's hands would give them, and xprop to see the manager is ready
    openbox xdotool x11-utils
    # load beside the suite, for tests that must pass on a busy machine
    stress-ng
    # benchmarks (python3 serves the reference download, openssl digests the
    # reference checksums, GNU time reads a child program's own peak memory)
    # and perf to profile them
    libbenchmark-dev python3 openssl time linux-perf
    # an authenticating HTTP proxy on loopback, for the proxy-authentication tests
    tinyproxy
    # nginx's WebDAV module is the reference peer for uploads and downloads
    nginx
    # rclone is the reference client for whole sync runs against the emulator
    rclone
    # inotifywait is the reference for setting up the folder watcher's watches
    inotify-tools
    # zip is the reference for the debug archive's speed; unzip's zipinfo reads
    # the archives back in the tests
    zip unzip
    # xdg-open hands a file to the desktop's default application and an "sv"
    # link to the program (edit locally)
    xdg-utils
    # socat echoes over a Unix socket: the reference round trip of the socket API
    socat
    # the compiler (scripts/configure.sh) and linker; libFuzzer and the
    # sanitizer runtimes for fuzzing (scripts/fuzz.sh)
    clang lld libclang-rt-14-dev
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
# Another apt run (an unattended upgrade, a second build) may hold the package
# lists or the dpkg lock for a while: wait for it rather than fail.
apt_options=(-o DPkg::Lock::Timeout=600)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get "${apt_options[@]}" update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${apt_options[@]}" install -y -q --no-install-recommends "${missing[@]}"
