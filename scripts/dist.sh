#!/usr/bin/env bash
# Builds the program for 32-bit and 64-bit Windows and writes the release into dist/ (replacing
# what is there): varnodel-<version>-win32.zip with build/bin/varnodel.exe, the product, its
# console form varnodel.com and README.txt; varnodel-<version>-win64.zip with the same from
# build/x86_64/bin/; the two zips unpacked into folders of their names; SHA256SUMS for the zips
# and the program files.
# The same commit gives the same bytes in any folder at any time: the zip entries' time is the
# commit's (SOURCE_DATE_EPOCH where there is no git checkout).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$root/dist

"$root/scripts/build.sh" varnodel

for tree in "$root/build" "$root/build/x86_64"; do
    type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$tree/CMakeCache.txt")
    if [[ $type != Release ]]; then
        echo "$tree is configured as '$type'; a release is built as Release." >&2
        echo "Remove the folder and run make dist again." >&2
        exit 1
    fi
done

if epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null) && [[ -n $epoch ]]; then
    commit=$(git -C "$root" rev-parse HEAD)
    if [[ -n $(git -C "$root" status --porcelain) ]]; then
        echo "note: the work tree has changes that are not committed; this release is not the" \
             "build of commit $commit alone."
    fi
elif [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
    epoch=$SOURCE_DATE_EPOCH
else
    echo "No git checkout to take the release's time from; set SOURCE_DATE_EPOCH." >&2
    exit 1
fi

version=$(<"$root/build/varnodel-version.txt")
win32=varnodel-$version-win32
win64=varnodel-$version-win64
rm -rf "$dist"
python3 "$root/scripts/make-release.py" --readme "$root/README.md" --epoch "$epoch" \
    --out "$dist" "$win32=$root/build/bin/varnodel.exe" \
    "$win64=$root/build/x86_64/bin/varnodel.exe"

# A program that needs a DLL from outside Windows would not start on the user's machine.
objdump_of() { sed -n 's/^VARNODEL_OBJDUMP:FILEPATH=//p' "$1/CMakeCache.txt"; }
if ! "$root/scripts/check-imports.sh" "$(objdump_of "$root/build")" "$dist/$win32" ||
    ! "$root/scripts/check-imports.sh" "$(objdump_of "$root/build/x86_64")" "$dist/$win64"; then
    rm -rf "$dist"
    exit 1
fi

echo
echo "Release $version in $dist (zip times $(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S') UTC):"
cat "$dist/SHA256SUMS"
