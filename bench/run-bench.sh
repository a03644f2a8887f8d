#!/usr/bin/env bash
# The bench: builds the Windows deliverables and the bench program, installs the service under Wine
# in a prefix of its own (with COM1 on a pseudo-terminal, as on a display), runs velmora_bench,
# which plays the display control application and the logon screen around the installed service,
# and writes the figures to build/bench/results.txt, each tap's latency to latencies.txt and their
# distribution to latency.png beside it. The service also watches two virtual USB readers (the
# tests' PC/SC stack, run by bench/usb_taps.py), and the bench puts tags on one of them for the
# USB reader's latency (latencies-usb.txt). Not a test: it reports, it does not judge.
#
#   bench/run-bench.sh [--build-dir DIR] [--compare LABEL=FILE]
#                      [velmora_bench options: --taps N --idle-seconds S --trace-taps N --usb-taps N]
#
# DIR is the Windows build folder (default build/windows, the windows preset's). --compare draws an
# earlier run's latencies.txt (copy it out of build/bench first) into the same plot.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=build/windows
compare=()
while [ $# -ge 2 ]; do
    case $1 in
        --build-dir) build=$2 ;;
        --compare) compare+=("${2%%=*}=$(realpath "${2#*=}")") ;;
        *) break ;;
    esac
    shift 2
done

tools/setup.sh
echo "== Building the deliverables and the bench in $build"
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" -j2 --target velmora_credential_service VelmoraCredentialProvider velmora_bench \
    test_winscard

work=$root/build/bench
rm -rf "$work" && mkdir -p "$work/install"
cp "$build/bin/velmora_credential_service.exe" "$build/bin/VelmoraCredentialProvider.dll" "$work/install/"
bench_exe=$(realpath "$build/bin/velmora_bench.exe")

export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine keeps no file's permissions and makes them up from Unix modes, owned by the Wine user, so
# -register and -status would refuse every folder. Their test seam, honoured under Wine only: the
# descriptor judged in place of Wine's, here what a folder made in C:\Program Files carries.
export VELMORA_WINE_FILE_SDDL='O:BAG:SYD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;OICIIOID;GA;;;CO)(A;ID;0x1200a9;;;BU)'
pids=()
installed=0
cleanup() {
    if [ $installed -eq 1 ]; then
        (cd "$work/install" && wine velmora_credential_service.exe -unregister >/dev/null 2>&1) || true
    fi
    exec 7>&- 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

echo "== Preparing a Wine prefix of its own, with COM1 on a pseudo-terminal"
wine wineboot --init >/dev/null 2>&1
wineserver -w
mkfifo "$work/com1.in"
python3 tools/com1_pty.py "$work/com1" <"$work/com1.in" >"$work/com1.out" &
pids+=($!)
exec 7>"$work/com1.in"
for _ in $(seq 50); do grep -q '^ready' "$work/com1.out" 2>/dev/null && break; sleep 0.2; done
grep -q '^ready' "$work/com1.out" || fail "the pseudo-terminal for COM1 did not come up"
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$work/com1" /f >/dev/null
# Windows always has the list of credential providers; a fresh Wine prefix does not.
wine reg add 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Authentication\Credential Providers' /f >/dev/null
wineserver -k && wineserver -w   # COM1's new device is read at the next start

echo "== Starting pcscd with two virtual readers, and the USB tag tapper"
# It puts the tests' winscard.dll (and its bridge's port) beside the service; Wine loads it in
# place of its own stubs for the service alone.
rm -f "$work/usb-taps.port"
/usr/bin/python3 bench/usb_taps.py --work "$work/pcsc" --install "$work/install" \
    --dll "$(realpath "$build/pcsc/winscard.dll")" --port-file "$work/usb-taps.port" >"$work/usb-taps.log" 2>&1 &
tapper_pid=$!
pids+=($tapper_pid)
for _ in $(seq 100); do [ -s "$work/usb-taps.port" ] && break; kill -0 $tapper_pid 2>/dev/null || break; sleep 0.2; done
[ -s "$work/usb-taps.port" ] || fail "the USB tag tapper did not start (build/bench/usb-taps.log)"
usb_port=$(cat "$work/usb-taps.port")
wine reg add 'HKCU\Software\Wine\AppDefaults\velmora_credential_service.exe\DllOverrides' /v winscard /d native /f >/dev/null

echo "== Installing the service: velmora_credential_service.exe -register"
(cd "$work/install" && wine velmora_credential_service.exe -register) | tr -d '\r'
installed=1
wine sc query velmora_credential_service | tr -d '\r' | grep -E 'STATE' || fail "the service was not installed"

# The prefix's Wine server works in a folder named server-DEV-INODE after the prefix folder (hex).
server_name=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
wineserver_pid=""
for pid in $(pgrep '^wineserver' || true); do
    if [ "$(basename "$(readlink "/proc/$pid/cwd" 2>/dev/null)")" = "$server_name" ]; then wineserver_pid=$pid; fi
done
server_option=()
[ -n "$wineserver_pid" ] && server_option=(--wineserver-pid "$wineserver_pid")
# The service's own Linux process: the one of that name whose Wine prefix is this bench's.
for pid in $(pgrep -f 'velmora_credential_service\.exe' || true); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
        server_option+=(--service-pid "$pid")
        break
    fi
done

echo "== Running the bench (two idle stretches, then the taps, then the USB reader's; a few minutes)"
# The provider prints its own log lines on the bench's standard output: they go to bench.log.
status=0
wine "$bench_exe" --results "$(winepath -w "$work/figures.txt")" --latencies "$(winepath -w "$work/latencies.txt")" \
    --usb-tapper "$usb_port" --usb-latencies "$(winepath -w "$work/latencies-usb.txt")" \
    "${server_option[@]}" "$@" >"$work/bench.log" || status=$?
[ $status -eq 0 ] || fail "velmora_bench ended with status $status (its provider log: build/bench/bench.log)"

{
    echo "Velmora NFC logon: bench under Wine"
    echo "  date        $(date -u '+%Y-%m-%d %H:%M:%S UTC')"
    echo "  commit      $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
    echo "  machine     $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
    echo "  wine        $(wine --version)"
    echo "  load        $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min averages at the end)"
    echo "  readers     COM1 on a pseudo-terminal, the control pipe, and two virtual USB readers (pcscd $(dpkg-query -W -f='${Version}' pcscd 2>/dev/null))"
    echo "              watched by the service throughout, idle stretches included"
    echo
    tr -d '\r' <"$work/figures.txt"
} >"$work/results.txt"

echo "== Removing the service: velmora_credential_service.exe -unregister"
(cd "$work/install" && wine velmora_credential_service.exe -unregister) | tr -d '\r'
installed=0

# Debian's interpreter, which has Debian's matplotlib whatever python3 comes first on the PATH.
/usr/bin/python3 bench/plot-latencies.py "$work/latency.png" "${compare[@]}" "this run, control pipe=$work/latencies.txt" \
    "this run, USB reader=$work/latencies-usb.txt"

echo
cat "$work/results.txt"
echo "(written to build/bench/results.txt; the latency plot to build/bench/latency.png)"
