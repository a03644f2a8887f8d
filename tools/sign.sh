#!/usr/bin/env bash
# Signs the Windows deliverables with Authenticode (osslsigncode), in the order Windows expects:
# the service program and the provider library first, then the package built from the signed
# binaries, then the package itself. The results go into the output folder:
#   velmora_credential_service.exe, VelmoraCredentialProvider.dll, VelmoraNfcLogon-<version>.msi,
# with the Group Policy template beside them in policy/ (text files: not signed).
#
#   tools/sign.sh --pkcs12 FILE [--password-file FILE] [--timestamp URL]
#                 [--build-dir DIR] [--out DIR]
#
# --pkcs12         the code-signing certificate with its private key (a .pfx/.p12 file)
# --password-file  a file holding the PKCS#12 password; without it the password is taken from
#                  the environment variable VELMORA_SIGN_PASSWORD (empty when unset). The password
#                  never appears on a command line.
# --timestamp      an RFC 3161 time-stamp server, so signatures outlive the certificate
# --build-dir      the windows build folder (default build/windows), already built
# --out            where the signed files go (default dist)
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
pkcs12="" password_file="" timestamp="" build_dir=build/windows out=dist
while [ $# -gt 0 ]; do
    case $1 in
    --pkcs12) pkcs12=${2:?}; shift 2 ;;
    --password-file) password_file=${2:?}; shift 2 ;;
    --timestamp) timestamp=${2:?}; shift 2 ;;
    --build-dir) build_dir=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    *) usage ;;
    esac
done
[ -n "$pkcs12" ] || usage
[ -r "$pkcs12" ] || { echo "sign.sh: cannot read $pkcs12" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
[ -n "$version" ] || { echo "sign.sh: $build_dir is not a configured windows build" >&2; exit 1; }
for file in bin/velmora_credential_service.exe bin/VelmoraCredentialProvider.dll service/app.ico; do
    [ -f "$build_dir/$file" ] || { echo "sign.sh: $build_dir/$file is missing; build first" >&2; exit 1; }
done

# The password reaches osslsigncode through a private file, never through its arguments.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "$password_file" ]; then
    cp "$password_file" "$work/password"
else
    (umask 077 && printf '%s' "${VELMORA_SIGN_PASSWORD:-}" >"$work/password")
fi

# sign <input> <output>
sign() {
    local options=(-pkcs12 "$pkcs12" -readpass "$work/password" -h sha256 -n "Velmora NFC logon")
    [ -z "$timestamp" ] || options+=(-ts "$timestamp")
    rm -f "$2"
    osslsigncode sign "${options[@]}" -in "$1" -out "$2" >/dev/null
    echo "signed $2"
}

mkdir -p "$out"
sign "$build_dir/bin/velmora_credential_service.exe" "$out/velmora_credential_service.exe"
sign "$build_dir/bin/VelmoraCredentialProvider.dll" "$out/VelmoraCredentialProvider.dll"
package=VelmoraNfcLogon-$version.msi
bash installer/build-msi.sh "$version" "$out" "$build_dir/service/app.ico" "$work/$package"
sign "$work/$package" "$out/$package"
cp -r policy "$out/"
