#!/usr/bin/env bash
# The main job on its embedded default: start the printer simulator on loopback,
# send every example to it with tm7xx (scripts, *.dsl, are run with tm7xx script
# run instead), show the log rows and what the simulated printer saved, then stop
# the simulator.
set -euo pipefail
build="${1:-build/host}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$here/build/demo"
rm -rf "$out"
mkdir -p "$out/jobs"

"$build/tm7xx-sim" --tcp 127.0.0.1:0 --save-jobs "$out/jobs" --ready-file "$out/endpoint" \
    > "$out/sim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$out/endpoint" ] && break; sleep 0.05; done
endpoint="$(cat "$out/endpoint")"
echo "== simulator serving tcp $endpoint (model 1)"

status=0
for file in "$here"/examples/*; do
    [ -f "$file" ] || continue
    echo
    case "$file" in
    *.dsl)
        echo "== tm7xx script run examples/$(basename "$file") --tcp $endpoint"
        "$build/tm7xx" script run "$file" --tcp "$endpoint" --name "Demo Tagmate 750" || status=1
        ;;
    *)
        echo "== tm7xx send examples/$(basename "$file") --tcp $endpoint"
        "$build/tm7xx" send "$file" --tcp "$endpoint" --name "Demo Tagmate 750" || status=1
        ;;
    esac
done

echo
echo "== tm7xx convert examples/shipping-label.zpl (a preview of what the printer gets, without sending)"
"$build/tm7xx" convert "$here/examples/shipping-label.zpl" -o "$out/shipping-label.opl" \
    --png "$out/shipping-label.png" || status=1

echo
echo "== tm7xx status --tcp $endpoint"
"$build/tm7xx" status --tcp "$endpoint" || status=1

kill "$sim"; wait "$sim" 2>/dev/null || true
trap - EXIT
echo
echo "== tm7xx list (the USB printers this machine knows of; none is a valid answer)"
"$build/tm7xx" list || status=1
echo
echo "== what the simulated printer received ($out/sim.log)"
cat "$out/sim.log"
echo
echo "== saved jobs (raw .opl and each raster as .png) in $out/jobs"
ls -l "$out/jobs"
exit $status
