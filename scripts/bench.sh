#!/usr/bin/env bash
# Builds, then runs every benchmark (bin/*_bench.exe) of both trees under Wine, the 32-bit
# build first, each tree in a headless session of its own, printing their tables.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" || exit
# A prefix of its own: the real process list then holds only what the benchmarks start, and no
# test run that ends its session in the shared prefix ends a benchmark with it.
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix-bench}

status=0
for arch in i686 x86_64; do
    export VARNODEL_WINE_ARCH=$arch
    source "$root/scripts/wine-env.sh"
    shopt -s nullglob
    benchmarks=("$VARNODEL_TREE"/bin/*_bench.exe)
    echo
    echo "=== $arch build ($VARNODEL_TREE), $VARNODEL_HOW"
    if ((${#benchmarks[@]} == 0)); then
        echo "No benchmarks in $VARNODEL_TREE/bin" >&2
        status=1
        continue
    fi
    echo "$("$VARNODEL_WINE64" --version), $(nproc) cores"
    "$root/scripts/with-wine-session" --headless bash -c '
        status=0
        for exe; do
            echo
            echo "== ${exe##*/}"
            "$WINELOADER" "$exe" || status=1
        done
        exit $status' _ "${benchmarks[@]}" || status=1
done
exit $status
