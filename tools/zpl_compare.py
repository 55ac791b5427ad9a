#!/usr/bin/python3
"""Side by side with the peer renderer: every label of tests/zpl/labels rendered by
`tm7xx convert` and by zpl-renderer-js (npm), compared.

For each label file it reports
- whether every barcode listed in tests/zpl/labels/barcodes.tsv decodes from our render with
  its expected data (and, for reference, from the peer's render),
- per label (page) the black-pixel overlap with the peer's render after bringing ours to the
  peer's resolution and finding the best shift: IoU, and the F1 score of black pixels that
  lie within one dot of a black pixel of the other render,
- the whole-process time of one conversion, ours against the peer's, median of --runs runs,
  the two taking turns,
- for labels with a reference render in tests/zpl/labels/references/ (a render made elsewhere, at
  8 dots/mm, stored as a ZPL graphic field of its top rows): the F1 score of black dots within
  two dots of the reference's, ours and the peer's, over the rows the reference holds, with no
  shift (placement errors count).

Needs the host build (`make host`: build/host/tm7xx and build/host/tests/tm7xx-label-check),
Node.js with npm (the peer is installed with npm into build/peer, pinned), and Debian's
python3-numpy and python3-pil (tools/bootstrap.sh). Writes the renders, overlays and
report.md to build/compare/.
"""
import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

import numpy as np
from PIL import Image

ROOT = pathlib.Path(__file__).resolve().parent.parent
PEER_PACKAGE = "zpl-renderer-js"
PEER_VERSION = "3.4.0"
PEER_DPMM = 8  # the labels are laid out in dots of 8 per mm (203 dpi)
LABEL_MM = (101.6, 203.2)  # 4 x 8 in: no label of the set is cut by it
REFERENCE_REACH = 2  # dots: how far a black dot may lie from the reference's
# Debian 12's zxing-cpp (1.4) reads MaxiCode only from an image of the symbol alone, never on a
# whole label: such rows are listed, not checked.
UNCHECKED_FORMATS = {"MaxiCode"}


def fail(message):
    print(f"zpl_compare: {message}", file=sys.stderr)
    sys.exit(1)


def ensure_peer(peer_dir):
    package = peer_dir / "node_modules" / PEER_PACKAGE / "package.json"
    if package.exists() and f'"version": "{PEER_VERSION}"' in package.read_text():
        return
    if not shutil.which("npm") or not shutil.which("node"):
        fail("needs Node.js and npm for the peer renderer (Debian: apt-get install nodejs npm)")
    peer_dir.mkdir(parents=True, exist_ok=True)
    print(f"installing {PEER_PACKAGE}@{PEER_VERSION} into {peer_dir}", flush=True)
    subprocess.run(["npm", "install", "--prefix", str(peer_dir), "--no-audit", "--no-fund",
                    "--save-exact", f"{PEER_PACKAGE}@{PEER_VERSION}"], check=True)


def supports_dialect(cli):
    out = subprocess.run([str(cli), "convert", "--help"], capture_output=True, text=True).stdout
    return "--zpl-dialect" in out


def read_expected(path):
    expected = {}
    for line in path.read_text(encoding="utf-8").splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        name, page, fmt, match, data = line.split("\t", 4)
        expected.setdefault(name, []).append(
            {"page": int(page), "format": fmt, "match": match, "data": data})
    return expected


def parse_barcodes(text):
    found = []
    for line in text.splitlines():
        parts = line.split("\t", 5)
        if len(parts) == 6:
            found.append({"page": int(parts[0]), "format": parts[1], "data": parts[5]})
    return found


def check_barcodes(expected, found):
    """Each expected barcode matched to a distinct decoded one of its page and format."""
    left = list(found)
    results = []
    for e in expected:
        hit = None
        for f in left:
            if f["page"] != e["page"] or f["format"] != e["format"]:
                continue
            if (e["match"] in ("exact", "overprinted") and f["data"] == e["data"]) or (
                    e["match"] == "contains" and e["data"] in f["data"]):
                hit = f
                break
        if hit:
            left.remove(hit)
        results.append((e, hit is not None))
    return results


def timed(cmd, **kwargs):
    start = time.perf_counter()
    proc = subprocess.run(cmd, capture_output=True, text=True, **kwargs)
    return time.perf_counter() - start, proc


def black(path):
    return np.asarray(Image.open(path).convert("L")) < 128


