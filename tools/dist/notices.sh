#!/usr/bin/env bash
# Writes THIRD-PARTY-NOTICES.txt to standard output: every library and font that
# ships inside the Windows packages, with the copyright file of the Debian
# package it was built from (read now, from the installed packages), and at the
# end the full text of each licence those files refer to by their
# /usr/share/common-licenses path.
set -euo pipefail

# component | Debian package whose copyright file covers it | what ships
components=(
    "GCC runtime libraries (libstdc++, libgcc)|g++-mingw-w64-x86-64-posix|linked statically into every program"
    "mingw-w64 runtime (C runtime start-up, winpthreads)|mingw-w64-x86-64-dev|linked statically into every program"
    "zlib|libz-mingw-w64-dev|linked statically into every program"
    "zint barcode library|libzint-dev|linked statically (built from the same Debian source package)"
    "{fmt}|libfmt-dev|compiled into every program (header-only)"
    "DejaVu fonts|fonts-dejavu-core|DejaVuSansMono.ttf, DejaVuSansMono-Bold.ttf"
    "DejaVu fonts (extra faces)|fonts-dejavu-extra|DejaVuSansCondensed.ttf, DejaVuSansCondensed-Bold.ttf"
)

rule="========================================================================"
echo "TM7xx Support Utility - third-party notices"
echo
echo "The TM7xx Support Utility contains the following third-party software."
echo "Each entry gives the component, what of it ships, and the copyright and"
echo "licence statement of the Debian package it was built from; the licence"
echo "texts those statements refer to follow at the end."
echo

licences=()
for entry in "${components[@]}"; do
    IFS='|' read -r name package ships <<<"$entry"
    copyright="/usr/share/doc/$package/copyright"
    if [ ! -f "$copyright" ]; then
        echo "notices: $copyright is missing: run tools/bootstrap.sh" >&2
        exit 1
    fi
    version=$(dpkg-query -W -f='${Version}' "$package")
    echo "$rule"
    echo "$name"
    echo "Ships as: $ships"
    echo "Debian package: $package $version"
    echo "$rule"
    echo
    cat "$copyright"
    echo
    while read -r path; do
        licences+=("$path")
    done < <(grep -o '/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]' "$copyright" | sort -u)
done

# Each licence text once (GPL is a link to GPL-3, and so on).
declare -A seen=()
for path in "${licences[@]}"; do
    [ -f "$path" ] || continue
    real=$(readlink -f "$path")
    [ -n "${seen[$real]:-}" ] && continue
    seen[$real]=1
    echo "$rule"
    echo "Licence text: $path"
    echo "$rule"
    echo
    cat "$real"
    echo
done
