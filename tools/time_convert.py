#!/usr/bin/env python3
"""Times whole runs of `tm7xx convert`: start-up, conversion and exit, as a
technician sees them.

  tools/time_convert.py [BUILD_DIR] [--runs N]

Two cases:
  shipping  examples/shipping-label.zpl at 300 dpi (target: 40 ms or less)
  100k      one label of 100,000 text fields (target: 2 s or less, peak memory
            40 MB or less)
For each it prints the wall time (median and best of the runs), the CPU time the
process used (user + system, median) and its peak resident memory. On a shared
machine the wall time includes waiting for a CPU; the CPU time does not.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def hundred_thousand_fields(path):
    """The label the benchmark BM_ZplConvert100kTextFields converts."""
    parts = ["^XA"]
    for i in range(100000):
        font = "^A0N,30" if i % 2 else "^ADN,24,12"
        parts.append("^FO%d,%d%s^FDField %d^FS" % (40 + (i % 10) * 110, 40 + (i // 10 % 100) * 16, font, i))
    parts.append("^XZ")
    with open(path, "w") as f:
        f.write("".join(parts))


def run_once(command):
    """Wall seconds, CPU seconds and peak resident KiB of one run."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("failed (%d): %s" % (child.returncode, " ".join(command)))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def measure(name, command, runs):
    for _ in range(2):  # warm the page cache
        run_once(command)
    walls, cpus, peaks = [], [], []
    for _ in range(runs):
        wall, cpu, peak = run_once(command)
        walls.append(wall)
        cpus.append(cpu)
        peaks.append(peak)
    print("%-9s wall median %7.1f ms  best %7.1f ms   CPU median %7.1f ms   peak memory %6.1f MB   (%d runs)"
          % (name, statistics.median(walls) * 1e3, min(walls) * 1e3, statistics.median(cpus) * 1e3,
             max(peaks) / 1024.0, runs))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "host"))
    parser.add_argument("--runs", type=int, default=30)
    args = parser.parse_args()
    tm7xx = os.path.join(args.build, "tm7xx")
    with tempfile.TemporaryDirectory() as tmp:
        def convert(label):
            return [tm7xx, "convert", label, "--resolution", "300", "-o", os.path.join(tmp, "job.opl"),
                    "--png", os.path.join(tmp, "job.png")]
        measure("shipping", convert(os.path.join(ROOT, "examples", "shipping-label.zpl")), args.runs)
        many = os.path.join(tmp, "100k-fields.zpl")
        hundred_thousand_fields(many)
        measure("100k", convert(many), max(3, args.runs // 10))


if __name__ == "__main__":
    main()
