# Sourced by the scripts that run Windows programs: the Wine prefix under the build folder, the
# zh_CN.UTF-8 locale, the Wine loader that this host can run, and one X display.
# shellcheck shell=bash

VARNODEL_ROOT=${VARNODEL_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
VARNODEL_BUILD=${VARNODEL_BUILD:-$VARNODEL_ROOT/build}
export WINEPREFIX=${WINEPREFIX:-$VARNODEL_BUILD/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# 32-bit Wine needs a kernel that runs 32-bit Linux programs; where it can't, the 64-bit loader
# runs the 64-bit build of the same sources.
varnodel_wine_arch() {
    if /usr/lib/wine/wine --version >/dev/null 2>&1; then echo i686; else echo x86_64; fi
}
if [[ -z ${VARNODEL_WINE_ARCH:-} ]]; then
    VARNODEL_WINE_ARCH=$(varnodel_wine_arch)
fi
export VARNODEL_WINE_ARCH
if [[ $VARNODEL_WINE_ARCH == i686 ]]; then
    export WINELOADER=/usr/lib/wine/wine
else
    export WINELOADER=/usr/lib/wine/wine64
fi

varnodel_free_display() {
    local n
    for n in $(seq 90 140); do
        [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] || { echo ":$n"; return; }
    done
    return 1
}

# Wine draws the caption buttons with the Marlett font, which this Wine build ships (package
# fonts-wine) but doesn't find by itself; without it they show as the letters "0 1 r".
varnodel_install_marlett() {
    local fonts=$WINEPREFIX/drive_c/windows/Fonts source=/usr/share/wine/fonts/marlett.ttf
    [[ -f $fonts/marlett.ttf || ! -f $source ]] && return
    mkdir -p "$fonts" && cp "$source" "$fonts/" || return
    "$WINELOADER" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts' \
        /v 'Marlett (TrueType)' /d marlett.ttf /f >/dev/null 2>&1 </dev/null || true
}

# Starts Xvfb (when asked to, or when there is no display) and the prefix once; the caller
# stops them with varnodel_stop_session.
varnodel_start_session() {
    local headless=${1:-auto}
    VARNODEL_XVFB_PID=
    if [[ $headless == yes || ( $headless == auto && -z ${DISPLAY:-} ) ]]; then
        DISPLAY=$(varnodel_free_display)
        export DISPLAY
        Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
        VARNODEL_XVFB_PID=$!
        for _ in $(seq 100); do
            [[ -e /tmp/.X11-unix/X${DISPLAY#:} ]] && break
            sleep 0.1
        done
    fi
    mkdir -p "$(dirname "$WINEPREFIX")"
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
        WINEARCH=win64 "$WINELOADER" wineboot --init >/dev/null 2>&1 || true
        "$(dirname "$WINELOADER")/wineserver" -w
    fi
    varnodel_install_marlett
    # Keep one wineserver up for the whole run instead of one per program, and start Wine's own
    # services now: they outlive the program that starts them and keep its output open, which
    # would make a test runner wait for them.
    "$(dirname "$WINELOADER")/wineserver" -p >/dev/null 2>&1 || true
    "$WINELOADER" wineboot >/dev/null 2>&1 </dev/null || true
    export VARNODEL_SESSION=1
}

varnodel_stop_session() {
    "$(dirname "$WINELOADER")/wineserver" -k >/dev/null 2>&1 || true
    if [[ -n ${VARNODEL_XVFB_PID:-} ]]; then
        kill "$VARNODEL_XVFB_PID" 2>/dev/null || true
        wait "$VARNODEL_XVFB_PID" 2>/dev/null || true
    fi
}
