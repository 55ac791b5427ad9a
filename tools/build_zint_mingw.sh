#!/usr/bin/env bash
# Builds zint's static library for the Windows build (mingw-w64, the project's
# clang toolchain) from Debian's own source package of the zint that the native
# build uses, and installs it into build/deps/zint-mingw (lib/ and include/).
# From the same source it builds a position-independent static library for the
# native programs into build/deps/zint-host: linked into them, a command starts
# without loading zint and the libpng and zlib it brings.
#
# The source comes through apt: a deb-src entry for the Debian archive that apt
# already uses is added, and `apt-get source` checks every file of the package
# against the signed Sources index before it unpacks it. Nothing else is
# downloaded. Does nothing when the library of that version is there already.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
prefix="$root/build/deps/zint-mingw"
host_prefix="$root/build/deps/zint-host"
work="$root/build/deps/zint-src"

version=$(dpkg-query -W -f='${Version}' libzint-dev 2>/dev/null || true)
if [ -z "$version" ]; then
    echo "build_zint_mingw: libzint-dev is not installed" >&2
    exit 1
fi
built() {
    [ -f "$1/lib/libzint-static.a" ] && [ "$(cat "$1/VERSION" 2>/dev/null)" = "$version" ]
}
if built "$prefix" && built "$host_prefix"; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# A source entry for each Debian archive apt reads binaries from, with the same
# keyring, so that apt verifies the source package as it verifies packages.
srclist=/etc/apt/sources.list.d/tm7xx-deb-src.sources
if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then
    tmp=$(mktemp)
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        [ "$f" = "$srclist" ] && continue
        # Only stanzas of the Debian archive itself (deb.debian.org or a mirror path /debian).
        awk -v RS= -v ORS='\n\n' '/URIs:[^\n]*\/debian(-security)?\/?(\n|$)/ && /Types:[^\n]*deb/' "$f" \
            | sed -E 's/^Types:.*/Types: deb-src/' >>"$tmp"
    done
    if [ -f /etc/apt/sources.list ]; then
        grep -E '^deb +(\[[^]]*\] +)?[a-z]+://' /etc/apt/sources.list | grep -E '/debian(-security)?/? ' \
            | sed 's/^deb /deb-src /' >"$tmp.list" || true
        if [ -s "$tmp.list" ]; then
            $SUDO cp "$tmp.list" /etc/apt/sources.list.d/tm7xx-deb-src.list
        fi
        rm -f "$tmp.list"
    fi
    if [ -s "$tmp" ]; then
        $SUDO cp "$tmp" "$srclist"
        $SUDO chmod 644 "$srclist"
    fi
    rm -f "$tmp"
    echo "build_zint_mingw: added a deb-src entry for the Debian archive; updating apt's lists"
    $SUDO apt-get update -qq
fi

rm -rf "$work"
mkdir -p "$work"
(
    cd "$work"
    # apt-get source verifies the .dsc and the tarballs against the signed index
    # (it refuses a file whose hash does not match) and unpacks with dpkg-source.
    apt-get source -qq "zint=$version" >/dev/null
)
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'zint-*' | head -n 1)
if [ -z "$src" ] || [ ! -f "$src/CMakeLists.txt" ]; then
    echo "build_zint_mingw: no unpacked zint source under $work" >&2
    exit 1
fi

# build DIR PREFIX [cmake options]: one static library into PREFIX.
build() {
    local dir=$1 into=$2
    shift 2
    cmake -S "$src" -B "$work/$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DZINT_SHARED=OFF -DZINT_STATIC=ON -DZINT_USE_PNG=OFF -DZINT_USE_QT=OFF \
        -DZINT_FRONTEND=OFF -DZINT_TEST=OFF -DZINT_UNINSTALL=OFF "$@" >"$work/$dir.configure.log" 2>&1 ||
        { cat "$work/$dir.configure.log" >&2; exit 1; }
    cmake --build "$work/$dir" --target zint-static >"$work/$dir.build.log" 2>&1 ||
        { tail -n 50 "$work/$dir.build.log" >&2; exit 1; }
    local lib
    lib=$(find "$work/$dir" -name 'libzint-static.a' | head -n 1)
    rm -rf "$into"
    mkdir -p "$into/lib" "$into/include"
    cp "$lib" "$into/lib/libzint-static.a"
    cp "$src/backend/zint.h" "$into/include/zint.h"
    echo "$version" >"$into/VERSION"
    echo "build_zint_mingw: installed zint $version into $into"
}

if ! built "$prefix"; then
    echo "build_zint_mingw: building zint $version for mingw-w64"
    build mingw "$prefix" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-clang.cmake"
fi
if ! built "$host_prefix"; then
    echo "build_zint_mingw: building zint $version for the native programs"
    build host "$host_prefix" -DCMAKE_POSITION_INDEPENDENT_CODE=ON
fi
rm -rf "$work"
