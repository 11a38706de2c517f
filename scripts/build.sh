#!/usr/bin/env bash
# Builds the program for 32-bit Windows into build/ (build/bin/varnodel.exe). Where this host's
# Wine runs only 64-bit programs, also builds the same sources for 64-bit Windows into
# build/x86_64/, which is what the tests run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/wine-env.sh"
jobs=$(nproc)

configure_and_build() {
    local dir=$1 toolchain=$2
    shift 2
    if [[ ! -f $dir/CMakeCache.txt ]]; then
        cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" "$@" >/dev/null
    fi
    cmake --build "$dir" -j "$jobs"
}

configure_and_build "$root/build" toolchain-i686-w64-mingw32.cmake
if [[ $VARNODEL_WINE_ARCH == x86_64 ]]; then
    configure_and_build "$root/build/x86_64" toolchain-x86_64-w64-mingw32.cmake \
        -DVARNODEL_PRODUCT_EXE="$root/build/bin/varnodel.exe"
fi
