#!/usr/bin/env bash
# The main job: builds the Windows deliverables and their Windows Installer package into dist/,
# installs the package silently under Wine, prints -status, and shows one card tap after another
# logging a user on, with stand-ins for the display control application (its control pipe), the
# display's serial card reader (COM1 on a pseudo-terminal) and the logon screen; then uninstalls.
# Exits non-zero as soon as a step fails. Passwords are never printed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. tools/wine-settle.sh

tools/setup.sh
echo "== Building the Windows deliverables"
cmake --preset windows >/dev/null
cmake --build --preset windows --target velmora_credential_service VelmoraCredentialProvider \
    velmora_msi velmora_policy_template quillon_standin logonui_standin test_winscard
bin=build/windows/bin
rm -rf dist && mkdir -p dist
cp "$bin/velmora_credential_service.exe" "$bin/VelmoraCredentialProvider.dll" build/windows/dist/*.msi dist/
cp -r build/windows/dist/policy dist/
package=$(cd dist && echo VelmoraNfcLogon-*.msi)
echo "dist/: $(cd dist && echo *)"

work=$root/build/demo
rm -rf "$work" && mkdir -p "$work"
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine keeps no file's permissions and makes them up from Unix modes, owned by the Wine user, so
# -register and -status would refuse every folder. Their test seam, honoured under Wine only: the
# descriptor judged in place of Wine's, here what a folder made in C:\Program Files carries.
export VELMORA_WINE_FILE_SDDL='O:BAG:SYD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;OICIIOID;GA;;;CO)(A;ID;0x1200a9;;;BU)'
logs=$WINEPREFIX/drive_c/ProgramData/Velmora/CredentialProvider/Logs
pids=()
cleanup() {
    exec 7>&- 8>&- 9>&- 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }
# wait_for FILE PATTERN SECONDS: waits until a line of FILE matches the extended regex PATTERN.
wait_for() {
    local deadline=$((SECONDS + $3))
    until grep -qE -- "$2" "$1" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || fail "no line matching '$2' in $(basename "$1") within $3 s"
        sleep 0.2
    done
}
service_log() { cat "$logs"/*-Service*.log 2>/dev/null | tr -d '\r'; }
wait_for_service_log() {
    local deadline=$((SECONDS + $2))
    until service_log | grep -qE -- "$1"; do
        [ $SECONDS -lt $deadline ] || fail "the service did not log '$1' within $2 s"
        sleep 0.2
    done
}
show() { sed "s/^/    $1 | /"; }
service_process_alive() {
    local pid
    for pid in $(pgrep -f 'velmora_credential_service\.exe'); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
    done
    return 1
}
# Stops the service and waits until its process has ended.
stop_service() {
    wine sc stop velmora_credential_service >/dev/null || fail "the service did not stop"
    local deadline=$((SECONDS + 20))
    while service_process_alive; do
        [ $SECONDS -lt $deadline ] || fail "the service did not end within 20 s of the stop request"
        sleep 0.2
    done
}

step "Preparing a Wine prefix of its own, with COM1 on a pseudo-terminal"
wine wineboot --init >/dev/null 2>&1
wineserver -w
mkfifo "$work/com1.in" "$work/quillon.in"
python3 tools/com1_pty.py "$work/com1" <"$work/com1.in" >"$work/com1.out" &
pids+=($!)
exec 7>"$work/com1.in"
wait_for "$work/com1.out" '^ready' 10
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$work/com1" /f >/dev/null
# Windows always has the list of credential providers; a fresh Wine prefix does not.
wine reg add 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Authentication\Credential Providers' /f >/dev/null
wineserver -k && wineserver -w   # COM1's new device is read at the next start
settle_wine_prefix || fail "the Wine prefix did not settle"

program='C:\Program Files\Velmora\velmora_credential_service.exe'
step "Installing the package silently: msiexec /i dist\\$package /qn"
started=$(date +%s%N)
wine msiexec /i "$(winepath -w "$root/dist/$package")" /qn </dev/null || fail "msiexec /i failed"
echo "    exit code 0 after $((($(date +%s%N) - started) / 1000000)) ms; installed into C:\Program Files\Velmora\:"
ls "$WINEPREFIX/drive_c/Program Files/Velmora" | show files
wine sc query velmora_credential_service | tr -d '\r' | grep -E 'STATE' | show sc
wait_for_service_log 'Opened COM1' 15
service_log | grep -E 'Quoted the binary path|Opened COM1' | show service

step "Checking the installation: velmora_credential_service.exe -status"
(cd "$WINEPREFIX/drive_c/windows" && wine "$program" -status) | tr -d '\r' | show status ||
    fail "-status found a problem"

step "Starting the display control application stand-in and the logon screen stand-in"
wine "$bin/quillon_standin.exe" <"$work/quillon.in" >"$work/quillon.out" 2>"$work/quillon.err" &
pids+=($!)
exec 8>"$work/quillon.in"
wine "$bin/logonui_standin.exe" --scenario logon --serializations 3 --seconds 150 'C:\Program Files\Velmora' \
    >"$work/logonui.out" 2>&1 &
logonui=$!
pids+=($logonui)
wait_for "$work/quillon.out" '.' 20
echo "    The service identified itself to the display application:"
tr -d '\r' <"$work/quillon.out" | head -n 1 | show quillon
wait_for_service_log 'Provider connected' 20
service_log | grep -E 'Connected to Quillon For Windows|Provider connected' | show service
wait_for "$work/logonui.out" 'GetCredentialCount' 20
tr -d '\r' <"$work/logonui.out" | grep -E 'SetUsageScenario|GetCredentialCount|title|info' | head -n 6 | show logonui

step "Writing a card for CORP/alice: velmora_credential_service.exe -generate CORP/alice -"
# The password comes on standard input, so it is on no command line.
payload=$(printf 'Tulip-7-Garden\n' | wine "$program" -generate CORP/alice -)
[ -n "$payload" ] || fail "-generate printed nothing"
echo "    card payload written: ${#payload} characters (a card text is never shown)"

step "Tap 1: the card on the display's NFC reader (control pipe)"
echo "$payload" >&8
wait_for_service_log 'Received NFC text' 15
wait_for_service_log 'Send credentials to provider' 15
service_log | grep -E 'Received NFC text|Card received on|Send credentials to provider' | show service
wait_for "$work/logonui.out" '^logon type=' 20
tr -d '\r' <"$work/logonui.out" | grep -E 'CredentialsChanged|GetCredentialCount|SetSelected|GetSerialization|^logon' |
    show logonui
grep -q 'domain="CORP" user="alice"' "$work/logonui.out" || fail "the logon screen did not get CORP/alice"
if tr -d '\r' <"$work/logonui.out" | grep -q '^GetSerialization hr=0xd0000001'; then
    echo "    GetSerialization's hr=0xd0000001 is Wine's, not a failure of ours: the logon above was packed,"
    echo "    then Wine, which has no \"Negotiate\" package, answered its lookup with 0xC0000001, so no package"
    echo "    and no provider id were filled in. Windows returns hr=0x00000000 response=2 (credential"
    echo "    finished) with the package's number and this provider's class id, and logs the user on."
fi

step "Tap 2: a damaged card on the display's NFC reader: the tile says why nothing happened"
echo "${payload:0:20}" >&8
wait_for "$work/logonui.out" 'label=info text="This card could not be read' 15
service_log | tail -n 3 | show service
tr -d '\r' <"$work/logonui.out" | grep -E 'label=info' | tail -n 1 | show logonui

step "Tap 3: a card for CORP/bob as a line of credential text on COM1"
echo 'line {"u":"CORP/bob","p":"Harbour-3-Lights"}' >&7
wait_for "$work/logonui.out" 'user="bob"' 20
wait_for_service_log 'Card received on COM1' 15
service_log | grep -E 'Card received on COM1|Send credentials to provider' | tail -n 2 | show service
tr -d '\r' <"$work/logonui.out" | grep -E '^logon' | tail -n 1 | show logonui

step "A USB NFC reader beside the PC: a virtual reader on the tests' smart-card stack"
# Wine's own smart-card library is a stub. The tests' winscard.dll (never shipped) forwards to the
# Linux PC/SC daemon with virtual readers and tags; the service loads it from its folder.
mkfifo "$work/usb.in"
/usr/bin/python3 tests/pcsc/reader_standin.py "$work/usb" build/windows/pcsc/winscard.dll \
    "$WINEPREFIX/drive_c/Program Files/Velmora" <"$work/usb.in" >"$work/usb.out" 2>"$work/usb.err" &
usb=$!
pids+=($usb)
exec 9>"$work/usb.in"
wait_for "$work/usb.out" '^ready' 30
wine reg add 'HKCU\Software\Wine\AppDefaults\velmora_credential_service.exe\DllOverrides' /v winscard /d native /f \
    >/dev/null
stop_service
wine sc start velmora_credential_service >/dev/null || fail "the service did not start again"
wait_for_service_log 'USB reader Virtual PCD 00 00 is open' 30
service_log | grep -E 'USB reader Virtual PCD 00 00 is open' | show service

step "Writing a card for CORP/carol onto a blank NTAG215 tag: velmora_credential_service.exe -writecard CORP/carol -"
echo 'put ntag215 blank' >&9
wait_for "$work/usb.out" '^put' 20
printf 'Meadow-5-Lantern\n' | wine "$program" -writecard CORP/carol - 2>&1 | tr -d '\r' | show writecard ||
    fail "-writecard failed"
echo take >&9
wait_for "$work/usb.out" '^taken' 20

step "Tap 4: the written card on the USB reader"
echo 'put ntag215' >&9
wait_for "$work/logonui.out" 'user="carol"' 20
service_log | grep -E 'Card received on USB reader|Send credentials to provider' | tail -n 2 | show service
tr -d '\r' <"$work/logonui.out" | grep -E '^logon' | tail -n 1 | show logonui
wait "$logonui" || true
# The stack ends with its input; the tests' library goes again before the package is removed.
exec 9>&-
wait "$usb" || fail "the USB reader stand-in failed (build/demo/usb.err)"
stop_service
rm "$WINEPREFIX/drive_c/Program Files/Velmora/"{winscard.dll,pcsc-bridge.port}
wine reg delete 'HKCU\Software\Wine\AppDefaults\velmora_credential_service.exe' /f >/dev/null

step "Checking that no log holds a password"
if grep -rlE 'Tulip-7-Garden|Harbour-3-Lights|Meadow-5-Lantern' "$logs" "$work"/*.out "$work"/*.err; then
    fail "a password was written to the files above"
fi
echo "    no password in $(ls "$logs" | wc -l) log files or the stand-ins' output"

step "Uninstalling the package silently: msiexec /x dist\\$package /qn"
# The service was stopped above, until its process ended: Wine's installer, unlike Windows', does
# not wait for the service to stop before it deletes the program.
started=$(date +%s%N)
wine msiexec /x "$(winepath -w "$root/dist/$package")" /qn </dev/null || fail "msiexec /x failed"
echo "    exit code 0 after $((($(date +%s%N) - started) / 1000000)) ms"
if wine sc query velmora_credential_service >/dev/null 2>&1; then
    fail "the service is still installed"
fi
[ ! -e "$WINEPREFIX/drive_c/Program Files/Velmora" ] || fail "C:\Program Files\Velmora is still there"
echo "    the service, the provider's registry entries and C:\Program Files\Velmora are gone"
echo
echo "Demo finished: the cards on the display's reader, on COM1 and on the USB reader logged their users on,"
echo "and the tile told why the damaged one did not."