def to_peer_scale(ours_path, scale, turned=False):
    img = Image.open(ours_path).convert("L")
    if turned:
        img = img.rotate(180)
    size = (max(1, round(img.width * scale)), max(1, round(img.height * scale)))
    return np.asarray(img.resize(size, Image.BOX)) < 128


def best_shift(a, b):
    """The shift of b that puts the most of its black pixels on a's (cross-correlation by FFT)."""
    h = a.shape[0] + b.shape[0]
    w = a.shape[1] + b.shape[1]
    fa = np.fft.rfft2(a.astype(np.float32), s=(h, w))
    fb = np.fft.rfft2(b.astype(np.float32), s=(h, w))
    corr = np.fft.irfft2(fa * np.conj(fb), s=(h, w))
    dy, dx = np.unravel_index(np.argmax(corr), corr.shape)
    if dy > h // 2:
        dy -= h
    if dx > w // 2:
        dx -= w
    return int(dy), int(dx)


def place(b, shape, dy, dx):
    """b moved by (dy, dx) on a canvas of the given shape."""
    out = np.zeros(shape, dtype=bool)
    ys, xs = max(0, dy), max(0, dx)
    yb, xb = max(0, -dy), max(0, -dx)
    hh = min(shape[0] - ys, b.shape[0] - yb)
    ww = min(shape[1] - xs, b.shape[1] - xb)
    if hh > 0 and ww > 0:
        out[ys:ys + hh, xs:xs + ww] = b[yb:yb + hh, xb:xb + ww]
    return out


def dilate(m):
    out = m.copy()
    out[1:, :] |= m[:-1, :]
    out[:-1, :] |= m[1:, :]
    step = out.copy()
    out[:, 1:] |= step[:, :-1]
    out[:, :-1] |= step[:, 1:]
    return out


def read_reference(path):
    """The black dots of a reference render stored as one ^GFA field (ASCII hex rows)."""
    text = path.read_text(encoding="ascii")
    start = text.index("^GFA,") + len("^GFA,")
    _, total, row_bytes, rest = text[start:].split(",", 3)
    data = "".join(rest.split("^FS")[0].split())
    total, row_bytes = int(total), int(row_bytes)
    if len(data) != 2 * total or total % row_bytes:
        fail(f"{path}: the graphic field holds {len(data) // 2} bytes, not {total}")
    raw = np.frombuffer(bytes.fromhex(data), dtype=np.uint8).reshape(-1, row_bytes)
    return np.unpackbits(raw, axis=1).astype(bool)


def grown(m, reach):
    for _ in range(reach):
        m = dilate(m)
    return m


def f1_against(reference, render, reach=REFERENCE_REACH):
    """F1 of black dots within `reach` dots, over the reference's area, render at its origin."""
    b = place(render, reference.shape, 0, 0)
    na, nb = np.count_nonzero(reference), np.count_nonzero(b)
    recall = np.count_nonzero(reference & grown(b, reach)) / na if na else 1.0
    precision = np.count_nonzero(b & grown(reference, reach)) / nb if nb else 1.0
    return 2 * precision * recall / (precision + recall) if precision + recall else 0.0


