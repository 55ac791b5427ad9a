#!/usr/bin/env bash
# Runs a Windows program under Wine with a quiet, cached prefix.
# The prefix lives in the build folder (or $WINEPREFIX when set), is created on
# first use under a lock so parallel test runs don't race, and is reused after.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=win64
export WINEPREFIX="${WINEPREFIX:-$here/build/wineprefix}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$WINEPREFIX/.tm7xx-ready" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.tm7xx-ready" ]; then
            wineboot -i >/dev/null 2>&1 || true
            wineserver -w || true
            touch "$WINEPREFIX/.tm7xx-ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
