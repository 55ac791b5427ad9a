#!/usr/bin/env python3
"""Per Windows test program: the wall time ctest measured against the time its
own tests report (gtest's "ran. (N ms total)"), from a ctest LastTest.log.
Usage: tools/wine-test-times.py [build/windows/Testing/Temporary/LastTest.log]"""
import re
import sys

path = sys.argv[1] if len(sys.argv) > 1 else "build/windows/Testing/Temporary/LastTest.log"
text = open(path, errors="replace").read()
rows = []
for m in re.finditer(r"^\d+/\d+ Test: (\S+)\n(.*?)^Test time = +([\d.]+) sec", text, re.M | re.S):
    name, body, wall = m.group(1), m.group(2), float(m.group(3))
    own = re.findall(r"^\[==========\] .* ran\. \((\d+) ms total\)", body, re.M)
    rows.append((name, wall, sum(int(x) for x in own) / 1000 if own else None))
rows.sort(key=lambda r: -(r[1] - (r[2] or 0)))
print(f"{'test':28} {'wall s':>8} {'own s':>8} {'gap s':>8}")
for name, wall, own in rows:
    own_text = f"{own:8.2f}" if own is not None else "       -"
    print(f"{name:28} {wall:8.2f} {own_text} {wall - (own or 0):8.2f}")