def overlap(peer, ours, overlay_path):
    shape = (max(peer.shape[0], ours.shape[0]), max(peer.shape[1], ours.shape[1]))
    a = place(peer, shape, 0, 0)
    dy, dx = best_shift(a, ours)
    b = place(ours, shape, dy, dx)
    inter = np.count_nonzero(a & b)
    union = np.count_nonzero(a | b)
    iou = inter / union if union else 1.0
    na, nb = np.count_nonzero(a), np.count_nonzero(b)
    recall = np.count_nonzero(a & dilate(b)) / na if na else 1.0
    precision = np.count_nonzero(b & dilate(a)) / nb if nb else 1.0
    f1 = 2 * precision * recall / (precision + recall) if precision + recall else 0.0
    # Both black: black; only the peer's: blue; only ours: red.
    rgb = np.full(shape + (3,), 255, dtype=np.uint8)
    rgb[a & ~b] = (40, 90, 255)
    rgb[b & ~a] = (230, 30, 30)
    rgb[a & b] = (0, 0, 0)
    if overlay_path:
        Image.fromarray(rgb).save(overlay_path)
    return {"iou": iou, "f1": f1, "shift": (dx, dy), "peer_black": na, "ours_black": nb}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build" / "host"))
    parser.add_argument("--labels", default=str(ROOT / "tests" / "zpl" / "labels"))
    parser.add_argument("--out", default=str(ROOT / "build" / "compare"))
    parser.add_argument("--dialect", choices=["printer", "driver", "auto"], default="auto",
                        help="our ZPL dialect (auto: printer when tm7xx has it)")
    parser.add_argument("--resolution", type=int, default=200, choices=[150, 200, 300, 600],
                        help="the printer resolution tm7xx converts for (the labels are laid "
                             "out for 8 dots/mm, which it takes as 200 dpi)")
    parser.add_argument("--runs", type=int, default=5, help="timed runs per label and renderer")
    args = parser.parse_args()

    build = pathlib.Path(args.build)
    cli = build / "tm7xx"
    checker = build / "tests" / "tm7xx-label-check"
    for tool in (cli, checker):
        if not tool.exists():
            fail(f"{tool} is missing: run `make host` first")
    peer_dir = ROOT / "build" / "peer"
    ensure_peer(peer_dir)
    peer_script = ROOT / "tools" / "zpl_compare" / "peer_render.cjs"
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    labels = pathlib.Path(args.labels)
    expected = read_expected(labels / "barcodes.tsv")

    dialect_args = []
    dialect = args.dialect
    if dialect == "auto":
        dialect = "printer" if supports_dialect(cli) else "driver"
    if dialect == "printer":
        if not supports_dialect(cli):
            fail("this tm7xx has no --zpl-dialect")
        dialect_args = ["--zpl-dialect", "printer"]
    elif supports_dialect(cli):
        dialect_args = ["--zpl-dialect", "driver"]
    # The engine draws at 300 pixels per inch whatever the printer's resolution: a label dot
    # is 300 / resolution of our pixels and one of the peer's. The best of a few scales
    # around that is taken, which also absorbs 200 against 203.2 dpi.
    base_scale = args.resolution / 300.0
    scales = [base_scale * (1 + k / 100.0) for k in range(-3, 4)]

    rows, barcode_rows, time_rows, reference_rows = [], [], [], []
    all_decoded = True
    for zpl in sorted(labels.glob("*.zpl")):
        name = zpl.stem
        work = out / name
        work.mkdir(exist_ok=True)
        ours_cmd = [str(cli), "convert", str(zpl), "-o", str(work / "ours.opl"), "--png",
                    str(work / "ours-preview.png"), "--resolution", str(args.resolution)] + \
            dialect_args
        peer_cmd = ["node", str(peer_script), str(peer_dir), str(zpl), str(work / "peer"),
                    str(PEER_DPMM), str(LABEL_MM[0]), str(LABEL_MM[1])]

        ours_times, peer_times = [], []
        for _ in range(max(1, args.runs)):
            t, proc = timed(ours_cmd)
            if proc.returncode != 0:
                fail(f"{name}: tm7xx convert failed:\n{proc.stdout}{proc.stderr}")
            ours_times.append(t)
            t, proc = timed(peer_cmd)
            if proc.returncode != 0:
                fail(f"{name}: the peer failed:\n{proc.stdout}{proc.stderr}")
            peer_times.append(t)
        peer_pages = int(proc.stdout.strip() or 0)

        # Every raster block of our job as a page, and the barcodes on it.
        check = subprocess.run([str(checker), "job", str(work / "ours.opl"), str(work / "ours")],
                               capture_output=True, text=True)
        ours_found = parse_barcodes(check.stdout)
        ours_pages = len(list(work.glob("ours-[0-9]*.png")))
        peer_pngs = [str(work / f"peer-{i}.png") for i in range(1, peer_pages + 1)]
        peer_check = subprocess.run([str(checker), "png"] + peer_pngs, capture_output=True,
                                    text=True) if peer_pngs else None
        peer_found = parse_barcodes(peer_check.stdout) if peer_check else []

        ours_result = check_barcodes(expected.get(zpl.name, []), ours_found)
        peer_result = dict((id(e), ok) for e, ok in check_barcodes(expected.get(zpl.name, []),
                                                                   peer_found))
        for e, ok in ours_result:
            peer_ok = peer_result.get(id(e), False)
            shown = e["data"] if len(e["data"]) <= 48 else e["data"][:45] + "..."
            if e["match"] == "overprinted" and not ok:
                ours_cell = peer_cell = "not checked (overprinted by the label)"
            elif e["format"] in UNCHECKED_FORMATS and not ok:
                ours_cell = peer_cell = "not checked (reader)"
            else:
                all_decoded &= ok
                ours_cell, peer_cell = ("yes" if ok else "NO"), ("yes" if peer_ok else "no")
            barcode_rows.append((zpl.name, e["page"], e["format"], shown, ours_cell, peer_cell))
        extra = len(ours_found) - sum(1 for _, ok in ours_result if ok)

        for page in range(1, max(ours_pages, peer_pages) + 1):
            ours_png = work / f"ours-{page}.png"
            peer_png = work / f"peer-{page}.png"
            if not ours_png.exists() or not peer_png.exists():
                rows.append((name, page, "-", "-", "-", "-",
                             "no page from us" if not ours_png.exists() else "no page from peer"))
                continue
            # A label with ^PO I comes out turned by us and upright by the peer: both ways are
            # tried, and the report says which one matched.
            peer_black = black(peer_png)
            m = max((dict(overlap(peer_black, to_peer_scale(ours_png, sc, turned), None),
                          scale=sc, turned=turned)
                     for sc in scales for turned in (False, True)), key=lambda r: r["iou"])
            overlap(peer_black, to_peer_scale(ours_png, m["scale"], m["turned"]),
                    work / f"overlay-{page}.png")
            rows.append((name, page, f"{m['iou'] * 100:.1f} %", f"{m['f1'] * 100:.1f} %",
                         f"{m['shift'][0]:+d},{m['shift'][1]:+d}", f"{m['scale']:.3f}",
                         f"peer {m['peer_black']}, ours {m['ours_black']}" +
                         ("; ours turned 180° to match" if m["turned"] else "")))
        reference = labels / "references" / zpl.name
        if reference.exists() and (work / "ours-1.png").exists() and (work / "peer-1.png").exists():
            if args.resolution == 200:
                ref = read_reference(reference)
                # A label dot at 8 dots/mm is 300 / 203.2 of our pixels.
                ours_dots = to_peer_scale(work / "ours-1.png", 203.2 / 300)
                reference_rows.append((name, ref.shape[0], f1_against(ref, ours_dots),
                                       f1_against(ref, black(work / "peer-1.png"))))
            else:
                reference_rows.append((name, 0, None, None))
        time_rows.append((name, statistics.median(ours_times) * 1000,
                          statistics.median(peer_times) * 1000, extra))

    lines = [f"# tm7xx ({dialect} dialect, {args.resolution} dpi) against {PEER_PACKAGE} "
             f"{PEER_VERSION} ({PEER_DPMM} dots/mm)", ""]
    lines += ["## Barcodes", "", "| label | page | format | expected data | decodes from ours | "
              "from the peer's |", "|---|---|---|---|---|---|"]
    for r in barcode_rows:
        lines.append("| {} | {} | {} | `{}` | {} | {} |".format(*r))
    lines += ["", "## Overlap with the peer (ours scaled to the peer's dots, best shift)", "",
              "| label | page | IoU | F1 within 1 dot | shift x,y (dots) | scale | black dots |",
              "|---|---|---|---|---|---|---|"]
    for r in rows:
        lines.append("| {} | {} | {} | {} | {} | {} | {} |".format(*r))
    if reference_rows:
        lines += ["", f"## Against reference renders (F1 of black dots within {REFERENCE_REACH} "
                      "dots, no shift, over the rows each reference holds)", "",
                  "| label | rows | ours | the peer's |", "|---|---|---|---|"]
        measured = [r for r in reference_rows if r[2] is not None]
        for name, height, ours_f1, peer_f1 in reference_rows:
            if ours_f1 is None:
                lines.append(f"| {name} | - | not compared (the references are at 8 dots/mm: "
                             "--resolution 200) | |")
            else:
                lines.append(f"| {name} | 0..{height - 1} | {ours_f1 * 100:.1f} % | "
                             f"{peer_f1 * 100:.1f} % |")
        if measured:
            lines.append("| mean | | {:.1f} % | {:.1f} % |".format(
                100 * statistics.mean(r[2] for r in measured),
                100 * statistics.mean(r[3] for r in measured)))
    lines += ["", f"## Whole-process time per file, median of {args.runs} runs", "",
              "| label | tm7xx convert (ms) | peer, node (ms) | ratio | other barcodes found on ours |",
              "|---|---|---|---|---|"]
    for name, ours_ms, peer_ms, extra in time_rows:
        lines.append(f"| {name} | {ours_ms:.1f} | {peer_ms:.1f} | {peer_ms / ours_ms:.1f}x | "
                     f"{extra} |")
    lines += ["", f"Renders, overlays (black both, blue peer only, red ours only): {out}"]
    report = "\n".join(lines) + "\n"
    (out / "report.md").write_text(report, encoding="utf-8")
    print(report)
    return 0 if all_decoded else 3


if __name__ == "__main__":
    sys.exit(main())
