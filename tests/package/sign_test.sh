#!/usr/bin/env bash
# tools/sign.sh as an admin uses it on the released files: signing dist/ alone, in place, keeps
# each file's mode; a wrong password or an empty password file fails with a reason and leaves the
# folder exactly as it was. Needs no Wine: signatures are checked with osslsigncode.
# Usage: sign_test.sh <work folder> <windows build folder>
set -uo pipefail
work=$1
build=$(realpath "$2")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work/cert" "$work/dist"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/cert/key.pem" -out "$work/cert/cert.pem" -days 1 \
    -subj "/CN=Velmora Test Signing" -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1
head -c 18 /dev/urandom | base64 >"$work/cert/password"
openssl pkcs12 -export -inkey "$work/cert/key.pem" -in "$work/cert/cert.pem" -out "$work/cert/signing.p12" \
    -passout "file:$work/cert/password" || { echo "FAIL: could not make the PKCS#12 file"; exit 1; }
echo "not the password" >"$work/cert/wrong"
: >"$work/cert/empty"

# dist/ as the build leaves it: the program executable, the library and package not.
cp "$build/bin/velmora_credential_service.exe" "$build/bin/VelmoraCredentialProvider.dll" "$work/dist/"
chmod 755 "$work/dist/velmora_credential_service.exe"
chmod 640 "$work/dist/VelmoraCredentialProvider.dll"
bash "$source_dir/installer/build-msi.sh" "$version" "$work/dist" "$build/service/app.ico" \
    "$work/dist/VelmoraNfcLogon-$version.msi" || { echo "FAIL: could not build the package"; exit 1; }
snapshot() { (cd "$work/dist" && find . -printf '%p %m %s\n' | sort && find . -type f -exec sha256sum {} + | sort); }
before=$(snapshot)

# password file, what stderr must say
while IFS='|' read -r password_file reason; do
    "$source_dir/tools/sign.sh" --pkcs12 "$work/cert/signing.p12" --password-file "$work/cert/$password_file" \
        --from "$work/dist" --out "$work/dist" >"$work/out.txt" 2>"$work/err.txt"
    status=$?
    [ $status -eq 1 ] || fail "$password_file password: exit code $status, expected 1"
    grep -q "$reason" "$work/err.txt" || { fail "$password_file password: no '$reason' on standard error"; cat "$work/err.txt"; }
    [ "$(snapshot)" = "$before" ] || fail "$password_file password: dist/ changed"
done <<'CASES'
wrong|could not sign velmora_credential_service.exe .*is unchanged
empty|the password file .* is empty
CASES

"$source_dir/tools/sign.sh" --pkcs12 "$work/cert/signing.p12" --password-file "$work/cert/password" \
    --from "$work/dist" --out "$work/dist" >"$work/out.txt" 2>&1 || { fail "signing dist/ in place failed"; cat "$work/out.txt"; }
for file in velmora_credential_service.exe VelmoraCredentialProvider.dll "VelmoraNfcLogon-$version.msi"; do
    osslsigncode verify -CAfile "$work/cert/cert.pem" -in "$work/dist/$file" >"$work/verify.txt" 2>&1 ||
        fail "no valid signature on dist/$file"
done
[ "$(stat -c %a "$work/dist/velmora_credential_service.exe")" = 755 ] || fail "the signed program lost its mode"
[ "$(stat -c %a "$work/dist/VelmoraCredentialProvider.dll")" = 640 ] || fail "the signed library lost its mode"
cmp -s "$source_dir/policy/VelmoraNfcLogon.admx" "$work/dist/policy/VelmoraNfcLogon.admx" ||
    fail "the Group Policy template is not beside the signed package"
[ -z "$(find "$work/dist" -name '*.signing')" ] || fail "a half-moved file was left in dist/"
# The package holds the signed binaries.
msiextract -C "$work/extracted" "$work/dist/VelmoraNfcLogon-$version.msi" >/dev/null 2>&1
cmp -s "$(find "$work/extracted" -name VelmoraCredentialProvider.dll)" "$work/dist/VelmoraCredentialProvider.dll" ||
    fail "the package does not hold the signed library"

if [ $failures -eq 0 ]; then
    echo "PASS: sign.sh signs dist/ in place and leaves it unchanged when it fails"
    rm -rf "$work"
    exit 0
fi
exit 1
