#!/usr/bin/env bash
# Starts Varnodel, the 32-bit build, under Wine on the current display (under qemu-user where
# this host runs no 32-bit code). With no display, starts it on a virtual
# one, saves a screenshot after start-up to build/varnodel.png and ends it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
export VARNODEL_WINE_ARCH=i686
source "$root/scripts/wine-env.sh"
exe=$VARNODEL_TREE/bin/varnodel.exe
echo "Varnodel ($exe), $VARNODEL_HOW"

if [[ -n ${DISPLAY:-} ]]; then
    exec "$root/scripts/with-wine-session" "$WINELOADER" "$exe"
fi

shot=$root/build/varnodel.png
# Wine's virtual desktop draws the title bar and frame that a window manager would.
"$root/scripts/with-wine-session" --headless bash -c '
    "$WINELOADER" explorer /desktop=Varnodel,1920x1080 "$1" &
    pid=$!
    # Wait for the desktop, then for the window and its list to be painted.
    for _ in $(seq 150); do
        xwininfo -root -tree 2>/dev/null | grep -q "Wine" && break
        sleep 0.2
    done
    sleep 4
    xwd -root -silent | convert xwd:- "$2"
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
    exit 0' _ "$exe" "$shot"
echo "Screenshot: $shot"
