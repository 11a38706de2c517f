# Sourced by the scripts that run Windows programs: the Wine prefix under the build folder, the
# zh_CN.UTF-8 locale, the Wine loader for the build that runs and one X display.
# shellcheck shell=bash

VARNODEL_ROOT=${VARNODEL_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
VARNODEL_BUILD=${VARNODEL_BUILD:-$VARNODEL_ROOT/build}
export WINEPREFIX=${WINEPREFIX:-$VARNODEL_BUILD/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# Which build's programs run: i686, the product (build/), or x86_64 (build/x86_64/). Each
# session runs one of them; scripts/test.sh runs both, one after the other.
VARNODEL_WINE_ARCH=${VARNODEL_WINE_ARCH:-i686}

# How this host runs 32-bit Windows programs: natively where it runs 32-bit Linux programs (the
# 32-bit Wine loader starts), else under qemu-user. VARNODEL_I686_RUNNER=native|qemu chooses.
varnodel_i686_runner() {
    if /usr/lib/wine/wine --version >/dev/null 2>&1; then echo native; else echo qemu; fi
}
if [[ -z ${VARNODEL_I686_RUNNER:-} ]]; then
    VARNODEL_I686_RUNNER=$(varnodel_i686_runner)
    VARNODEL_I686_WHY="this host runs no 32-bit code"
fi
VARNODEL_I686_WHY=${VARNODEL_I686_WHY:-chosen by VARNODEL_I686_RUNNER}
export VARNODEL_WINE_ARCH VARNODEL_I686_RUNNER VARNODEL_I686_WHY

# The folder of the Wine loaders, which Wine also takes the loader of every process it starts
# from: Debian's, or under qemu one of our own (varnodel_make_qemu_loaders) whose "wine" runs
# the 32-bit loader under qemu-user.
VARNODEL_QEMU=/usr/bin/qemu-i386-static
if [[ $VARNODEL_I686_RUNNER == qemu ]]; then
    VARNODEL_WINE_BIN=$VARNODEL_BUILD/wine-qemu/lib/wine
else
    VARNODEL_WINE_BIN=/usr/lib/wine
fi
if [[ $VARNODEL_WINE_ARCH == i686 ]]; then
    export WINELOADER=$VARNODEL_WINE_BIN/wine
    VARNODEL_TREE=$VARNODEL_BUILD
    if [[ $VARNODEL_I686_RUNNER == qemu ]]; then
        VARNODEL_HOW="under qemu-i386 ($VARNODEL_I686_WHY)"
    else
        VARNODEL_HOW="native 32-bit wine"
    fi
else
    export WINELOADER=$VARNODEL_WINE_BIN/wine64
    VARNODEL_TREE=$VARNODEL_BUILD/x86_64
    VARNODEL_HOW="native wine64"
fi
# The 64-bit loader runs Wine's own programs (prefix, services, registry), natively always.
VARNODEL_WINE64=$VARNODEL_WINE_BIN/wine64

# Makes the loader folder for qemu: copies of Debian's loaders (Wine finds its folder through
# /proc/self/exe, so links would lead back to Debian's), the qemu "wine" of scripts/qemu, the
# preloaded library built from scripts/qemu/trapno.c, and links to Wine's libraries and data
# where the loaders look for them (../TRIPLET/wine, ../../share/wine).
varnodel_make_qemu_loaders() {
    local bin=$VARNODEL_WINE_BIN source=$VARNODEL_ROOT/scripts/qemu
    if [[ ! -x $VARNODEL_QEMU ]]; then
        echo "$VARNODEL_QEMU is missing: run scripts/install-deps.sh as root" >&2
        return 1
    fi
    mkdir -p "$bin" "$bin/../../share" || return 1
    cp -u /usr/lib/wine/wine64 "$bin/wine64" && cp -u /usr/lib/wine/wine "$bin/wine-i386" &&
        cp -u "$source/wine" "$bin/wine" && ln -sfn /usr/lib/wine/wineserver "$bin/wineserver" &&
        ln -sfn /usr/share/wine "$bin/../../share/wine" || return 1
    # The loaders load ntdll.so from beside their folder, as from Debian's.
    local triplet
    for triplet in i386-linux-gnu x86_64-linux-gnu; do
        mkdir -p "$bin/../$triplet" && ln -sfn "/usr/lib/$triplet/wine" "$bin/../$triplet/wine" ||
            return 1
    done
    if [[ ! $bin/trapno.so -nt $source/trapno.c ]]; then
        gcc -m32 -nostdlib -ffreestanding -shared -fPIC -O2 -Wall -Wextra -Werror \
            -o "$bin/trapno.so" "$source/trapno.c" || return 1
    fi
}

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
    "$VARNODEL_WINE64" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts' \
        /v 'Marlett (TrueType)' /d marlett.ttf /f >/dev/null 2>&1 </dev/null || true
}

# One 64-bit prefix serves both builds, as 64-bit Windows does: the 32-bit programs run in its
# syswow64. Where wineboot can't run 32-bit code it leaves syswow64 empty; this fills it then.
varnodel_make_prefix() {
    local syswow64=$WINEPREFIX/drive_c/windows/syswow64
    mkdir -p "$(dirname "$WINEPREFIX")"
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
        WINEARCH=win64 "$VARNODEL_WINE64" wineboot --init >/dev/null 2>&1 </dev/null || true
        "$VARNODEL_WINE_BIN/wineserver" -w
    fi
    [[ -f $syswow64/kernel32.dll ]] && return
    WINEBOOTSTRAPMODE=1 "$VARNODEL_WINE_BIN/wine" 'C:\windows\syswow64\rundll32.exe' \
        setupapi,InstallHinfSection Wow64Install 128 'Z:\usr\share\wine\wine.inf' \
        >/dev/null 2>&1 </dev/null || true
    "$VARNODEL_WINE_BIN/wineserver" -w
    if [[ ! -f $syswow64/kernel32.dll ]]; then
        echo "The Wine prefix $WINEPREFIX has no 32-bit system (syswow64 is empty)" >&2
        return 1
    fi
}

# On the Xvfb of a headless session no window manager runs. Wine, left to expect one, waits 2 s
# for it each time a top-level window is hidden or destroyed ("wait_for_withdrawn_state ... wait
# timed out"), which made up a third of the window tests' time. There Wine is told to manage its
# windows itself ("Managed"="N"); on a display of the user's, where a window manager runs, the
# setting is taken away again. user.reg is read first, so that an unchanged setting costs no
# Wine process.
varnodel_set_window_manager_mode() {
    local unmanaged=no
    if grep -A20 -F '[Software\\Wine\\X11 Driver]' "$WINEPREFIX/user.reg" 2>/dev/null |
        sed '/^$/q' | grep -qx '"Managed"="N"'; then
        unmanaged=yes
    fi
    if [[ -n ${VARNODEL_XVFB_PID:-} && $unmanaged == no ]]; then
        "$VARNODEL_WINE64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
            >/dev/null 2>&1 </dev/null || true
    elif [[ -z ${VARNODEL_XVFB_PID:-} && $unmanaged == yes ]]; then
        "$VARNODEL_WINE64" reg delete 'HKCU\Software\Wine\X11 Driver' /v Managed /f \
            >/dev/null 2>&1 </dev/null || true
    fi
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
    if [[ $VARNODEL_I686_RUNNER == qemu ]]; then
        varnodel_make_qemu_loaders || return 1
    fi
    varnodel_make_prefix || return 1
    varnodel_install_marlett
    varnodel_set_window_manager_mode
    # Keep one wineserver up for the whole run instead of one per program, and start Wine's own
    # services now: they outlive the program that starts them and keep its output open, which
    # would make a test runner wait for them.
    "$VARNODEL_WINE_BIN/wineserver" -p >/dev/null 2>&1 || true
    "$VARNODEL_WINE64" wineboot >/dev/null 2>&1 </dev/null || true
    export VARNODEL_SESSION=1
}

varnodel_stop_session() {
    "$VARNODEL_WINE_BIN/wineserver" -k >/dev/null 2>&1 || true
    if [[ -n ${VARNODEL_XVFB_PID:-} ]]; then
        kill "$VARNODEL_XVFB_PID" 2>/dev/null || true
        wait "$VARNODEL_XVFB_PID" 2>/dev/null || true
    fi
}
