#!/usr/bin/env bash
# Makes the Windows packages from the Windows build (make dist):
#   OUT/TM7xx-Support-Utility-<version>-x64.msi   per-machine installer (wixl)
#   OUT/TM7xx-Support-Utility-<version>-x64.zip   the same files, portable
#   OUT/SHA256SUMS
#
# Usage: tools/dist/make_dist.sh [BUILD_DIR [OUT_DIR]]
#   (defaults build/windows and build/dist)
#
# Signing: when TM7XX_SIGN_PKCS12 names a PKCS#12 file (certificate and key),
# every program and the MSI are signed with osslsigncode; the file's password
# is read from TM7XX_SIGN_PASSWORD and handed over through a pipe, never on a
# command line or in a log. TM7XX_SIGN_TIMESTAMP_URL, when set, is an RFC 3161
# time-stamping service (off by default: the build machines are offline).
#
# TM7XX_DIST_MSI_VERSION overrides the MSI's ProductVersion (a.b.c); the
# upgrade test uses it to make an "older" package of the same files.
set -euo pipefail
set +x # the signing password must never be traced

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build/windows}" && pwd)"
out="${2:-$root/build/dist}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

env_file="$build/generated/version.env"
[ -f "$env_file" ] || { echo "make_dist: $env_file is missing: build the Windows build first" >&2; exit 1; }
TM7XX_VERSION_TEXT=$(sed -n 's/^TM7XX_VERSION_TEXT=//p' "$env_file")
TM7XX_VERSION_NUMBER=$(sed -n 's/^TM7XX_VERSION_NUMBER=//p' "$env_file")
msi_version="${TM7XX_DIST_MSI_VERSION:-$TM7XX_VERSION_NUMBER}"
base="TM7xx-Support-Utility-${TM7XX_VERSION_TEXT}-x64"

# Nothing of an earlier run may pass for this one's.
rm -f "$out/SHA256SUMS" "$out/$base.msi" "$out/$base.zip"

# The staging folder: exactly what both packages hold.
stage="$out/stage/$base"
rm -rf "$out/stage"
mkdir -p "$stage/symbols"
for program in TM7xxGUtil tm7xx tm7xx-sim; do
    cp "$build/$program.exe" "$stage/"
    cp "$build/$program.pdb" "$stage/symbols/"
done
for font in DejaVuSansCondensed.ttf DejaVuSansCondensed-Bold.ttf DejaVuSansMono.ttf \
            DejaVuSansMono-Bold.ttf; do
    cp "$build/$font" "$stage/"
done
# Windows line ends, so that Notepad on any version shows them as written.
sed 's/$/\r/' "$root/README.md" >"$stage/README.txt"
"$here/notices.sh" | sed 's/$/\r/' >"$stage/THIRD-PARTY-NOTICES.txt"

signing=false
if [ -n "${TM7XX_SIGN_PKCS12:-}" ]; then
    [ -f "$TM7XX_SIGN_PKCS12" ] || { echo "make_dist: TM7XX_SIGN_PKCS12 names no file" >&2; exit 1; }
    signing=true
fi
# sign FILE: signs FILE in place (SHA-256, the package's name, a time stamp
# when a service is configured). printf is the shell's builtin, so the password
# is in no process's arguments: osslsigncode reads it from the pipe.
sign() {
    local file="$1" ts=()
    if [ -n "${TM7XX_SIGN_TIMESTAMP_URL:-}" ]; then ts=(-ts "$TM7XX_SIGN_TIMESTAMP_URL"); fi
    osslsigncode sign -pkcs12 "$TM7XX_SIGN_PKCS12" -readpass <(printf '%s' "${TM7XX_SIGN_PASSWORD:-}") \
        -h sha256 -n "TM7xx Support Utility" "${ts[@]}" -in "$file" -out "$file.signed" >/dev/null
    mv "$file.signed" "$file"
    echo "make_dist: signed $(basename "$file")"
}
if $signing; then
    for program in TM7xxGUtil tm7xx tm7xx-sim; do sign "$stage/$program.exe"; done
fi

# The installer.
msi="$out/$base.msi"
rm -f "$msi"
# wixl takes the files' paths relative to where it runs: the staging folder's
# parent, which also holds the Add/Remove Programs icon.
cp "$root/res/icons/app.ico" "$out/stage/app.ico"
(cd "$out/stage" && wixl -a x64 -D Version="$msi_version" -D Stage="$base" -o "$msi" \
    "$here/tm7xx.wxs")
# What wixl cannot say: a rebuild of the same version replaces the installed
# one too (the upgrade's upper bound inclusive: 1 + 512); the help link to the
# installed README (known only once the folder is chosen); the optional PATH
# entry: the Environment row ("=-*" is set at install, removed at uninstall,
# system-wide; "[~];" appends), the condition that brings its feature to level
# 1 on ADD_TO_PATH=1, and that property as one a managed install may pass.
printf 'Environment\tName\tValue\tComponent_\r\ns72\tl255\tL255\ts72\r\nEnvironment\tEnvironment\r\nPathEntry\t=-*PATH\t[~];[INSTALLDIR]\tPathEntry\r\n' \
    >"$out/stage/Environment.idt"
printf 'Feature_\tLevel\tCondition\r\ns38\ti2\tS255\r\nCondition\tFeature_\tLevel\r\nPathFeature\t1\tADD_TO_PATH = "1"\r\n' \
    >"$out/stage/Condition.idt"
(cd "$out/stage" && msibuild "$msi" -i Environment.idt -i Condition.idt)
property() { msiinfo export "$msi" Property | sed -n "s/^$1\t//p" | tr -d '\r'; }
secure=$(property SecureCustomProperties)
upgrade_code=$(property UpgradeCode)
msibuild "$msi" \
    -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'" \
    -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '$msi_version', 513, 'WIX_UPGRADE_DETECTED')" \
    -q "DELETE FROM \`Property\` WHERE \`Property\` = 'SecureCustomProperties'" \
    -q "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('SecureCustomProperties', '${secure:+$secure;}ADD_TO_PATH')" \
    -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('SetHelpLink', 51, 'ARPHELPLINK', '[INSTALLDIR]README.txt')" \
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('SetHelpLink', 1001)" \
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)" \
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
if $signing; then sign "$msi"; fi

# The portable ZIP: the same files under one folder named like the package.
zip="$out/$base.zip"
rm -f "$zip"
python3 - "$out/stage" "$base" "$zip" <<'PY'
import os, sys, zipfile
stage, base, target = sys.argv[1:]
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
    for folder, dirs, files in os.walk(os.path.join(stage, base)):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            z.write(path, os.path.relpath(path, stage))
PY

(cd "$out" && sha256sum "$base.msi" "$base.zip" >SHA256SUMS)
rm -rf "$out/stage"
echo "make_dist: $msi"
echo "make_dist: $zip"
echo "make_dist: $out/SHA256SUMS"
