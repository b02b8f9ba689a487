#!/usr/bin/env bash
# Configures a build folder the way every script of the project does.
#
#     scripts/configure.sh BUILD_DIR [CMAKE_ARGUMENTS...]
#
# A new folder is compiled with clang where it is installed (CC and CXX, when
# set, choose otherwise). On the test programs, most of the build, clang spends
# about half the CPU of gcc: its precompiled headers are read as needed, where
# gcc loads all of its 200-300 MB into every compilation. A folder already
# configured keeps the compiler it has. TESSARINE_SOURCE_DIR configures another
# checkout the same way.
set -euo pipefail

root=${TESSARINE_SOURCE_DIR:-$(cd "$(dirname "$0")/.." && pwd)}
build=$1
shift
if command -v clang++ >/dev/null; then
    export CC="${CC:-clang}" CXX="${CXX:-clang++}"
fi
exec cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
