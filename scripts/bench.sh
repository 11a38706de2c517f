#!/usr/bin/env bash
# Builds, then runs every benchmark (bin/*_bench.exe of the tree the tests use) under Wine in one
# session, printing their tables.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
# A prefix of its own: the real process list then holds only what the benchmarks start, and no
# test run that ends its session in the shared prefix ends a benchmark with it.
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix-bench}
source "$root/scripts/wine-env.sh"
tree=$root/build
[[ $VARNODEL_WINE_ARCH == x86_64 ]] && tree=$root/build/x86_64

shopt -s nullglob
benchmarks=("$tree"/bin/*_bench.exe)
if (( ${#benchmarks[@]} == 0 )); then
    echo "No benchmarks in $tree/bin" >&2
    exit 1
fi

echo "$("$WINELOADER" --version) ($VARNODEL_WINE_ARCH build), $(nproc) cores"
exec "$root/scripts/with-wine-session" --headless bash -c '
    status=0
    for exe; do
        echo
        echo "== ${exe##*/}"
        "$WINELOADER" "$exe" || status=1
    done
    exit $status' _ "${benchmarks[@]}"
