#!/usr/bin/env python3
"""Times whole runs of short `tm7xx` commands against `/bin/true`, as a
technician waits for them: start-up, the command and exit.

  tools/time_startup.py [BUILD_DIR] [--runs N] [--other BUILD_DIR]

The commands run round-robin (one run of each in turn), so that a shared
machine's load falls on all of them alike; the report gives the median and the
best wall time, the median CPU time (user + system) and the difference of the
medians from `/bin/true`. With --other, the same commands of a second build run
in the same rounds, for a side-by-side before/after.

Cases:
  true         /bin/true (the floor: fork, exec, exit)
  help         tm7xx --help (nothing but start-up)
  status       tm7xx status to a TCP port nobody listens on (start-up and a
               refused connection)
  send-opl     tm7xx send of examples/box.opl to the same port (start-up,
               reading and recognising the file, a refused connection)
  convert-empty  tm7xx convert of ^XA^XZ
  convert-text   tm7xx convert of a label with one text field
  shipping     tm7xx convert of examples/shipping-label.zpl at 300 dpi
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_once(command):
    """Wall seconds and CPU seconds of one run."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    return wall, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


def cases(tm7xx, tmp):
    empty = os.path.join(tmp, "empty.zpl")
    with open(empty, "w") as f:
        f.write("^XA^XZ")
    text = os.path.join(tmp, "text.zpl")
    with open(text, "w") as f:
        f.write("^XA^FO50,50^A0N,40^FDHello^FS^XZ")
    # The job and its preview go to the temporary folder, as in tools/time_convert.py.
    out = [os.path.join(tmp, "job.opl"), "--png", os.path.join(tmp, "job.png")]
    # Port 9 on loopback: nobody listens, the connection is refused at once.
    refused = ["--tcp", "127.0.0.1:9"]
    return [
        ("help", [tm7xx, "--help"]),
        ("status", [tm7xx, "status"] + refused),
        ("send-opl", [tm7xx, "send", os.path.join(ROOT, "examples", "box.opl")] + refused),
        ("convert-empty", [tm7xx, "convert", empty, "-o"] + out),
        ("convert-text", [tm7xx, "convert", text, "-o"] + out),
        ("shipping", [tm7xx, "convert", os.path.join(ROOT, "examples", "shipping-label.zpl"),
                      "--resolution", "300", "-o"] + out),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "host"))
    parser.add_argument("--other", help="a second build to time in the same rounds")
    parser.add_argument("--runs", type=int, default=40)
    args = parser.parse_args()
    builds = [("", args.build)] + ([("other:", args.other)] if args.other else [])
    with tempfile.TemporaryDirectory() as tmp:
        table = [("true", ["/bin/true"])]
        for prefix, build in builds:
            tm7xx = os.path.join(build, "tm7xx")
            if not os.path.exists(tm7xx):
                sys.exit("no %s" % tm7xx)
            table += [(prefix + name, command) for name, command in cases(tm7xx, tmp)]
        samples = {name: ([], []) for name, _ in table}
        for round_no in range(args.runs + 2):
            for name, command in table:
                wall, cpu, _ = run_once(command)
                if round_no >= 2:  # the first two rounds warm the page cache
                    samples[name][0].append(wall)
                    samples[name][1].append(cpu)
        floor = statistics.median(samples["true"][0])
        for name, _ in table:
            walls, cpus = samples[name]
            median = statistics.median(walls)
            print("%-22s wall median %7.2f ms  best %7.2f ms  CPU median %7.2f ms  vs /bin/true %+7.2f ms"
                  % (name, median * 1e3, min(walls) * 1e3, statistics.median(cpus) * 1e3,
                     (median - floor) * 1e3))
        print("(%d rounds)" % args.runs)


if __name__ == "__main__":
    main()
