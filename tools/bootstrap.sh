#!/usr/bin/env bash
# Installs every Debian package the two builds and their tests need.
# Does nothing when all of them are present already. Then builds zint for the
# Windows build and for the native programs (tools/build_zint_mingw.sh), once.
set -euo pipefail

packages=(
    build-essential g++ cmake ninja-build pkg-config
    clang lld llvm-14 libclang-rt-14-dev
    libfmt-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
    libcairo2-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core fonts-dejavu-extra libzxing-dev libzint-dev dpkg-dev
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    zlib1g-dev libz-mingw-w64-dev unzip
    wine wine64 fonts-wine xvfb xauth imagemagick python3
    python3-numpy python3-pil
    ccache
    wixl msitools osslsigncode openssl
    valgrind
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -ne 0 ]; then
    echo "bootstrap: installing ${missing[*]}"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# zint for the Windows build and the native programs, from Debian's source
# package (nothing when built).
"$(dirname "$0")/build_zint_mingw.sh"
