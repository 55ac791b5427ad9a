#!/usr/bin/env bash
# Times the operational log window under Wine on a virtual X display: 10,000
# rows (or ROWS), the mean time per row for each block of 500. Usage:
#   tools/log-window-bench.sh [BUILD_DIR [ROWS [BLOCK]]]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build/windows}"
exec xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$here/tools/wine-run.sh" "$build/tm7xx-log-window-bench.exe" "${2:-10000}" "${3:-500}"
