#!/usr/bin/env bash
# A live demo of TM7xxGUtil.exe against simulated network printers (make gui-demo).
#
# Starts four tm7xx-sim printers on loopback TCP, registers them as network
# printers in a throwaway Wine prefix (with tm7xx.exe printers add), starts the
# program and drives it from outside with tm7xx-gui-driver.exe, saving in
# build/gui-demo/:
#   printers-page.png       the Printers page: a label printer, a tape printer,
#                           a tape printer in its bootloader, a busy dual-roll
#                           printer (all with "Fw: ..." and the network badge)
#                           and one that does not answer ("Offline", dimmed)
#   printers-menu.png       a network printer's context menu
#   send-file-open.png      "Send File..." on the label printer: the Open dialog
#   send-file-log.png       the operational log after the job went out
#   send-file-job-*.png     the label as the simulated printer received it
#   printer-summary.png     the tape printer's details: its endpoint
#   management-page.png     its Management page with "R" read over TCP
#   firmware-update.png     "PBB Update" under way
#   firmware-updated.png    the update ended
#   firmware-log.png        the operational log of the update
#   add-network-printer.png "Add Network Printer..." after "Detect" found a fifth
#                           simulated printer
#   printers-page-added.png the Printers page with it added
# Without GUI_DEMO_VISIBLE the program runs on a virtual X display; with
# GUI_DEMO_VISIBLE=1 it runs on the real one, the same steps are played, and
# the program stays open for a person to click through until it is closed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build/windows}"
build="$(cd "$build" && pwd)"

