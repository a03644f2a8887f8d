#!/usr/bin/env bash
# Signs the Windows deliverables with Authenticode (osslsigncode), in the order Windows expects:
# the service program and the provider library first, then the package built from the signed
# binaries, then the package itself. The results go into the output folder:
#   velmora_credential_service.exe, VelmoraCredentialProvider.dll, VelmoraNfcLogon-<version>.msi,
# with the Group Policy template beside them in policy/ (text files: not signed).
# Everything is signed in a folder of its own first and moved into the output folder only when
# every step succeeded: a failure (a wrong password, say) leaves the output folder as it was.
#
#   tools/sign.sh --pkcs12 FILE [--password-file FILE] [--timestamp URL]
#                 [--build-dir DIR | --from DIR] [--out DIR]
#
# --pkcs12         the code-signing certificate with its private key (a .pfx/.p12 file)
# --password-file  a file holding the PKCS#12 password; without it the password is taken from
#                  the environment variable VELMORA_SIGN_PASSWORD (empty when unset). The password
#                  never appears on a command line.
# --timestamp      an RFC 3161 time-stamp server, so signatures outlive the certificate
# --build-dir      the windows build folder to sign from (default build/windows), already built
# --from           a folder of released files to sign instead of a build: the program, the library
#                  and VelmoraNfcLogon-<version>.msi (for example dist/, or a copy of it)
# --out            where the signed files go (default dist; may be the --from folder itself)
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
refuse() { echo "sign.sh: $*" >&2; exit 1; }
pkcs12="" password_file="" timestamp="" build_dir="" from="" out=dist
while [ $# -gt 0 ]; do
    case $1 in
    --pkcs12) pkcs12=${2:?}; shift 2 ;;
    --password-file) password_file=${2:?}; shift 2 ;;
    --timestamp) timestamp=${2:?}; shift 2 ;;
    --build-dir) build_dir=${2:?}; shift 2 ;;
    --from) from=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    *) usage ;;
    esac
done
[ -n "$pkcs12" ] || usage
[ -z "$build_dir" ] || [ -z "$from" ] || refuse "give --build-dir or --from, not both"
[ -r "$pkcs12" ] || refuse "cannot read $pkcs12"
if [ -n "$password_file" ]; then
    [ -r "$password_file" ] || refuse "cannot read the password file $password_file"
    # A file saved with nothing in it (or only a line end) is almost certainly a mistake; a
    # certificate whose key has no password is signed with VELMORA_SIGN_PASSWORD='' instead.
    [ -n "$(tr -d '\r\n' <"$password_file")" ] ||
        refuse "the password file $password_file is empty: put the certificate's password in it"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/unsigned" "$work/signed"
if [ -n "$from" ]; then
    [ -d "$from" ] || refuse "$from is not a folder"
    packages=("$from"/VelmoraNfcLogon-*.msi)
    [ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] ||
        refuse "$from must hold exactly one VelmoraNfcLogon-<version>.msi"
    version=$(basename "${packages[0]}" .msi)
    version=${version#VelmoraNfcLogon-}
    for file in velmora_credential_service.exe VelmoraCredentialProvider.dll; do
        [ -f "$from/$file" ] || refuse "$from/$file is missing"
        cp -p "$from/$file" "$work/unsigned/"
    done
    # The package's icon is drawn, as the build draws it.
    python3 tools/draw_contactless.py ico "$work/app.ico" 16 24 32 48 64 256 >/dev/null
    icon=$work/app.ico
else
    build_dir=${build_dir:-build/windows}
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
    [ -n "$version" ] || refuse "$build_dir is not a configured windows build (or give --from dist)"
    for file in bin/velmora_credential_service.exe bin/VelmoraCredentialProvider.dll service/app.ico; do
        [ -f "$build_dir/$file" ] || refuse "$build_dir/$file is missing; build first"
    done
    cp -p "$build_dir/bin/velmora_credential_service.exe" "$build_dir/bin/VelmoraCredentialProvider.dll" \
        "$work/unsigned/"
    icon=$build_dir/service/app.ico
fi

# The password reaches osslsigncode through a private file, never through its arguments.
if [ -n "$password_file" ]; then
    (umask 077 && cp "$password_file" "$work/password")
else
    (umask 077 && printf '%s' "${VELMORA_SIGN_PASSWORD:-}" >"$work/password")
fi

# sign <input> <output>: the output keeps the input's mode.
sign() {
    local options=(-pkcs12 "$pkcs12" -readpass "$work/password" -h sha256 -n "Velmora NFC logon")
    [ -z "$timestamp" ] || options+=(-ts "$timestamp")
    if ! osslsigncode sign "${options[@]}" -in "$1" -out "$2" >"$work/osslsigncode.txt" 2>&1; then
        sed 's/^/    /' "$work/osslsigncode.txt" >&2
        refuse "could not sign $(basename "$2") (a wrong password, or not a code-signing certificate?);" \
            "$out is unchanged"
    fi
    chmod --reference="$1" "$2"
}

sign "$work/unsigned/velmora_credential_service.exe" "$work/signed/velmora_credential_service.exe"
sign "$work/unsigned/VelmoraCredentialProvider.dll" "$work/signed/VelmoraCredentialProvider.dll"
package=VelmoraNfcLogon-$version.msi
bash installer/build-msi.sh "$version" "$work/signed" "$icon" "$work/$package" ||
    refuse "could not build the package from the signed files; $out is unchanged"
sign "$work/$package" "$work/signed/$package"
cp -r policy "$work/signed/"

# Every step succeeded: only now is the output folder touched, one rename per file.
mkdir -p "$out"
for file in velmora_credential_service.exe VelmoraCredentialProvider.dll "$package"; do
    cp -p "$work/signed/$file" "$out/.$file.signing"
done
for file in velmora_credential_service.exe VelmoraCredentialProvider.dll "$package"; do
    mv -f "$out/.$file.signing" "$out/$file"
    echo "signed $out/$file"
done
rm -rf "$out/policy.signing" && cp -r "$work/signed/policy" "$out/policy.signing"
rm -rf "$out/policy" && mv "$out/policy.signing" "$out/policy"
