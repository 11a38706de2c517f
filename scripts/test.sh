#!/usr/bin/env bash
# Builds and runs every test under Wine, with one display and one prefix for the whole run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
source "$root/scripts/wine-env.sh"
tree=$root/build
[[ $VARNODEL_WINE_ARCH == x86_64 ]] && tree=$root/build/x86_64
leftovers=$VARNODEL_BUILD/leftover-processes.log
rm -f "$leftovers"
status=0
"$root/scripts/with-wine-session" --headless \
    ctest --test-dir "$tree" --output-on-failure --timeout 600 "$@" || status=$?
# A test that leaves processes running is a fault of its own, even when it passed.
if [[ -s $leftovers ]]; then
    echo "Processes that tests left running (ended by scripts/wine-run):"
    cat "$leftovers"
fi
exit "$status"
