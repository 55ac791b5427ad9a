#!/usr/bin/env python3
"""The MSI installed for real under Wine, in the tests' prefix: an older
package, then this build's (with the PATH entry asked for) over it, then the
uninstall.

After the upgrade: one Add/Remove Programs entry with this version, publisher,
icon and help link; the installed files are the ZIP's; the Start-menu shortcut
and the PATH entry (asked for; not there without) exist; tm7xx.exe --version prints the version; the installed
TM7xxGUtil.exe shows its main window, and its system menu the About box.
After the uninstall nothing of ours remains (the driver's own keys and log
folder are not ours and are not looked at).

Usage: wine_install_test.py BUILD_DIR DIST_DIR
"""
import os
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_RUN = os.path.join(ROOT, "tools", "wine-run.sh")
PREFIX = os.environ.get("WINEPREFIX", os.path.join(ROOT, "build", "wineprefix"))
NAME = "TM7xx Support Utility"
INSTALL_DIR = "C:\\Program Files\\ORVA\\TM7xx Support Utility"
INSTALL_PATH = os.path.join(PREFIX, "drive_c", "Program Files", "ORVA", NAME)
# The package puts its shortcut in ProgramMenuFolder: the all-users Start menu
# on Windows; this Wine resolves that folder to the user's Start menu.
SHORTCUTS = [os.path.join(PREFIX, "drive_c", *start, "Microsoft", "Windows", "Start Menu", "Programs",
                          NAME + ".lnk")
             for start in (("ProgramData",), ("users", os.environ.get("USER", "root"), "AppData",
                                              "Roaming"))]
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
ENVIRONMENT_KEY = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment"
PRODUCTS_KEY = "HKLM\\Software\\Classes\\Installer\\Products"
ABOUT_COMMAND = "32784"  # IDM_ABOUT

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)
    return condition


def wine(*args, cwd=None, timeout=300):
    return subprocess.run([WINE_RUN, *args], cwd=cwd, capture_output=True, text=True,
                          errors="replace", timeout=timeout)


def reg_query(key):
    """{subkey: {value name: data}} of a key and those below it (reg query /s)."""
    out = wine("reg", "query", key, "/s").stdout
    keys, current = {}, None
    for line in out.splitlines():
        line = line.rstrip("\r")
        if line.startswith("HKEY_"):
            current = keys.setdefault(line, {})
        elif current is not None and line.startswith("    "):
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                current[parts[0]] = parts[2] if len(parts) == 3 else ""
    return keys


def our_entries():
    return {k: v for k, v in reg_query(UNINSTALL_KEY).items() if v.get("DisplayName") == NAME}


def our_products():
    """The installer's own records of our product (its icon among them)."""
    return [v for v in reg_query(PRODUCTS_KEY).values() if v.get("ProductName") == NAME]


def shortcuts():
    return [path for path in SHORTCUTS if os.path.isfile(path)]


def system_path():
    return reg_query(ENVIRONMENT_KEY).get(
        "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Session Manager\\Environment",
        {}).get("PATH", "")


def msiexec(action, msi, *properties):
    r = wine("msiexec", action, os.path.basename(msi), "/qn", *properties, cwd=os.path.dirname(msi))
    return check(r.returncode == 0, f"msiexec {action} {os.path.basename(msi)}: exit {r.returncode}")


def installed_files():
    found = set()
    for folder, _, files in os.walk(INSTALL_PATH):
        for name in files:
            found.add(os.path.relpath(os.path.join(folder, name), INSTALL_PATH).replace(os.sep, "/"))
    return found


def gui_driver(build, *args):
    return wine(os.path.join(build, "tests", "tm7xx-gui-driver.exe"), *args, timeout=120).returncode


