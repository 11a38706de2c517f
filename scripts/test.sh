#!/usr/bin/env bash
# Builds both trees, checks that the product builds to the same bytes from another folder, and
# runs every test of each tree under Wine: first the 32-bit build, the product (natively where
# this host runs 32-bit code, else under qemu-user), then the 64-bit build. Each tree has a
# display and a Wine session of its own; both use the one prefix under build/. Fails when either
# tree fails or can't run, or the product's bytes differ. Arguments go to both ctest runs.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" || exit

echo
echo "=== The product built again from a copy of the sources in another folder"
start=$SECONDS
"$root/scripts/check-reproducible.sh"
same_bytes=$?
same_bytes_seconds=$((SECONDS - start))
leftovers=$root/build/leftover-processes.log
rm -f "$leftovers"

declare -A how=() outcome=() seconds=()
for arch in i686 x86_64; do
    export VARNODEL_WINE_ARCH=$arch
    source "$root/scripts/wine-env.sh"
    how[$arch]=$VARNODEL_HOW
    # Under emulation the slow tests take longer than the timeout set for a native run.
    timeout=600
    [[ $arch == i686 && $VARNODEL_I686_RUNNER == qemu ]] && timeout=1800
    echo
    echo "=== $arch build ($VARNODEL_TREE), $VARNODEL_HOW"
    start=$SECONDS
    "$root/scripts/with-wine-session" --headless \
        ctest --test-dir "$VARNODEL_TREE" --output-on-failure --no-tests=error \
        --timeout "$timeout" "$@"
    outcome[$arch]=$?
    seconds[$arch]=$((SECONDS - start))
done

# A test that leaves processes running is a fault of its own, even when it passed.
if [[ -s $leftovers ]]; then
    echo "Processes that tests left running (ended by scripts/wine-run):"
    cat "$leftovers"
fi

echo
echo "=== Summary"
status=0
result=passed
if ((same_bytes != 0)); then
    result="FAILED (check-reproducible.sh exit $same_bytes)"
    status=1
fi
printf '%-64s %4d s  %s\n' "varnodel.exe built again elsewhere, the same bytes:" \
    "$same_bytes_seconds" "$result"
for arch in i686 x86_64; do
    result=passed
    if ((outcome[$arch] != 0)); then
        result="FAILED (ctest exit ${outcome[$arch]})"
        status=1
    fi
    printf '%-6s build, %-50s %4d s  %s\n' "$arch" "${how[$arch]}:" "${seconds[$arch]}" "$result"
done
echo "whole run, builds included: $SECONDS s"
exit "$status"
