#!/usr/bin/env python3
"""The two Windows packages hold the same files: what the MSI installs (read
with msiextract) is, path for path and byte for byte, what the portable ZIP
unpacks. Also: SHA256SUMS names both packages with their digests, the MSI's
ProductVersion is the build's version number, and every program carries the
build's version text in its version resource.

Usage: zip_equals_msi.py BUILD_DIR DIST_DIR
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import zipfile


def read_env(path):
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                values[key] = value
    return values


def digest(data):
    return hashlib.sha256(data).hexdigest()


def main():
    build, dist = sys.argv[1], sys.argv[2]
    env = read_env(os.path.join(build, "generated", "version.env"))
    base = f"TM7xx-Support-Utility-{env['TM7XX_VERSION_TEXT']}-x64"
    msi = os.path.join(dist, base + ".msi")
    zip_path = os.path.join(dist, base + ".zip")
    failures = []

    # The ZIP: everything under one folder named like the package.
    zipped = {}
    with zipfile.ZipFile(zip_path) as z:
        for info in z.infolist():
            if info.is_dir():
                continue
            top, _, rest = info.filename.partition("/")
            if top != base or not rest:
                failures.append(f"ZIP entry outside {base}/: {info.filename}")
                continue
            zipped[rest] = z.read(info)

    # The MSI, unpacked as Windows Installer lays it out.
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["msiextract", "-C", tmp, msi], check=True, stdout=subprocess.DEVNULL)
        roots = [os.path.join(folder, d) for folder, dirs, _ in os.walk(tmp) for d in dirs
                 if d == "TM7xx Support Utility"]
        if len(roots) != 1 or os.path.basename(os.path.dirname(roots[0])) != "ORVA":
            failures.append(f"the MSI has no single ORVA/TM7xx Support Utility folder: {roots}")
            roots = roots or [tmp]
        installed = {}
        for folder, _, files in os.walk(roots[0]):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    installed[os.path.relpath(path, roots[0]).replace(os.sep, "/")] = f.read()
        outside = [os.path.relpath(os.path.join(folder, n), tmp) for folder, _, files in os.walk(tmp)
                   for n in files if not os.path.join(folder, n).startswith(roots[0] + os.sep)]
        if outside:
            failures.append(f"the MSI installs files outside its folder: {outside}")

    expected = {"TM7xxGUtil.exe", "tm7xx.exe", "tm7xx-sim.exe", "symbols/TM7xxGUtil.pdb",
                "symbols/tm7xx.pdb", "symbols/tm7xx-sim.pdb", "DejaVuSansCondensed.ttf",
                "DejaVuSansCondensed-Bold.ttf", "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf",
                "README.txt", "THIRD-PARTY-NOTICES.txt"}
    if set(zipped) != expected:
        failures.append(f"ZIP files: extra {sorted(set(zipped) - expected)}, "
                        f"missing {sorted(expected - set(zipped))}")
    if set(installed) != set(zipped):
        failures.append(f"MSI only: {sorted(set(installed) - set(zipped))}, "
                        f"ZIP only: {sorted(set(zipped) - set(installed))}")
    for name in sorted(set(installed) & set(zipped)):
        if digest(installed[name]) != digest(zipped[name]):
            failures.append(f"{name} differs between the MSI and the ZIP")

    # One version: the MSI's ProductVersion, the programs' version resources.
    properties = subprocess.run(["msiinfo", "export", msi, "Property"], check=True,
                                capture_output=True, text=True).stdout
    product_version = [line.split("\t")[1] for line in properties.splitlines()
                       if line.startswith("ProductVersion\t")]
    if product_version != [env["TM7XX_VERSION_NUMBER"]]:
        failures.append(f"MSI ProductVersion {product_version}, build {env['TM7XX_VERSION_NUMBER']}")
    # The resource's values are UTF-16 strings with their terminating NUL.
    resource_text = (env["TM7XX_VERSION_TEXT"] + "\0").encode("utf-16-le")
    for program in ("TM7xxGUtil.exe", "tm7xx.exe", "tm7xx-sim.exe"):
        if resource_text not in zipped.get(program, b""):
            failures.append(f"{program} has no version resource saying {env['TM7XX_VERSION_TEXT']}")

    # SHA256SUMS: one line per package, as sha256sum -c reads it.
    with open(os.path.join(dist, "SHA256SUMS"), encoding="utf-8") as f:
        sums = sorted(f.read().splitlines())
    wanted = []
    for path in (msi, zip_path):
        with open(path, "rb") as f:
            wanted.append(f"{digest(f.read())}  {os.path.basename(path)}")
    if sums != sorted(wanted):
        failures.append(f"SHA256SUMS says {sums}, the packages are {wanted}")

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"PASS: {len(zipped)} files, the same in both packages, version {env['TM7XX_VERSION_TEXT']}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