def check_the_program_runs(build, version):
    r = wine(INSTALL_DIR + "\\tm7xx.exe", "--version")
    check(r.stdout == f"tm7xx {version}\n", f"installed tm7xx.exe --version said {r.stdout!r}")

    with tempfile.TemporaryDirectory() as tmp:
        frame = os.path.join(tmp, "frame.txt")
        program = subprocess.Popen([WINE_RUN, INSTALL_DIR + "\\TM7xxGUtil.exe"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            shown = gui_driver(build, "wait", "TM7xxGUtil", frame) == 0
            check(shown, "the installed TM7xxGUtil.exe showed no main window")
            if shown:
                check(gui_driver(build, "syscommand", "TM7xxGUtil", ABOUT_COMMAND) == 0,
                      "the About command could not be sent")
                about = gui_driver(build, "wait", "About TM7xx Support Utility", frame) == 0
                check(about, "the system menu's About command showed no About box")
                if about:
                    gui_driver(build, "close", "About TM7xx Support Utility")
            # The main window takes WM_CLOSE once the About box has gone.
            for _ in range(10):
                gui_driver(build, "close", "TM7xxGUtil")
                try:
                    program.wait(timeout=3)
                    break
                except subprocess.TimeoutExpired:
                    pass
            program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            check(False, "the installed TM7xxGUtil.exe did not end when closed")
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()


def main():
    build, dist = (os.path.abspath(a) for a in sys.argv[1:3])
    env = dict(line.rstrip("\n").split("=", 1) for line in
               open(os.path.join(build, "generated", "version.env"), encoding="utf-8")
               if "=" in line and not line.startswith("#"))
    version, number = env["TM7XX_VERSION_TEXT"], env["TM7XX_VERSION_NUMBER"]
    base = f"TM7xx-Support-Utility-{version}-x64"
    newer = os.path.join(dist, base + ".msi")
    with zipfile.ZipFile(os.path.join(dist, base + ".zip")) as z:
        shipped = {n.split("/", 1)[1] for n in z.namelist() if not n.endswith("/")}

    # What an earlier run that stopped half-way left behind goes first.
    for entry in our_entries().values():
        code = entry.get("UninstallString", "").split("/I")[-1].strip()
        if code:
            wine("msiexec", "/x", code, "/qn")
    if not check(not our_entries(), "an earlier install of ours cannot be removed"):
        return 1

    # An "older" package: the same files under an older ProductVersion.
    older_dir = os.path.join(dist, "older")
    subprocess.run([os.path.join(ROOT, "tools", "dist", "make_dist.sh"), build, older_dir],
                   env={**os.environ, "TM7XX_DIST_MSI_VERSION": "0.0.1"}, check=True,
                   stdout=subprocess.DEVNULL)
    older = os.path.join(older_dir, base + ".msi")

    msiexec("/i", older)
    entries = our_entries()
    check([e.get("DisplayVersion") for e in entries.values()] == ["0.0.1"],
          f"after the older install: {entries}")
    check(INSTALL_DIR.lower() not in system_path().lower(),
          f"the PATH entry is there without ADD_TO_PATH=1: {system_path()!r}")

    msiexec("/i", newer, "ADD_TO_PATH=1")
    entries = list(our_entries().values())
    check(len(entries) == 1, f"after the upgrade {len(entries)} entries remain")
    if entries:
        entry = entries[0]
        check(entry.get("DisplayVersion") == number, f"DisplayVersion {entry.get('DisplayVersion')}")
        check(entry.get("Publisher") == "ORVA", f"Publisher {entry.get('Publisher')}")
        check(entry.get("HelpLink", "").lower() == (INSTALL_DIR + "\\README.txt").lower(),
              f"HelpLink {entry.get('HelpLink')!r}")
    products = our_products()
    icon = products[0].get("ProductIcon", "") if len(products) == 1 else ""
    icon_path = os.path.join(PREFIX, "drive_c", *icon[3:].split("\\")) if icon else ""
    with open(os.path.join(ROOT, "res", "icons", "app.ico"), "rb") as f:
        check(icon_path and os.path.isfile(icon_path) and open(icon_path, "rb").read() == f.read(),
              f"the product's icon is not the program's: {products}")
    check(installed_files() == shipped,
          f"installed files differ from the ZIP's: {sorted(installed_files() ^ shipped)}")
    check(len(shortcuts()) == 1, f"Start-menu shortcuts: {shortcuts()}")
    check(INSTALL_DIR.lower() in system_path().lower(), f"PATH is {system_path()!r}")
    check_the_program_runs(build, version)

    msiexec("/x", newer)
    check(not our_entries(), f"after the uninstall: {our_entries()}")
    check(not os.path.exists(INSTALL_PATH), f"{INSTALL_PATH} remains: {sorted(installed_files())}")
    check(not shortcuts(), f"the shortcut remains: {shortcuts()}")
    check(not our_products(), "the installer still knows our product")
    check(INSTALL_DIR.lower() not in system_path().lower(), f"PATH still has us: {system_path()!r}")

    if not failures:
        print(f"PASS: installed, upgraded from 0.0.1 to {number} ({version}) and removed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
