#!/usr/bin/env bash
# Installs what building, running and testing need on Debian. Installs nothing that is there.
set -euo pipefail

packages=(cmake ninja-build make python3 g++-mingw-w64-i686 g++-mingw-w64-x86-64
          binutils-mingw-w64-i686 mingw-w64-i686-dev googletest wine wine64 wine32:i386 xvfb
          x11-apps x11-utils imagemagick xdotool locales fonts-wqy-microhei fonts-wine)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$package")
done
locale_missing=0
locale -a 2>/dev/null | grep -qix 'zh_CN.utf8' || locale_missing=1
i386_missing=0
dpkg --print-foreign-architectures | grep -qx i386 || i386_missing=1

if (( ${#missing[@]} == 0 && locale_missing == 0 && i386_missing == 0 )); then
    exit 0
fi

if (( EUID != 0 )); then
    echo "Missing: ${missing[*]:-} $( ((locale_missing)) && echo 'zh_CN.UTF-8 locale')" >&2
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
