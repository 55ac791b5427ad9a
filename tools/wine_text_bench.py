#!/usr/bin/env python3
"""Times the Windows build's text drawing (GDI+) under Wine: `tm7xx.exe convert`
of one label of 10,000 text fields, against an empty label converted the same
way, so that the difference is the text and not Wine's start-up.

  tools/wine_text_bench.py [BUILD_DIR...] [--runs N] [--fields N] [--keep DIR]

BUILD_DIR is a folder holding tm7xx.exe (build/windows by default). With more
than one, their runs take turns, so that a busy machine weighs on each alike.
--keep writes the job and the PNG of the last run into DIR (DIR/1, DIR/2, ...
for several builds), to compare builds' output byte for byte.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def text_fields(path, count):
    """Fields of two fonts over a grid, as tools/time_convert.py's 100k label."""
    parts = ["^XA"]
    for i in range(count):
        font = "^A0N,30" if i % 2 else "^ADN,24,12"
        parts.append("^FO%d,%d%s^FDField %d^FS" % (40 + (i % 10) * 110, 40 + (i // 10 % 100) * 16, font, i))
    parts.append("^XZ")
    with open(path, "w") as f:
        f.write("".join(parts))


def cpu_of_children():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_once(command):
    """Wall seconds and the CPU seconds of the program (not of the prefix's
    wineserver, which outlives it)."""
    cpu = cpu_of_children()
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(command), done.stderr.decode()))
    return wall, cpu_of_children() - cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("builds", nargs="*", default=[os.path.join(ROOT, "build", "windows")])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--fields", type=int, default=10000)
    parser.add_argument("--keep", help="a folder for the last run's job.opl and job.png")
    args = parser.parse_args()
    wine_run = os.path.join(ROOT, "tools", "wine-run.sh")
    with tempfile.TemporaryDirectory() as tmp:
        empty = os.path.join(tmp, "empty.zpl")
        with open(empty, "w") as f:
            f.write("^XA^XZ")
        many = os.path.join(tmp, "fields.zpl")
        text_fields(many, args.fields)

        def convert(build, label):
            return [wine_run, os.path.join(build, "tm7xx.exe"), "convert", label, "--resolution", "300",
                    "-o", os.path.join(tmp, "job.opl"), "--png", os.path.join(tmp, "job.png")]

        results = {}
        for build in args.builds:  # warms the prefix and the page cache
            run_once(convert(build, empty))
        for _ in range(args.runs):
            for number, build in enumerate(args.builds, 1):
                for label in (empty, many):
                    results.setdefault((build, label), []).append(run_once(convert(build, label)))
                if args.keep:
                    keep = args.keep if len(args.builds) == 1 else os.path.join(args.keep, str(number))
                    os.makedirs(keep, exist_ok=True)
                    for name in ("job.opl", "job.png"):
                        shutil.copy(os.path.join(tmp, name), os.path.join(keep, name))

    ms = lambda values: statistics.median(values) * 1e3
    for build in args.builds:
        base = [r[0] for r in results[(build, empty)]]
        base_cpu = [r[1] for r in results[(build, empty)]]
        text = [r[0] for r in results[(build, many)]]
        text_cpu = [r[1] for r in results[(build, many)]]
        print("== %s" % build)
        print("empty label    wall median %6.0f ms  best %6.0f ms   CPU median %6.0f ms" % (ms(base), min(base) * 1e3, ms(base_cpu)))
        print("%6d fields  wall median %6.0f ms  best %6.0f ms   CPU median %6.0f ms" % (args.fields, ms(text), min(text) * 1e3, ms(text_cpu)))
        print("text alone     wall median %6.0f ms                  CPU median %6.0f ms   (%d runs each)"
              % (ms(text) - ms(base), ms(text_cpu) - ms(base_cpu), args.runs))


if __name__ == "__main__":
    main()
