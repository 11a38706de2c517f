#!/usr/bin/env bash
# Builds the product, the 32-bit varnodel.exe and its console form varnodel.com, a second time
# without the tests, from a copy of the sources in another folder into another build folder, and
# fails unless each is the same bytes as in build/bin/: a download can only be checked against
# the source when every build of one commit gives the same files. Run by scripts/test.sh after
# scripts/build.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build/reproduce
source=$work/source

rm -rf "$work"
mkdir -p "$source"
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    # The work tree's files that git tracks or would add, as they are now; not build/ or dist/.
    git -C "$root" ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do
            if [[ -e $root/$file ]]; then printf '%s\0' "$file"; fi
        done |
        tar -C "$root" --null -T - -cf - | tar -C "$source" -xf -
else
    tar -C "$root" --exclude=./build --exclude=./dist -cf - . | tar -C "$source" -xf -
fi

toolchain=$source/cmake/toolchain-i686-w64-mingw32.cmake
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVARNODEL_BUILD_TESTS=OFF -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null
cmake --build "$work/build" -j "$(nproc)" --target varnodel >/dev/null

status=0
for name in varnodel.exe varnodel.com; do
    product=$root/build/bin/$name
    again=$work/build/bin/$name
    echo "built from $root into $root/build:"
    echo "    $(sha256sum "$product")"
    echo "built from $source into $work/build:"
    echo "    $(sha256sum "$again")"
    if ! cmp -s "$product" "$again"; then
        echo "FAIL the two builds differ at $(cmp -l "$product" "$again" | wc -l) places;" \
             "sizes $(stat -c %s "$product") and $(stat -c %s "$again"). The first places," \
             "offset from 1 and the two bytes in octal:"
        cmp -l "$product" "$again" | head -5
        status=1
        continue
    fi
    echo "ok   the same bytes"
done
if ((status != 0)); then
    echo "     the second build stays in $work"
    exit 1
fi
rm -rf "$work"
