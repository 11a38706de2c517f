#!/usr/bin/env bash
# Installs what building, running, testing and packing a release (python3) need on Debian.
# Installs nothing that is there.
# Where this host can't run 32-bit code, also installs qemu-user from bookworm-backports, which
# runs the 32-bit Wine loader for the 32-bit build (see scripts/wine-env.sh), adding that suite
# from the archive the machine's own apt sources name.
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

# The address and key of the Debian archive this machine is set up with, for its release's own
# suite: the first deb822 stanza (sources.list.d/*.sources) or one-line entry (sources.list,
# sources.list.d/*.list) that names it. Prints "URI KEYRING" (KEYRING may be empty).
configured_archive() {
    local codename=$1 file
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -f $file ]] || continue
        awk -v suite="$codename" '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && uri != "") {
                    print uri, key; found = 1; exit
                }
                types = suites = uri = key = ""
            }
            /^[[:space:]]*$/ { flush(); next }
            /^[[:space:]]*#/ { next }
            tolower($1) == "types:" { $1 = ""; types = substr($0, 2) }
            tolower($1) == "uris:" { uri = $2 }
            tolower($1) == "suites:" { $1 = ""; suites = substr($0, 2) }
            tolower($1) == "signed-by:" { key = $2 }
            END { if (!found) flush() }' "$file" | head -n 1 | grep . && return 0
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $file ]] || continue
        awk -v suite="$codename" '
            $1 == "deb" {
                i = 2; key = ""
                if ($2 ~ /^\[/) {
                    for (; i <= NF; i++) {
                        if ($i ~ /^\[?signed-by=/) { key = $i; sub(/^\[?signed-by=/, "", key); sub(/\]$/, "", key) }
                        if ($i ~ /\]$/) { i++; break }
                    }
                }
                if ($(i + 1) == suite) { print $i, key; exit }
            }' "$file" | head -n 1 | grep . && return 0
    done
    return 1
}

if qemu_wanted && qemu_missing; then
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    if ! apt-cache policy | grep -q "a=$codename-backports\|n=$codename-backports"; then
        # The backports suite comes from the same archive as the release, mirror or not.
        if ! read -r archive keyring < <(configured_archive "$codename"); then
            echo "install-deps.sh: no apt source for '$codename' is configured, so" \
                "$codename-backports can't be added; add it, then run this again" >&2
            exit 1
        fi
        {
            echo "Types: deb"
            echo "URIs: $archive"
            echo "Suites: $codename-backports"
            echo "Components: main"
            [[ -n $keyring ]] && echo "Signed-By: $keyring"
        } >"/etc/apt/sources.list.d/$codename-backports.sources"
    fi
    apt-get update -q
    apt-get install -y -q -t "$codename-backports" qemu-user-static
fi
