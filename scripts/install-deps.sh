#!/usr/bin/env bash
# Installs what building, running, testing and packing a release (python3) need on Debian.
# Installs nothing that is there.
# Where this host can't run 32-bit code, also installs qemu-user from bookworm-backports, which
# runs the 32-bit Wine loader for the 32-bit build (see scripts/wine-env.sh).
set -euo pipefail

packages=(cmake ninja-build make python3 g++-mingw-w64-i686 g++-mingw-w64-x86-64
          binutils-mingw-w64-i686 mingw-w64-i686-dev googletest wine wine64 wine32:i386 xvfb
          x11-apps x11-utils imagemagick xdotool locales fonts-wqy-microhei fonts-wine gcc
          nlohmann-json3-dev)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$package")
done
locale_missing=0
locale -a 2>/dev/null | grep -qix 'zh_CN.utf8' || locale_missing=1
i386_missing=0
dpkg --print-foreign-architectures | grep -qx i386 || i386_missing=1

# qemu 8.1 or newer: older ones lay out 32-bit memory in a way the Wine loader can't start in.
qemu_minimum=1:8.1
qemu_wanted() {
    [[ ${VARNODEL_I686_RUNNER:-} == qemu ]] && return 0
    [[ ${VARNODEL_I686_RUNNER:-} == native ]] && return 1
    # Only known once Wine is installed; asked again below after installing it.
    [[ -x /usr/lib/wine/wine ]] && ! /usr/lib/wine/wine --version >/dev/null 2>&1
}
qemu_missing() {
    local version
    version=$(dpkg-query -W -f='${Version}' qemu-user-static 2>/dev/null) || return 0
    ! dpkg --compare-versions "$version" ge "$qemu_minimum"
}
qemu_needed=0
if qemu_wanted && qemu_missing; then qemu_needed=1; fi

if (( ${#missing[@]} == 0 && locale_missing == 0 && i386_missing == 0 && qemu_needed == 0 )); then
    exit 0
fi

if (( EUID != 0 )); then
    echo "Missing: ${missing[*]:-} $( ((locale_missing)) && echo 'zh_CN.UTF-8 locale')" \
        "$( ((qemu_needed)) && echo "qemu-user-static (>= $qemu_minimum, bookworm-backports)")" >&2
    echo "Install them as root with:" >&2
    echo "  sudo $0" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if (( i386_missing )); then dpkg --add-architecture i386; fi
if (( ${#missing[@]} > 0 || i386_missing )); then
    apt-get update -q
    apt-get install -y -q "${missing[@]}"
fi
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
    sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null
fi

if qemu_wanted && qemu_missing; then
    if ! apt-cache policy | grep -q 'a=bookworm-backports\|n=bookworm-backports'; then
        cat >/etc/apt/sources.list.d/bookworm-backports.sources <<'SOURCES'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    fi
    apt-get update -q
    apt-get install -y -q -t bookworm-backports qemu-user-static
fi
