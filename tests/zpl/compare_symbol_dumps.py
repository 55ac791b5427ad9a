#!/usr/bin/env python3
"""Compares the symbols the Windows build drew with those of the native build.

Usage: compare_symbol_dumps.py WINDOWS_DUMP NATIVE_DUMP. Exits 77 (skipped)
when the native build has not written its file.
"""
import pathlib
import sys


def main() -> int:
    windows, native = (pathlib.Path(p) for p in sys.argv[1:3])
    if not native.is_file():
        print(f"skipped: no native dump at {native} (run the host tests first)")
        return 77
    ours = windows.read_text(encoding="latin-1").splitlines()
    theirs = native.read_text(encoding="latin-1").splitlines()
    if not ours:
        print(f"{windows} is empty")
        return 1
    differ = 0
    for a, b in zip(ours, theirs):
        if a != b:
            differ += 1
            print(f"windows: {a[:300]}\nnative:  {b[:300]}")
    if len(ours) != len(theirs):
        print(f"{len(ours)} symbols from Windows, {len(theirs)} natively")
        differ += 1
    if differ:
        return 1
    print(f"{len(ours)} symbols drawn alike by both builds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
