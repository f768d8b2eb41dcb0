#!/usr/bin/env bash
# Signing a launcher with a certificate made here with openssl, as docs/shipping.md shows it:
#   1. `pyxaro-pack sign` twice on the same launcher: the same signed bytes (no timestamp), the
#      launcher's mode kept and no file left beside it;
#   2. `osslsigncode verify` accepts it against the certificate; `pyxaro-pack list` and
#      `verify` read it; under Wine it still unpacks and runs its program;
#   3. a wrong password fails with exit code 2 and leaves the launcher as it was, with no file
#      beside it;
#   4. a signed launcher whose Payload bytes are changed afterwards fails verification.
#
# signing.sh <pyxaro-pack> <launcher.exe> <wine-run.sh> <work folder> <WINEPREFIX>
set -euo pipefail
pack=$1 launcher=$2 wine_run=$3 work=$4 prefix=$5
export WINEPREFIX=$prefix

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

rm -rf "$work"
mkdir -p "$work"
cd "$work"

step "a test certificate and its PKCS#12 file, with a password"
openssl req -x509 -newkey rsa:2048 -sha256 -days 30 -nodes -subj "/CN=Pyxaro Test Signer" \
  -keyout key.pem -out cert.pem 2>/dev/null
echo 'test password' >password.txt
openssl pkcs12 -export -inkey key.pem -in cert.pem -out signer.p12 -passout file:password.txt
sign=(--sign-pkcs12 signer.p12 --sign-password-file password.txt)

step "sign two copies"
mkdir -p a b
cp "$launcher" a/app.exe
cp "$launcher" b/app.exe
chmod 0750 a/app.exe
"$pack" sign a/app.exe "${sign[@]}"
sleep 1.1 # a signing time taken from the clock would now differ
"$pack" sign b/app.exe "${sign[@]}"
cmp a/app.exe b/app.exe || fail "two signings of the same launcher differ"
cmp -s a/app.exe "$launcher" && fail "the signed launcher is the unsigned one"
[ "$(ls -A a)" = app.exe ] || fail "signing left files beside the launcher: $(ls -A a)"
[ "$(stat -c %a a/app.exe)" = 750 ] || fail "the signed launcher lost its mode: $(stat -c %a a/app.exe)"
sha256sum a/app.exe

step "osslsigncode verify against the certificate"
status=0
out=$(osslsigncode verify -CAfile cert.pem -in a/app.exe 2>&1) || status=$?
echo "$out" | grep -E 'Signature verification|Signing time|Subject:' || true
[ "$status" = 0 ] || fail "verify of the signed launcher ended with $status:"$'\n'"$out"
expect_contains "verify" "$out" "Signature verification: ok"

step "list and verify read the signed launcher"
status=0
list=$("$pack" list a/app.exe) || status=$?
echo "$list"
[ "$status" = 0 ] || fail "list ended with $status"
expect_contains "list" "$list" "probe.exe"
"$pack" verify a/app.exe || fail "pyxaro-pack verify ended with $?"

step "the signed launcher runs its program under Wine"
# It unpacks beside itself ({PROGRAM_DIR}\cache), so it runs from a folder of the prefix's
# profile: the launcher refuses a cache below a folder that others may write to, and the work
# folder may lie below one (a clone in /tmp, which Wine shows as writable by everyone).
run_dir=$prefix/drive_c/users/$(id -un)/Temp/pyxaro-signing
rm -rf "$run_dir"
mkdir -p "$run_dir/a"
cp -p a/app.exe "$run_dir/a/app.exe"
status=0
out=$("$wine_run" "$run_dir/a/app.exe" first "two words") || status=$?
rm -rf "$run_dir"
[ "$status" = 0 ] || fail "the signed launcher ended with $status"
expect_contains "run" "$out" 'arg0='
expect_contains "run" "$out" '\a\cache\probe.exe'
expect_contains "run" "$out" "arg2=two words"

step "a wrong password: exit code 2, the launcher unchanged"
echo 'not the password' >wrong.txt
cp "$launcher" c.exe
before=$(ls -A)
status=0
out=$("$pack" sign c.exe --sign-pkcs12 signer.p12 --sign-password-file wrong.txt 2>&1) ||
  status=$?
echo "$out"
[ "$status" = 2 ] || fail "signing with a wrong password ended with $status, expected 2"
expect_contains "wrong password" "$out" "pyxaro-pack sign: error: signing 'c.exe'"
cmp c.exe "$launcher" || fail "a failed signing changed the launcher"
[ "$(ls -A)" = "$before" ] || fail "a failed signing left a file behind: $(ls -A)"

step "a changed Payload byte breaks the signature"
offset=$(echo "$list" | sed -n 's/.* at offset \([0-9]*\),.*/\1/p')
[ -n "$offset" ] || fail "no block offset in the list output"
cp a/app.exe tampered.exe
# One byte inside the compressed archive, well past the block's header.
byte=$(od -An -tu1 -j $((offset + 64)) -N1 tampered.exe | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
  dd of=tampered.exe bs=1 seek=$((offset + 64)) conv=notrunc status=none
cmp -s tampered.exe a/app.exe && fail "the byte was not changed"
status=0
out=$(osslsigncode verify -CAfile cert.pem -in tampered.exe 2>&1) || status=$?
echo "$out" | grep -iE 'mismatch|failed|verification' || true
[ "$status" != 0 ] || fail "a launcher with a changed Payload byte passed verification"

finish_checks
