#!/usr/bin/env bash
# Builds the program for 32-bit Windows into build/ (build/bin/varnodel.exe, the product) and
# the same sources for 64-bit Windows into build/x86_64/, each with its tests and benchmarks.
# Arguments name the targets to build in both trees (all of them when none are named).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
targets=("$@")

# Without the cross compilers nothing can be configured: say what to run, in one line.
for compiler in i686-w64-mingw32-g++ x86_64-w64-mingw32-g++ ninja cmake; do
    if ! command -v "$compiler" >/dev/null 2>&1; then
        echo "build.sh: $compiler is missing; run 'make deps' (as root) to install what building needs" >&2
        exit 1
    fi
done

configure_and_build() {
    local dir=$1 toolchain=$2
    # Configured again whenever the build files are missing: a configure that failed halfway
    # leaves a cache without them, which the build alone would never mend.
    if [[ ! -f $dir/build.ninja ]]; then
        rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
        cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" >/dev/null
    fi
    local build=(cmake --build "$dir" -j "$jobs")
    if ((${#targets[@]})); then build+=(--target "${targets[@]}"); fi
    "${build[@]}"
}

configure_and_build "$root/build" toolchain-i686-w64-mingw32.cmake
configure_and_build "$root/build/x86_64" toolchain-x86_64-w64-mingw32.cmake
