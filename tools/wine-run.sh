#!/usr/bin/env bash
# Runs a Windows program under Wine with a quiet, cached prefix.
# Usage: wine-run.sh PROGRAM [ARGS...] | wine-run.sh --prepare
# The prefix lives in the build folder (or $WINEPREFIX when set), is created on
# first use under a lock so parallel test runs don't race, and is reused after.
# docs/wine-test-prefix.md says how the prefix is set up and why.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=win64
export WINEPREFIX="${WINEPREFIX:-$here/build/wineprefix}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# Every Wine process we start gets its standard handles from files, never from
# our caller's pipes, and never leaves a crash dialog or a debugger behind.
quiet() { "$@" </dev/null >/dev/null 2>&1; }

if [ ! -f "$WINEPREFIX/.tm7xx-ready" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.tm7xx-ready" ]; then
            quiet wineboot -i || true
            # A program that fails without a handler of its own ends at once:
            # no debugger is started for it and no crash dialog waits for a
            # click that never comes (under Xvfb nobody sees it).
            quiet wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
                /v Debugger /t REG_SZ /d '' /f || true
            quiet wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
                /v Auto /t REG_SZ /d 0 /f || true
            quiet wine reg add 'HKCU\Software\Wine\WineDbg' \
                /v ShowCrashDialog /t REG_DWORD /d 0 /f || true
            quiet wineserver -w || true
            touch "$WINEPREFIX/.tm7xx-ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi

# "wine-run.sh --prepare" only makes the prefix: make test-windows does that
# before ctest starts, so that no test's time includes it.
if [ "${1:-}" = "--prepare" ]; then
    exit 0
fi

# The first Wine process of a session starts the prefix's wineserver and its
# system processes (services, plugplay, explorer, ...), which inherit that
# process's standard handles and live until the last Wine process of the prefix
# ends. Were those handles our caller's pipes (ctest's, for one), the caller
# would see no end of output until then and count a test of one second as one
# of minutes. So Wine writes into files of ours, we pass them on as they grow,
# and we stop at the program's own exit.
if [ -t 1 ] && [ -t 2 ]; then
    exec wine "$@"
fi
spool="$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX")"
: >"$spool/out"
: >"$spool/err"
# Our standard input goes on to the program (a job in the background would get
# /dev/null); where we have none, the program gets /dev/null.
if ! { exec 3<&0; } 2>/dev/null; then
    exec 3</dev/null
fi
wine "$@" <&3 >"$spool/out" 2>"$spool/err" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' INT TERM HUP
tail -q -s 0.1 -n +1 -f --pid="$pid" "$spool/out" &
out_tail=$!
tail -q -s 0.1 -n +1 -f --pid="$pid" "$spool/err" >&2 &
err_tail=$!
set +e
wait "$pid"
rc=$?
wait "$out_tail" "$err_tail"
set -e
rm -rf "$spool"
exit "$rc"
