#!/usr/bin/env bash
# Builds the Windows Installer package from the service program and the provider library in one
# folder (signed ones too: sign them first, then the package).
# Usage: build-msi.sh <version> <folder with both binaries> <application icon> <output .msi>
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 <version> <binaries folder> <icon> <output.msi>" >&2; exit 2; }
version=$1
source_dir=$2
icon=$3
output=$(realpath -m "$4")
here=$(cd "$(dirname "$0")" && pwd)

# wixl resolves source files relative to the descriptor, so everything goes into one folder.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$here/VelmoraNfcLogon.wxs" "$stage/"
cp "$source_dir/velmora_credential_service.exe" "$source_dir/VelmoraCredentialProvider.dll" "$stage/"
cp "$icon" "$stage/app.ico"
mkdir -p "$(dirname "$output")"
(cd "$stage" && wixl --arch x64 -D "Version=$version" -o "$output" VelmoraNfcLogon.wxs)
# What wixl cannot say: recovery actions, the vital flag, the settings' removal on uninstall.
python3 "$here/amend-msi.py" "$output" "$stage/tables"
