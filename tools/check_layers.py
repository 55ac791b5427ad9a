#!/usr/bin/env python3
"""Fails when a product source includes a folder of a higher layer.

The layers, bottom to top. A folder may include itself and any folder of a
lower layer; folders that share a layer do not include each other. Tests,
fuzz targets and benchmarks may include anything, so they are not read.
"""
import pathlib
import re
import sys

LAYERS = [
    ["common"],
    ["opl"],
    ["settings", "ui", "res"],
    ["zpl", "logging"],
    ["comms"],
    ["devices"],
    ["script"],
    ["print"],
    ["drivers"],
    ["bundle"],
    ["sim", "app", "cli"],
]

RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([A-Za-z0-9_]+)/[^"]*"')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".c", ".inl", ".rc"}


def violations(root: pathlib.Path):
    for folder in RANK:
        base = root / folder
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                if target == folder or target not in RANK:
                    continue
                if RANK[target] >= RANK[folder]:
                    how = "same layer" if RANK[target] == RANK[folder] else "upward"
                    yield (f"{path.relative_to(root)}:{number}: {how} include: "
                           f"{folder}/ includes {target}/ ({line.strip()})")


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parent.parent)
    found = list(violations(root))
    for line in found:
        print(line)
    if found:
        print(f"check_layers: {len(found)} include(s) against the layer order "
              f"(see docs/architecture.md)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
