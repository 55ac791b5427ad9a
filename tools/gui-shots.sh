#!/usr/bin/env bash
# Screenshots of TM7xxGUtil.exe for a person to look at (make gui).
#
# Runs the program under Wine on a virtual X display, in a Wine virtual desktop
# (Wine then draws the window frames itself, as Windows does; without a window
# manager there would be none), and saves in build/gui/:
#   main-window.png          the main window as it opens
#   main-window-resized.png  the main window made larger (the tab and its page,
#                            the Logs page by then, follow)
#   drivers-page.png         the Drivers tab, with what this machine (Wine) has
#                            of the driver
#   settings-page.png        the Settings tab, with some of the driver's options
#   logs-page.png            the Logs tab, with a few files in the log folder
#   log-window.png           the operational log, from "Show Log Window"
#   printers-page.png        the Printers tab over simulated printers
#                            (tm7xx-gui-printers): two online printers with
#                            their pictures and firmware, one unplugged (dimmed)
#   printers-menu.png        the same with a printer's context menu open
#   printers-info-tip.png    the same with a printer's info tip
#   printer-summary.png      the details dialog of a printer, on Summary
#   printer-update.png       the details dialog of the tape printer on
#                            Management, its firmware update under way
#   controls.png             the GUI tests' dialog of controls (tm7xx-gui-gallery):
#                            the control helpers, and a group box with a check
#                            box on its caption line
#   mgmt-page-config.png     the Management page of a printer played by the
#                            simulator, with the values "R" read
#   mgmt-page-update.png     the same page during a firmware update (marquee)
#   mgmt-page-ended.png      the same page after an update that ended before its
#                            first block (the printer never came back): an empty bar
#   settings-page-fallback-font.png (and main-window-fallback-font.png) the
#                            Settings tab in Wine's own fallback for the dialogs'
#                            face instead of the condensed stand-in
#   main-window-150.png, printer-summary-150.png, log-window-150.png,
#   settings-page-150.png, mgmt-page-config-150.png, and the same -200: the
#                            windows with the screen at 150% and 200% (Wine's
#                            LogPixels 144 and 192 for the run; 100% are the
#                            pictures above)
#   printers-page-150-changed.png, printer-details-150-changed.png: the main
#                            window (Printers tab) and the details dialog
#                            (Management) made at 100% and then told their
#                            DPI is 144 (WM_DPICHANGED, as a move to a 150%
#                            monitor does); printers-page-150.png (and -200)
#                            is the Printers tab made at that DPI
# tm7xx-gui-driver.exe finds the windows and sends them their messages.
#
# The desktop lives in a Wine prefix of its own, build/wineprefix-gui, so that
# the tests' prefix stays as it is and waiting for this prefix's wineserver
# never waits for anyone else's programs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build/windows}"
build="$(cd "$build" && pwd)"

