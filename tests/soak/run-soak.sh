#!/usr/bin/env bash
# The soak by hand: builds the Windows deliverables and the stand-ins, then taps cards through the
# installed service under Wine (a prefix of its own in build/soak) while parts crash and restart,
# and accounts for every tap. Results in build/soak/results.json, the plot in build/soak/soak.png.
#
#   tests/soak/run-soak.sh [--taps N] [--seed S] [--minutes M] [--build-dir DIR] [soak.py options]
#
# Default 1,000 taps with a random seed, printed first; --seed S replays a run. --minutes M stops
# tapping after M minutes (without --taps: taps until then).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

build=build/windows
args=()
while [ $# -gt 0 ]; do
    case $1 in
        --build-dir) build=$2; shift 2 ;;
        *) args+=("$1"); shift ;;
    esac
done

tools/setup.sh >/dev/null
echo "== Building the deliverables and the stand-ins in $build"
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" -j2 --target velmora_credential_service VelmoraCredentialProvider quillon_standin \
    logonui_standin system_probe test_winscard >/dev/null

# Debian's interpreter, which has Debian's matplotlib and cryptography whatever python3 comes first.
exec /usr/bin/python3 tests/soak/soak.py --bin "$root/$build/bin" --dll "$root/$build/pcsc/winscard.dll" --work "$root/build/soak" "${args[@]}"