if [ -z "${GUI_DEMO_VISIBLE:-}" ] && [ -z "${TM7XX_GUI_DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" env TM7XX_GUI_DISPLAY=1 "$0" "$build"
fi

out="$here/build/gui-demo"
rm -rf "$out"
mkdir -p "$out/jobs"
work="$(mktemp -d "${TMPDIR:-/tmp}/tm7xx-gui-demo.XXXXXX")"
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
wine_run="$here/tools/wine-run.sh"
driver="$build/tests/tm7xx-gui-driver.exe"
program="$build/TM7xxGUtil.exe"
cli="$build/tm7xx.exe"
winpath() { printf 'Z:%s' "${1//\//\\}"; }

sims=()
cleanup() {
    for pid in "${sims[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    # Every program of the throwaway prefix (ours alone) ends with it.
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "gui-demo: a throwaway Wine prefix in $WINEPREFIX"
"$wine_run" --prepare
if [ -z "${GUI_DEMO_VISIBLE:-}" ]; then
    # A Wine virtual desktop draws the window frames (Xvfb has no window manager).
    "$wine_run" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null
    "$wine_run" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null
fi
"$wine_run" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "Segoe UI" \
    /d "DejaVu Sans Condensed" /f >/dev/null
fonts="$WINEPREFIX/drive_c/windows/Fonts"
if [ -d /usr/share/wine/fonts ] && [ -d "$fonts" ]; then
    for font in /usr/share/wine/fonts/*.ttf; do
        [ -e "$fonts/$(basename "$font")" ] || ln -s "$font" "$fonts/"
    done
fi
wineserver -w

# sim NAME ARGS...: starts a simulated printer on a free loopback port and
# leaves "127.0.0.1:PORT" in $work/NAME.ready. The Linux simulator when it has
# been built, else the Windows one under Wine.
sim() {
    local name="$1"
    shift
    if [ -x "$here/build/host/tm7xx-sim" ]; then
        "$here/build/host/tm7xx-sim" --tcp 127.0.0.1:0 --ready-file "$work/$name.ready" --quiet \
            "$@" >"$work/$name.log" 2>&1 &
    else
        "$wine_run" "$build/tm7xx-sim.exe" --tcp 127.0.0.1:0 \
            --ready-file "$(winpath "$work/$name.ready")" --quiet "$@" >"$work/$name.log" 2>&1 &
    fi
    sims+=("$!")
}
jobs_dir="$out/jobs"
if [ ! -x "$here/build/host/tm7xx-sim" ]; then jobs_dir="$(winpath "$out/jobs")"; fi
sim front --model 1 --version-text "TM750 2.31" --save-jobs "$jobs_dir"
# The tape printer restarts slowly into its bootloader: the update shows its marquee.
sim tape --model 8 --version-text "TD820 3.02" --restart-ms 4000
sim boot --model 9 --bootloader --version-text "TD840 BOOT 1.07"
sim busy --model 6 --busy 1000000 --version-text "TM750DP 3.10"
# Not listed yet: the demo adds it with "Add Network Printer..." and "Detect".
sim spare --model 5 --version-text "TM750P 2.05"
for name in front tape boot busy spare; do
    for _ in $(seq 300); do
        [ -s "$work/$name.ready" ] && break
        sleep 0.1
    done
    [ -s "$work/$name.ready" ] || { echo "gui-demo: the $name simulator did not start" >&2; exit 1; }
done
endpoint() { tr -d '\r\n' <"$work/$1.ready"; }

# The user's list of network printers, as the command-line tool writes it.
"$wine_run" "$cli" printers add "Front desk" "$(endpoint front)" --detect
"$wine_run" "$cli" printers add "Tape bench" "$(endpoint tape)" --model 8
"$wine_run" "$cli" printers add "Keyboard bench" "$(endpoint boot)" --model 9
"$wine_run" "$cli" printers add "Dispatch" "$(endpoint busy)" --model 6
# Nobody listens at port 9 (discard): the tile goes Offline.
"$wine_run" "$cli" printers add "Stock room" 127.0.0.1:9 --model 3
"$wine_run" "$cli" printers list

# What is sent and flashed: a ZPL label and a firmware image.
head -c 65664 /dev/urandom >"$work/firmware.bin"

shot() {
    local geometry="$work/geometry"
    rm -f "$geometry"
    "$wine_run" "$driver" wait "$1" "$(winpath "$geometry")"
    import -window root -crop "$(cat "$geometry")" +repage "$2"
    echo "gui-demo: $2"
}
# The whole screen, for what lies outside one window (a menu).
screen() {
    import -window root "$1"
    echo "gui-demo: $1"
}

"$wine_run" "$program" &
pid=$!
status=0
{
    "$wine_run" "$driver" wait TM7xxGUtil "$(winpath "$work/geometry")" &&
        sleep 4 &&
        shot TM7xxGUtil "$out/printers-page.png" &&
        # Send File on the label printer (the first tile), by its context menu.
        "$wine_run" "$driver" row TM7xxGUtil 0 &&
        "$wine_run" "$driver" key TM7xxGUtil 0x5D &&
        sleep 1 &&
        screen "$out/printers-menu.png" &&
        "$wine_run" "$driver" menu 1 &&
        shot Open "$out/send-file-open.png" &&
        "$wine_run" "$driver" open-file "$(winpath "$here/examples/shipping-label.zpl")" &&
        sleep 4 &&
        "$wine_run" "$driver" syscommand TM7xxGUtil 32772 &&
        shot "Operational Log" "$out/send-file-log.png" &&
        "$wine_run" "$driver" close "Operational Log" &&
        # The tape printer's details (Enter on its tile): Summary, Management.
        "$wine_run" "$driver" row TM7xxGUtil 1 &&
        "$wine_run" "$driver" key TM7xxGUtil 0x0D &&
        shot "Tape bench - Properties" "$out/printer-summary.png" &&
        "$wine_run" "$driver" tab "Tape bench - Properties" 1 1100 &&
        "$wine_run" "$driver" click "Tape bench - Properties" 1064 &&
        sleep 2 &&
        shot "Tape bench - Properties" "$out/management-page.png" &&
        "$wine_run" "$driver" click "Tape bench - Properties" 1051 &&
        "$wine_run" "$driver" open-file "$(winpath "$work/firmware.bin")" &&
        sleep 1 &&
        shot "Tape bench - Properties" "$out/firmware-update.png" &&
        sleep 15 &&
        shot "Tape bench - Properties" "$out/firmware-updated.png" &&
        "$wine_run" "$driver" syscommand "Tape bench - Properties" 32772 &&
        shot "Operational Log" "$out/firmware-log.png" &&
        "$wine_run" "$driver" close "Operational Log" &&
        "$wine_run" "$driver" close "Tape bench - Properties" &&
        # "Add Network Printer..." from the Refresh drop-down, with "Detect".
        "$wine_run" "$driver" dropdown TM7xxGUtil 1029 &&
        "$wine_run" "$driver" menu 2 &&
        "$wine_run" "$driver" settext "Add Network Printer" 1120 "127.0.0.1" &&
        "$wine_run" "$driver" settext "Add Network Printer" 1121 "$(endpoint spare | cut -d: -f2)" &&
        "$wine_run" "$driver" click "Add Network Printer" 1123 &&
        sleep 2 &&
        shot "Add Network Printer" "$out/add-network-printer.png" &&
        "$wine_run" "$driver" click "Add Network Printer" 1 &&
        "$wine_run" "$driver" resize TM7xxGUtil 760 560 &&
        sleep 3 &&
        shot TM7xxGUtil "$out/printers-page-added.png"
} || status=$?
cp "$out"/jobs/*.png "$out/" 2>/dev/null || true
for file in "$out"/job-*.png; do
    [ -e "$file" ] && mv "$file" "$out/send-file-${file##*/}"
done

if [ -n "${GUI_DEMO_VISIBLE:-}" ]; then
    echo "gui-demo: the program stays open; close it to end the demo"
    wait "$pid" || true
else
    "$wine_run" "$driver" close "Add Network Printer" || true
    "$wine_run" "$driver" close "Tape bench - Properties" || true
    sleep 1
    "$wine_run" "$driver" close TM7xxGUtil || true
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
fi
[ "$status" -eq 0 ] || echo "gui-demo: a step failed (status $status)" >&2
exit "$status"
