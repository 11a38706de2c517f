#!/usr/bin/env bash
# Fails when a program file imports a DLL that is not part of Windows. The C++ runtime,
# libgcc and winpthread are linked in statically, so that the program runs from any folder;
# a stray libstdc++-6.dll import would only show up on a machine without MinGW.
# Usage: check-imports.sh OBJDUMP BIN_FOLDER [EXE...]
set -uo pipefail

objdump=${1:-}
bin=${2:-}
shift 2 || true

if [[ -z $objdump || $objdump == *-NOTFOUND ]] || ! command -v "$objdump" >/dev/null 2>&1; then
    echo "note: no objdump for the target; import check skipped"
    exit 0
fi

declare -A system_dll=()
for name in advapi32 bcrypt comctl32 comdlg32 crypt32 dwmapi gdi32 imm32 kernel32 msvcrt ntdll \
    ole32 oleaut32 psapi rpcrt4 secur32 shell32 shlwapi user32 userenv uxtheme version winmm \
    ws2_32; do
    system_dll[$name]=1
done

shopt -s nullglob
declare -A seen=()
files=()
for file in "$bin"/*.exe "$bin"/*.com "$@"; do
    [[ -n ${seen[$file]:-} ]] && continue
    seen[$file]=1
    files+=("$file")
done
if ((${#files[@]} == 0)); then
    echo "no program files found in '$bin'"
    exit 1
fi

status=0
for file in "${files[@]}"; do
    if ! headers=$("$objdump" -p "$file" 2>&1); then
        echo "FAIL $file: $objdump cannot read it: $headers"
        status=1
        continue
    fi
    mapfile -t dlls < <(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' <<<"$headers" | tr -d '\r')
    if ((${#dlls[@]} == 0)); then
        # Every Windows program imports at least kernel32; none found means unreadable output.
        echo "FAIL $file: no imported DLLs found in the objdump output"
        status=1
        continue
    fi
    foreign=()
    for dll in "${dlls[@]}"; do
        name=${dll,,}
        name=${name%.dll}
        [[ -n ${system_dll[$name]:-} ]] || foreign+=("$dll")
    done
    if ((${#foreign[@]})); then
        echo "FAIL $file imports ${foreign[*]}"
        status=1
    else
        echo "ok   $file: ${dlls[*]}"
    fi
done
exit $status
