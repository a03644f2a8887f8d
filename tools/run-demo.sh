#!/usr/bin/env bash
# The main job: builds the Windows deliverables into dist/ and shows them working under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target velmora_credential_service

rm -rf dist && mkdir -p dist
cp build/windows/bin/velmora_credential_service.exe dist/

stop_wine() { build/windows/wine-run --server -k 2>/dev/null || true; }
trap stop_wine EXIT

echo "Card payload for user 'CORP/alice' (password 'Secret-1'):"
build/windows/wine-run dist/velmora_credential_service.exe -generate CORP/alice Secret-1
echo