if [ -z "${TM7XX_GUI_DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 2560x1600x24" env TM7XX_GUI_DISPLAY=1 "$0" "$build"
fi

out="$here/build/gui"
mkdir -p "$out"
export WINEPREFIX="$here/build/wineprefix-gui"
export WINEDEBUG=-all
wine_run="$here/tools/wine-run.sh"
driver="$build/tests/tm7xx-gui-driver.exe"
program="$build/TM7xxGUtil.exe"
printers="$build/tests/tm7xx-gui-printers.exe"

if [ ! -f "$WINEPREFIX/.tm7xx-desktop" ]; then
    "$wine_run" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null
    "$wine_run" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null
    # Wine has no "Segoe UI"; its fallback is far wider than the real one and
    # clips the dialogs' texts. A condensed face comes closer to its widths.
    "$wine_run" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "Segoe UI" \
        /d "DejaVu Sans Condensed" /f >/dev/null
    touch "$WINEPREFIX/.tm7xx-desktop"
fi
# Wine draws the caption buttons' glyphs with its Marlett font (fonts-wine).
# This Wine looks for its own fonts in a folder that does not resolve, and
# fontconfig does not know theirs; the prefix's Fonts folder is always read,
# so the fonts are linked there.
fonts="$WINEPREFIX/drive_c/windows/Fonts"
if [ -d /usr/share/wine/fonts ] && [ -d "$fonts" ]; then
    for font in /usr/share/wine/fonts/*.ttf; do
        [ -e "$fonts/$(basename "$font")" ] || ln -s "$font" "$fonts/"
    done
fi
# What the Settings and Logs pages show: some of the driver's options, and a
# log folder with a few files (one in a subfolder, one name outside ASCII).
reg_dword() { "$wine_run" reg add "HKLM\\Software\\ORVA\\TM7xx$1" /v "$2" /t REG_DWORD /d "$3" /f >/dev/null; }
reg_dword "" PortReadTimeout 20000
reg_dword "" PdChunkLines 120
reg_dword "" PrintEmptyLabel 1
reg_dword '\Debug' DebugLevel 2
reg_dword '\Debug' TraceDetail 5
reg_dword '\Debug' TestMode 2
reg_dword '\Zpl' Resolution 300
reg_dword '\Zpl' Rotation 90
reg_dword '\Zpl' OffsetX 0xfffffff8
reg_dword '\Zpl' MediaWidth 812
logs="$WINEPREFIX/drive_c/windows/Logs/ORVA"
rm -rf "$logs"
mkdir -p "$logs/dumps"
for n in 1 2 3; do
    seq 1 $((n * 4000)) | sed 's/^/2026-12-17 04:00:00 TmPort write chunk /' >"$logs/tm7xx-$n.log"
done
printf 'spooler side\n' >"$logs/journal-été.log"
head -c 70000 /dev/zero >"$logs/dumps/job-0001.bin"
touch -d '2026-12-16 09:30:00' "$logs"/*.log

# 100% and the usual desktop, whatever a run cut short left behind.
set_dpi() {
    "$wine_run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null
    "$wine_run" reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
        /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null
}
set_dpi 96
"$wine_run" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null

# The desktop is made by the first program that starts; let the one that ran
# before the setting go first.
wineserver -w

# shot TITLE FILE: waits for the window and saves its frame as a PNG.
shot() {
    local geometry="$out/.geometry"
    rm -f "$geometry"
    "$wine_run" "$driver" wait "$1" "Z:${geometry//\//\\}"
    import -window root -crop "$(cat "$geometry")" +repage "$2"
    echo "gui: $2"
}

# finish PID NAME TITLE: closes the window and waits a moment for the program
# to end; it ends when that window closes.
finish() {
    "$wine_run" "$driver" close "$3" || true
    for _ in $(seq 50); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.2
    done
    echo "gui: $2 did not end after WM_CLOSE" >&2
    kill "$1" || true
    return 1
}

"$wine_run" "$program" &
pid=$!
status=0
{
    shot TM7xxGUtil "$out/main-window.png" &&
        "$wine_run" "$driver" tab TM7xxGUtil 1 &&
        shot TM7xxGUtil "$out/drivers-page.png" &&
        "$wine_run" "$driver" tab TM7xxGUtil 2 &&
        shot TM7xxGUtil "$out/settings-page.png" &&
        "$wine_run" "$driver" tab TM7xxGUtil 3 &&
        sleep 1 &&
        shot TM7xxGUtil "$out/logs-page.png" &&
        "$wine_run" "$driver" syscommand TM7xxGUtil 32772 &&
        shot "Operational Log" "$out/log-window.png" &&
        "$wine_run" "$driver" close "Operational Log" &&
        "$wine_run" "$driver" resize TM7xxGUtil 760 520 &&
        shot TM7xxGUtil "$out/main-window-resized.png"
} || status=$?
finish "$pid" TM7xxGUtil.exe TM7xxGUtil || status=1
wait "$pid" || true

# scene NAME TITLE FILE PAUSE [SETTLE]: runs tm7xx-gui-printers NAME, waits for
# its window, lets it act for PAUSE seconds, saves the picture, waits SETTLE
# seconds more (an update that must end first) and closes it.
scene() {
    "$wine_run" "$printers" "$1" &
    local scene_pid=$! result=0
    {
        "$wine_run" "$driver" wait "$2" "Z:${out//\//\\}\\.geometry" &&
            if [ "$1" = tip ]; then "$wine_run" "$driver" resize "$2" 760 520; fi &&
            sleep "$4" &&
            shot "$2" "$3" &&
            sleep "${5:-0}"
    } || result=$?
    finish "$scene_pid" "tm7xx-gui-printers.exe $1" "$2" || result=1
    wait "$scene_pid" || true
    return "$result"
}
scene page TM7xxGUtil "$out/printers-page.png" 1 || status=$?
scene menu TM7xxGUtil "$out/printers-menu.png" 2 6 || status=$?
scene tip TM7xxGUtil "$out/printers-info-tip.png" 2 || status=$?
scene details "Front desk - Properties" "$out/printer-summary.png" 1 || status=$?
scene update "Tape bench - Properties" "$out/printer-update.png" 3 15 || status=$?

"$wine_run" "$build/tests/tm7xx-gui-gallery.exe" &
pid=$!
shot Controls "$out/controls.png" || status=$?
finish "$pid" tm7xx-gui-gallery.exe Controls || status=1
wait "$pid" || true

# The Management page against the simulator (tm7xx-mgmt-gallery).
for mode in config update ended; do
    title=Management
    [ "$mode" = update ] && title="Management (update)"
    [ "$mode" = ended ] && title="Management (ended)"
    "$wine_run" "$build/tests/tm7xx-mgmt-gallery.exe" "$mode" &
    pid=$!
    shot "$title" "$out/mgmt-page-$mode.png" || status=$?
    finish "$pid" tm7xx-mgmt-gallery.exe "$title" || status=1
    wait "$pid" || true
done
wineserver -w

# The Settings page once more in Wine's own fallback for "Segoe UI" (no
# stand-in): a far wider face, in which the labels must fit themselves.
"$wine_run" reg delete 'HKCU\Software\Wine\Fonts\Replacements' /v "Segoe UI" /f >/dev/null
wineserver -w
"$wine_run" "$program" &
pid=$!
{
    shot TM7xxGUtil "$out/main-window-fallback-font.png" &&
        "$wine_run" "$driver" tab TM7xxGUtil 2 &&
        shot TM7xxGUtil "$out/settings-page-fallback-font.png"
} || status=$?
finish "$pid" TM7xxGUtil.exe TM7xxGUtil || status=1
wait "$pid" || true
wineserver -w
"$wine_run" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "Segoe UI" \
    /d "DejaVu Sans Condensed" /f >/dev/null
wineserver -w

# The windows at 150% and 200%: the prefix's DPI for one run each, on a
# desktop large enough for them; then the main window and the details dialog
# made at 100% and moved to 150% by a DPI change.
"$wine_run" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 2400x1500 /f >/dev/null
for scale in 150 200; do
    set_dpi $((96 * scale / 100))
    wineserver -w
    "$wine_run" "$program" &
    pid=$!
    {
        shot TM7xxGUtil "$out/main-window-$scale.png" &&
            "$wine_run" "$driver" tab TM7xxGUtil 2 &&
            shot TM7xxGUtil "$out/settings-page-$scale.png" &&
            "$wine_run" "$driver" syscommand TM7xxGUtil 32772 &&
            shot "Operational Log" "$out/log-window-$scale.png" &&
            "$wine_run" "$driver" close "Operational Log"
    } || status=$?
    finish "$pid" TM7xxGUtil.exe TM7xxGUtil || status=1
    wait "$pid" || true
    scene page TM7xxGUtil "$out/printers-page-$scale.png" 1 || status=$?
    scene details "Front desk - Properties" "$out/printer-summary-$scale.png" 1 || status=$?
    "$wine_run" "$build/tests/tm7xx-mgmt-gallery.exe" config &
    pid=$!
    shot Management "$out/mgmt-page-config-$scale.png" || status=$?
    finish "$pid" tm7xx-mgmt-gallery.exe Management || status=1
    wait "$pid" || true
done
set_dpi 96
wineserver -w
scene dpi TM7xxGUtil "$out/printers-page-150-changed.png" 3 || status=$?
scene details-dpi "Tape bench - Properties" "$out/printer-details-150-changed.png" 4 || status=$?
"$wine_run" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null
wineserver -w
rm -f "$out/.geometry"
exit "$status"
