#!/usr/bin/env python3
"""Reads the support bundles of tm7xx-test-bundle-writer back with zipfile.

Usage: check_bundle.py WRITER OUT
       check_bundle.py --check BUNDLE

Runs WRITER OUT, then checks OUT/ok.zip (every part there, the manifest's
sizes and SHA-256 sums, the driver's logs byte for byte, the problems the fake
machine has, no profile folder in any text) and OUT/failing.zip (the failed
steps listed in its summary, the rest of the bundle still whole). With
--check, one bundle made elsewhere (under Wine, through the system menu) on the
same fake machine: its manifest and its parts.
"""
import hashlib
import json
import pathlib
import subprocess
import sys
import zipfile

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def read_bundle(path):
    """The bundle's entries in order, after the manifest has been checked."""
    with zipfile.ZipFile(path) as z:
        check(z.testzip() is None, f"{path.name}: a CRC does not match")
        names = z.namelist()
        data = {name: z.read(name) for name in names}
    check(names[0] == "summary.txt", f"{path.name}: summary.txt is not first: {names[:3]}")
    check(names[-1] == "manifest.json", f"{path.name}: manifest.json is not last")
    manifest = json.loads(data["manifest.json"])
    listed = [f["name"] for f in manifest["files"]]
    check(listed == names[:-1], f"{path.name}: the manifest lists {listed}, the bundle holds {names}")
    for f in manifest["files"]:
        body = data.get(f["name"], b"")
        check(f["size"] == len(body), f"{path.name}: {f['name']} size {f['size']} != {len(body)}")
        check(f["sha256"] == hashlib.sha256(body).hexdigest(),
              f"{path.name}: {f['name']} SHA-256 does not match")
    return names, data


def texts(data):
    for name, body in data.items():
        if name.endswith(".reg"):
            yield name, body.decode("utf-16")
        elif name.endswith((".txt", ".json")):
            yield name, body.decode("utf-8")


PARTS = ["inventory.json", "drivers.json", "settings.reg", "operational-log.txt",
         "printers/Lab_simulator.txt", "printers/Desk.txt", "crash-dumps/TM7xxGUtil.exe-2026-12-01_10-00-00.dmp",
         "crash-dumps/TM7xxGUtil.exe-2026-01-01_10-00-00.dmp", "logs/tm7xx.log",
         "logs/old/tm7xx-1.log"]


def check_one(path):
    names, data = read_bundle(path)
    summary = data["summary.txt"].decode("utf-8")
    for part in PARTS:
        check(part in names, f"{path.name}: {part} missing")
    check("Steps that failed (0)" in summary, f"{path.name}: a step failed:\n{summary}")
    check("FAILED" not in data["printers/Lab_simulator.txt"].decode("utf-8"),
          f"{path.name}: a printer request failed")
    check(data["settings.reg"].decode("utf-16").startswith("Windows Registry Editor Version 5.00"),
          f"{path.name}: settings.reg")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


