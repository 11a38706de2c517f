#!/usr/bin/env python3
"""Packs built program files into release zips and writes SHA256SUMS beside them.

For each NAME=EXE it writes OUT/NAME/ (varnodel.exe, varnodel.com, the console program beside
EXE, and README.txt: the folder that Windows' "Extract All" makes of the zip) and OUT/NAME.zip
holding the same three files; then OUT/SHA256SUMS with the hash of each zip and of each program
file in its folder, in the format that `sha256sum -c` reads.

The zip's bytes depend on nothing but what goes in and EPOCH: entries in a fixed order, every
entry's time EPOCH (UTC), fixed Unix modes, no extra fields; umask, locale and time zone play no
part. README.txt is README.md as Notepad shows it well: UTF-8 with a byte order mark, CRLF line
ends.

Usage: make-release.py --readme README.md --epoch SECONDS --out DIR NAME=EXE...
"""

import argparse
import hashlib
import os
import time
import zipfile

# The earliest time a zip entry can hold.
ZIP_EPOCH_START = 315532800  # 1980-01-01 00:00:00 UTC


def readme_text(markdown_path):
    with open(markdown_path, encoding="utf-8") as f:
        text = f.read()  # universal newlines: a CRLF checkout reads the same
    return ("\ufeff" + text.replace("\n", "\r\n")).encode("utf-8")


def zip_entry(name, epoch, mode):
    info = zipfile.ZipInfo(name, date_time=time.gmtime(max(epoch, ZIP_EPOCH_START))[:6])
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 3  # Unix, so that the modes below are what unzip applies
    info.external_attr = (0o100000 | mode) << 16
    return info


def write_release(out, name, exe_path, readme, epoch):
    with open(exe_path, "rb") as f:
        exe = f.read()
    with open(os.path.splitext(exe_path)[0] + ".com", "rb") as f:
        console = f.read()
    entries = [("varnodel.exe", exe, 0o755), ("varnodel.com", console, 0o755),
               ("README.txt", readme, 0o644)]

    folder = os.path.join(out, name)
    os.makedirs(folder)
    for entry, data, mode in entries:
        path = os.path.join(folder, entry)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)

    with zipfile.ZipFile(os.path.join(out, name + ".zip"), "w") as archive:
        for entry, data, mode in entries:
            archive.writestr(zip_entry(entry, epoch, mode), data, compresslevel=9)
    return [name + ".zip", name + "/varnodel.exe", name + "/varnodel.com"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--readme", required=True)
    parser.add_argument("--epoch", required=True, type=int)
    parser.add_argument("--out", required=True)
    parser.add_argument("releases", nargs="+", metavar="NAME=EXE")
    args = parser.parse_args()

    readme = readme_text(args.readme)
    os.makedirs(args.out, exist_ok=True)
    listed = []
    for release in args.releases:
        name, _, exe_path = release.partition("=")
        if not name or not exe_path:
            parser.error(f"not NAME=EXE: {release}")
        listed += write_release(args.out, name, exe_path, readme, args.epoch)

    lines = []
    for path in listed:
        with open(os.path.join(args.out, path), "rb") as f:
            lines.append(f"{hashlib.sha256(f.read()).hexdigest()}  {path}\n")
    with open(os.path.join(args.out, "SHA256SUMS"), "w", encoding="ascii", newline="\n") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
