#!/usr/bin/env python3
"""Checks a log archive with Python's own zipfile reader.

check_archive.py ARCHIVE SOURCE_FOLDER
The archive must pass zipfile's CRC test, hold one top folder named like
SOURCE_FOLDER, and under it exactly the files and subfolders of SOURCE_FOLDER,
each file byte-identical. Prints what differs and exits 1 on any difference.
"""
import os
import sys
import zipfile


def main() -> int:
    archive, source = sys.argv[1], os.path.abspath(sys.argv[2])
    top = os.path.basename(source.rstrip("/"))
    problems = []
    with zipfile.ZipFile(archive) as z:
        bad = z.testzip()
        if bad is not None:
            problems.append(f"bad CRC or data: {bad}")
        names = z.namelist()
        tops = {n.split("/", 1)[0] for n in names}
        if tops != {top}:
            problems.append(f"top entries {sorted(tops)}, expected [{top!r}]")
        expected_files, expected_folders = {}, {top + "/"}
        for folder, subfolders, files in os.walk(source):
            rel = os.path.relpath(folder, source)
            prefix = top + "/" + ("" if rel == "." else rel.replace(os.sep, "/") + "/")
            for s in subfolders:
                expected_folders.add(prefix + s + "/")
            for f in files:
                expected_files[prefix + f] = os.path.join(folder, f)
        got_folders = {n for n in names if n.endswith("/")}
        got_files = {n for n in names if not n.endswith("/")}
        if got_folders != expected_folders:
            problems.append(f"folders {sorted(got_folders)} != {sorted(expected_folders)}")
        if got_files != set(expected_files):
            problems.append(f"files {sorted(got_files)} != {sorted(expected_files)}")
        for name in got_files & set(expected_files):
            with open(expected_files[name], "rb") as f:
                if z.read(name) != f.read():
                    problems.append(f"content differs: {name}")
            info = z.getinfo(name)
            if not info.flag_bits & 0x800:
                problems.append(f"name not marked UTF-8: {name}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