def main():
    if sys.argv[1] == "--check":
        return check_one(pathlib.Path(sys.argv[2]))
    writer, out = sys.argv[1], pathlib.Path(sys.argv[2])
    run = subprocess.run([writer, str(out)], capture_output=True, text=True)
    print(run.stdout + run.stderr)
    if not check(run.returncode == 0, f"the writer ended with {run.returncode}"):
        return 1
    machine = out / "machine"
    profile = str(machine)

    names, data = read_bundle(out / "ok.zip")
    summary = data["summary.txt"].decode("utf-8")
    for part in PARTS[:-2]:
        check(part in names, f"ok.zip: {part} missing")
        check(part in summary, f"ok.zip: summary.txt does not list {part}")
    check(not any(n.endswith(("other.dmp", "notes.txt")) for n in names),
          f"ok.zip: files that are not our dumps: {names}")

    # The driver's log folder, byte for byte.
    logs = sorted(p for p in (machine / "logs").rglob("*") if p.is_file())
    for p in logs:
        name = "logs/" + p.relative_to(machine / "logs").as_posix()
        check(data.get(name) == p.read_bytes(), f"ok.zip: {name} differs from the log file")
    check(len([n for n in names if n.startswith("logs/")]) == len(logs), "ok.zip: extra logs")

    inventory = json.loads(data["inventory.json"])
    firmware = {p["displayName"]: p["firmware"] for p in inventory}
    check(firmware == {"Shipping": None, "Desk": "1.20 (3/45) TM7XX-SIM"},
          f"inventory.json: the printers and their firmware: {firmware}")
    drivers = json.loads(data["drivers.json"])
    check([p["packageName"] for p in drivers["driverStorePackages"]] == ["ORVA TM7xx driver"],
          f"drivers.json: {drivers}")
    check(drivers["caches"]["system32"]["driverVersion"] == "3.1.0.7" and
          drivers["caches"]["spooler"]["driverVersion"] == "3.1.0.5", "drivers.json: caches")
    check(drivers["spoolerDrivers"][0]["driverVersion"] == "3.1.0.7", "drivers.json: spooler")
    check(drivers["caches"]["system32"]["files"] == ["tm7xx.dll"] and
          drivers["caches"]["spooler"]["files"] == ["tm7xx.dll"],
          f"drivers.json: cached files {drivers['caches']}")

    reg = data["settings.reg"]
    check(reg[:2] == b"\xff\xfe", "settings.reg: no UTF-16LE byte-order mark")
    reg_text = reg.decode("utf-16")
    check(reg_text.startswith("Windows Registry Editor Version 5.00\r\n"), "settings.reg: header")
    for line in ["[HKEY_LOCAL_MACHINE\\Software\\ORVA\\TM7xx\\Debug]\r\n",
                 '"DebugLevel"=dword:00000003\r\n', '"Resolution"=dword:0000012c\r\n',
                 '"OffsetX"=dword:fffffff4\r\n']:
        check(line in reg_text, f"settings.reg lacks {line!r}")
    check('\n"PortReadTimeout"=' not in reg_text, "settings.reg sets an option that was not set")

    desk = data["printers/Desk.txt"].decode("utf-8")
    check("Endpoint: USB " in desk and "FAILED" not in desk and "1B 56" in desk,
          f"printers/Desk.txt, the inventory's online printer:\n{desk}")
    replies = data["printers/Lab_simulator.txt"].decode("utf-8")
    for part in ["== status", "sku:         SIM-TM750", "1B 41 01", "== version", "1B 56",
                 "FWAP (application)", "== netcfg", "1B 57 04 00 00 70", "ipv4:"]:
        check(part in replies, f"printers/Lab_simulator.txt lacks {part!r}")
    check("FAILED" not in replies, "printers/Lab_simulator.txt: a request failed")

    for part in ["Windows 10 Pro 10.0.19045 (build 19045.3803 (22H2))", "64-bit", "de-DE",
                 "W. Europe Standard Time", "3 d 1 h 1 min", "Print spooler: running",
                 "Printer 'Shipping' is offline.", "Print queue 'Shipping' has no driver.",
                 "Two driver versions in the caches: 3.1.0.7 in System32, 3.1.0.5",
                 "1 crash dump of this program in the last 30 days.",
                 "Steps that failed (0)"]:
        check(part in summary, f"ok.zip: summary.txt lacks {part!r}")
    check(summary.count("What to do:") == 4, "ok.zip: one line of advice per problem")
    check("%USERPROFILE%" in data["operational-log.txt"].decode("utf-8"),
          "operational-log.txt: the profile was not replaced")
    check("%USERPROFILE%" in data["drivers.json"].decode("utf-8"),
          "drivers.json: the profile was not replaced")
    for name, text in texts(data):
        check(profile.lower() not in text.lower(), f"ok.zip: {name} names the profile folder")

    names, data = read_bundle(out / "failing.zip")
    summary = data["summary.txt"].decode("utf-8")
    for part in ["Steps that failed (", "* Printer inventory: the device tree cannot be read",
                 "* Driver catalog: driverStorePackages:", "* Printer replies: Lab simulator:"]:
        check(part in summary, f"failing.zip: summary.txt lacks {part!r}")
    for part in ["drivers.json", "settings.reg", "operational-log.txt", "printers/Lab_simulator.txt"]:
        check(part in names, f"failing.zip: {part} missing")
    check(json.loads(data["inventory.json"]) == [], "failing.zip: inventory.json")
    check("could not be reached" in data["printers/Lab_simulator.txt"].decode("utf-8"),
          "failing.zip: the unreachable printer's file does not say so")
    check("Error" in data["operational-log.txt"].decode("utf-8"),
          "failing.zip: the failed steps are no rows of the operational log")

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
