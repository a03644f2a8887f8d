#!/usr/bin/env bash
# Installs what is needed, builds both configurations from nothing and runs every test:
# the native core under AddressSanitizer and UBSan, the Windows build under Wine, and a bounded
# run of every fuzz target.
set -uo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh || exit 1

stop_wine() {
    [ -x build/windows/wine-run ] && build/windows/wine-run --server -k 2>/dev/null
    return 0
}
trap stop_wine EXIT

status=0
for preset in native windows; do
    echo "=== $preset build ==="
    if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"; then
        echo "=== $preset tests ==="
        ctest --preset "$preset" || status=1
    else
        status=1
    fi
done
echo "=== fuzz build ==="
if cmake --preset fuzz >/dev/null && cmake --build --preset fuzz; then
    echo "=== fuzzing ==="
    tests/fuzz/run-fuzzers.sh build/fuzz || status=1
else
    status=1
fi
[ $status -eq 0 ] && echo "All tests passed." || echo "Some builds or tests FAILED."
exit $status
