#!/usr/bin/env python3
"""Times `tm7xx logs save` on a folder of 200 files, 200 MiB of log text, and
reports its peak memory (the largest resident set of the child process).

tools/bench_logs_save.py [build/host/tm7xx]
The folder is made once under the system's temporary folder and kept.
"""
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

FILES, FILE_SIZE = 200, 1 << 20
COMPONENTS = ["TmPort", "TmJob", "ZplGen", "OplBuild", "UsbIo", "Spool"]
EVENTS = ["write chunk", "read status", "lock printer", "unlock printer", "render band",
          "send IPH", "wait ready", "page end"]


def make_folder(root):
    last = os.path.join(root, "sub9", f"log-{FILES - 1}.log")
    if os.path.exists(last) and os.path.getsize(last) == FILE_SIZE:
        return
    rnd = random.Random(17)
    for i in range(FILES):
        folder = os.path.join(root, f"sub{i // 20}")
        os.makedirs(folder, exist_ok=True)
        lines, size, ms = [], 0, rnd.randrange(1000)
        while size < FILE_SIZE:
            ms += rnd.randrange(37)
            s = ms // 1000
            line = (f"2026-12-17 04:{s // 60 % 60:02}:{s % 60:02}.{ms % 1000:03} "
                    f"[{4000 + rnd.randrange(64):05}] {rnd.choice(COMPONENTS):<8} "
                    f"{rnd.choice(EVENTS)}: job={rnd.randrange(5000)} chunk={rnd.randrange(400)} "
                    f"bytes={rnd.randrange(65536)} status=0x{rnd.randrange(65536):08X}\n")
            lines.append(line)
            size += len(line)
        with open(os.path.join(folder, f"log-{i}.log"), "wb") as f:
            f.write("".join(lines).encode()[:FILE_SIZE])


def main():
    tool = sys.argv[1] if len(sys.argv) > 1 else "build/host/tm7xx"
    base = os.path.join(tempfile.gettempdir(), "tm7xx-bench-logs-py")
    root = os.path.join(base, "ORVA")
    make_folder(root)
    archive = os.path.join(base, "bench.zip")
    start = time.monotonic()
    run = subprocess.run([tool, "logs", "save", "--dir", root, "-o", archive],
                         capture_output=True, text=True)
    seconds = time.monotonic() - start
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    peak_kib = usage.ru_maxrss
    sys.stdout.write(run.stdout)
    sys.stderr.write(run.stderr)
    if run.returncode != 0:
        return run.returncode
    total = FILES * FILE_SIZE
    print(f"logs save: {FILES} files, {total / 2**20:.0f} MiB in {seconds:.2f} s "
          f"= {total / seconds / 1e6:.0f} MB/s (user {usage.ru_utime:.2f} s, system {usage.ru_stime:.2f} s); peak memory {peak_kib / 1024:.1f} MiB; "
          f"archive {os.path.getsize(archive) / 2**20:.1f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
