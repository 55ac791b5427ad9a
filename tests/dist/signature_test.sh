#!/usr/bin/env bash
# Signing the packages: a throwaway self-signed code-signing certificate made
# with openssl, make_dist.sh run with it, and every program in the ZIP and the
# MSI checked with osslsigncode verify against that certificate. A changed
# byte must break a signature, a wrong password must stop make_dist.sh, and the
# password must appear in nothing make_dist.sh prints.
#
# Usage: signature_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work/keys"
chmod 700 "$work/keys"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The certificate and its PKCS#12 file, with a password made for this run.
export TM7XX_SIGN_PASSWORD
TM7XX_SIGN_PASSWORD="$(openssl rand -hex 16)"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=TM7xx test signing" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/keys/key.pem" \
    -out "$work/keys/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$work/keys/key.pem" -in "$work/keys/cert.pem" \
    -out "$work/keys/signing.p12" -passout env:TM7XX_SIGN_PASSWORD
export TM7XX_SIGN_PKCS12="$work/keys/signing.p12"

if ! "$root/tools/dist/make_dist.sh" "$build" "$work/dist" >"$work/make_dist.log" 2>&1; then
    cat "$work/make_dist.log"
    fail "make_dist.sh failed with the certificate"
fi
if grep -qF "$TM7XX_SIGN_PASSWORD" "$work/make_dist.log"; then fail "the password is in the output"; fi

verify() { osslsigncode verify -CAfile "$work/keys/cert.pem" -in "$1" >"$work/verify.log" 2>&1; }
msi=$(ls "$work"/dist/*.msi)
zip=$(ls "$work"/dist/*.zip)
mkdir -p "$work/unzipped"
unzip -q "$zip" -d "$work/unzipped"
checked=0
for file in "$msi" "$work"/unzipped/*/*.exe; do
    if verify "$file" && grep -q "Signature verification: ok" "$work/verify.log"; then
        checked=$((checked + 1))
    else
        cat "$work/verify.log"
        fail "$(basename "$file") has no valid signature"
    fi
done
[ "$checked" -eq 4 ] || fail "verified $checked files, expected the MSI and three programs"

# A byte changed after signing: the signature no longer holds.
exe="$work/unzipped/$(basename "$zip" .zip)/tm7xx.exe"
cp "$exe" "$work/tampered.exe"
printf '\x55' | dd of="$work/tampered.exe" bs=1 seek=4096 conv=notrunc status=none
if verify "$work/tampered.exe"; then fail "a changed program still verifies"; fi

# The wrong password: nothing is signed, make_dist.sh fails, the password stays unsaid.
if TM7XX_SIGN_PASSWORD=not-the-password "$root/tools/dist/make_dist.sh" "$build" "$work/wrong" \
    >"$work/wrong.log" 2>&1; then
    fail "make_dist.sh succeeded with a wrong password"
fi
if grep -qF "not-the-password" "$work/wrong.log"; then fail "the wrong password is in the output"; fi

rm -rf "$work/keys"
[ "$failures" -eq 0 ] && echo "PASS: the MSI and the three programs are signed and verify"
exit $((failures != 0))
