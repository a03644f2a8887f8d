#!/usr/bin/env bash
# Tests of the Windows Installer package under Wine, each scenario in a fresh Wine prefix of its
# own (removed again when it passes):
#   install  -status before anything is installed; the package over a machine set up with
#            -register: one service and the very registry entries -register writes; the service
#            runs the installed file with its path quoted; the pipe takes a client; a tap reaches
#            the logon screen stand-in; -status when running and when stopped; uninstall leaves
#            nothing
#   upgrade  a package of a lower version replaced in place; the older one refused afterwards
#   sign     tools/sign.sh with a throw-away certificate: signatures found, the signed program
#            works, the signed package installs
# Usage: package_test.sh <scenario> <work folder> <windows build folder>
set -uo pipefail

scenario=$1
work=$2
build=$(cd "$3" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
. "$source_dir/tools/wine-settle.sh"
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine keeps no file's permissions and makes them up from Unix modes, owned by the Wine user, so
# -register and -status would refuse every folder. Their test seam, honoured under Wine only: the
# descriptor judged in place of Wine's, here what a folder made in C:\Program Files carries.
export VELMORA_WINE_FILE_SDDL='O:BAG:SYD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;OICIIOID;GA;;;CO)(A;ID;0x1200a9;;;BU)'

bin=$build/bin
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
package=$build/dist/VelmoraNfcLogon-$version.msi
install_dir=$WINEPREFIX/drive_c/Program\ Files/Velmora
program='C:\Program Files\Velmora\velmora_credential_service.exe'
class_id='{5B0E6C1A-3F47-4D2B-8E91-A6C4D27F3B85}'
providers_key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Authentication\Credential Providers'
service_key='HKLM\System\CurrentControlSet\Services\velmora_credential_service'
uninstall_key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
event_source_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Velmora NFC logon'
settings_key='HKLM\SOFTWARE\Velmora\CredentialProvider'
policy_key='HKLM\SOFTWARE\Policies\Velmora\CredentialProvider'
logs=$WINEPREFIX/drive_c/ProgramData/Velmora/CredentialProvider/Logs

rm -rf "$work" && mkdir -p "$work"
pids=()
cleanup() {
    wineserver -k 2>/dev/null
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
expect_equal() {
    if [ "$2" != "$3" ]; then
        fail "$1"
        echo "--- expected:"; echo "$3"
        echo "--- actual:"; echo "$2"
    fi
}
expect_line() {
    grep -qF -- "$3" <<<"$2" || { fail "$1: no line with '$3'"; echo "$2"; }
}
elapsed_ms() { echo $((($(date +%s%N) - $1) / 1000000)); }

# A fresh prefix whose own services have settled: Wine may hand a start that is still pending
# to the next service process (Windows never does), so the server is kept up and the service
# counter watched until it stands still.
new_prefix() {
    rm -rf "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1 && wineserver -w || { echo "FAIL: could not create the Wine prefix"; exit 1; }
    settle_wine_prefix || { echo "FAIL: could not keep the Wine server up"; exit 1; }
    # Windows always has the list of credential providers; a fresh Wine prefix does not.
    wine reg add "$providers_key" /f >/dev/null 2>&1
}

# msiexec <arguments...>: sets status; the Linux shell sees Windows' exit codes modulo 256.
msiexec() {
    wine msiexec "$@" </dev/null >/dev/null 2>&1
    status=$?
}
# run_status <program>: sets output and status of <program> -status.
run_status() {
    output=$(cd "$WINEPREFIX/drive_c/windows" && timeout 90 wine "$1" -status | tr -d '\r')
    status=${PIPESTATUS[0]}
}
reg_value() {
    wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n 's/^    .*    REG_[A-Z_]*    \(.*\)$/\1/p'
}
key_exists() { wine reg query "$1" >/dev/null 2>&1; }
service_state() { wine sc query velmora_credential_service 2>/dev/null | tr -d '\r' | sed -n 's/^ *STATE *: *//p'; }
# The product codes of Add/Remove Programs entries that carry our name.
product_codes() {
    local key
    for key in $(wine reg query "$uninstall_key" 2>/dev/null | tr -d '\r' | grep '^HKEY_.*\\Uninstall\\' | sed 's/.*\\//'); do
        [ "$(reg_value "$uninstall_key\\$key" DisplayName)" = "Velmora NFC logon" ] && echo "$key"
    done
}
# Those entries as "<version> <publisher>".
product_entries() {
    local key
    for key in $(product_codes); do
        echo "$(reg_value "$uninstall_key\\$key" DisplayVersion) $(reg_value "$uninstall_key\\$key" Publisher)"
    done
}
# The registry entries the provider needs and the event source, exported to <folder>/1.reg .. 4.reg.
export_entries() {
    mkdir -p "$1"
    wine reg export "$providers_key\\$class_id" 'C:\e1.reg' /y >/dev/null 2>&1
    wine reg export "HKCR\\CLSID\\$class_id" 'C:\e2.reg' /y >/dev/null 2>&1
    wine reg export "HKCR\\CLSID\\$class_id\\InprocServer32" 'C:\e3.reg' /y >/dev/null 2>&1
    wine reg export "$event_source_key" 'C:\e4.reg' /y >/dev/null 2>&1
    for n in 1 2 3 4; do
        mv "$WINEPREFIX/drive_c/e$n.reg" "$1/$n.reg" 2>/dev/null || fail "registry entry $n could not be exported"
    done
}
# wait_until <seconds> <command...>: polls every 0.2 s.
wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}
# Windows Installer waits for a service to stop (the Wait column of the package's ServiceControl
# table) before it deletes or replaces the service and its program; Wine's installer only asks it
# to stop. A service process of this prefix still ending then holds its program and its entry, so
# the scenarios stop it first wherever the package would replace it, as Windows Installer would.
service_process_alive() {
    local pid
    for pid in $(pgrep -f 'velmora_credential_service\.exe'); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
    done
    return 1
}
service_process_gone() { ! service_process_alive; }
stop_service() {
    wine sc stop velmora_credential_service >/dev/null 2>&1
    wait_until 20 service_process_gone || fail "the service process did not end after a stop request"
}
image_path_quoted() { [ "$(reg_value "$service_key" ImagePath)" = "\"$program\"" ]; }
service_running() { [ "$(service_state)" = '4  RUNNING' ]; }
service_process() { sed -n 's/^ok   service is running (process \([0-9]*\))$/\1/p' <<<"$output"; }

check_nothing_left() {
    key_exists "$service_key" && fail "service left behind ($1)"
    [ -z "$(service_state)" ] || fail "service still known to the service control manager ($1)"
    key_exists "$providers_key\\$class_id" && fail "credential provider entry left behind ($1)"
    key_exists "HKCR\\CLSID\\$class_id" && fail "class registration left behind ($1)"
    key_exists "$event_source_key" && fail "event source left behind ($1)"
    key_exists "$providers_key" || fail "the list of credential providers itself was removed ($1)"
    [ -z "$(product_entries)" ] || fail "product entry left in Add/Remove Programs ($1)"
    [ -e "$install_dir" ] && { fail "install folder left behind ($1)"; ls -la "$install_dir"; }
}

case $scenario in
install)
    # What Wine cannot show: the stop and removal on install and uninstall, the start on install
    # (events 1+2+8+32+128) and the wait for each, as the package tells Windows Installer.
    expect_equal "the package's service control" \
        "$(msiinfo export "$package" ServiceControl | tail -n +4 | tr -d '\r')" \
        "$(printf 'ServiceControl\tvelmora_credential_service\t171\t\t1\tServiceProgram')"
    # Nor can it show the service's error control with the vital flag (0x8000 | normal), the
    # recovery actions (restart after 5, 10, 30 s, reset after a day) and the failure-actions
    # flag, applied on install and repair by MsiConfigureServices, which Wine's service control
    # manager would not keep; nor the removal of the local settings' key on uninstall (its
    # effect is checked below), skipped when an upgrade removes the older product.
    expect_equal "the package's service row" \
        "$(msiinfo export "$package" ServiceInstall | tail -n +4 | cut -f 2,6 | tr -d '\r')" \
        "$(printf 'velmora_credential_service\t32769')"
    expect_equal "the package's recovery actions" \
        "$(msiinfo export "$package" MsiServiceConfigFailureActions | tail -n +4 | tr -d '\r')" \
        "$(printf 'ServiceRecovery\tvelmora_credential_service\t5\t86400\t\t\t1[~]1[~]1\t5000[~]10000[~]30000\tServiceProgram')"
    expect_equal "the package's failure-actions flag" \
        "$(msiinfo export "$package" MsiServiceConfig | tail -n +4 | tr -d '\r')" \
        "$(printf 'ServiceRecoveryOnError\tvelmora_credential_service\t5\t4\t1\tServiceProgram')"
    expect_equal "the package's removal of the local settings" \
        "$(msiinfo export "$package" Registry | tr -d '\r' | grep '^RemoveLocalSettings')" \
        "$(printf 'RemoveLocalSettings\t2\tSOFTWARE\\Velmora\\CredentialProvider\t-\t\tServiceProgram')"
    expect_equal "the package's service configuration and registry removal steps" \
        "$(msiinfo export "$package" InstallExecuteSequence | tr -d '\r' | grep -E '^(MsiConfigureServices|RemoveRegistryValues)' | sort)" \
        "$(printf 'MsiConfigureServices\tVersionNT>=600\t5850\nRemoveRegistryValues\tNOT UPGRADINGPRODUCTCODE\t2600')"

    new_prefix
    run_status "$bin/velmora_credential_service.exe"
    expect_equal "-status exit code with nothing installed" "$status" 1
    expect_line "-status with nothing installed" "$output" "FAIL service velmora_credential_service is not installed"
    expect_line "-status with nothing installed" "$output" "FAIL provider $class_id is not listed under"
    expect_line "-status with nothing installed" "$output" "FAIL provider class $class_id is not registered"
    expect_line "-status with nothing installed" "$output" 'FAIL service pipe \\.\pipe\VelmoraCredentialService does not exist'

    # What -register writes for a program in the package's folder, for comparison.
    mkdir -p "$install_dir"
    cp "$bin/velmora_credential_service.exe" "$bin/VelmoraCredentialProvider.dll" "$install_dir/"
    wine "$program" -register >/dev/null 2>&1
    export_entries "$work/register"
    wine "$program" -unregister >/dev/null 2>&1
    rm -rf "$install_dir"

    # A machine set up by hand with -register from another folder gets the package.
    manual_dir=$WINEPREFIX/drive_c/Tools/Velmora
    mkdir -p "$manual_dir"
    cp "$bin/velmora_credential_service.exe" "$bin/VelmoraCredentialProvider.dll" "$manual_dir/"
    wine 'C:\Tools\Velmora\velmora_credential_service.exe' -register >/dev/null 2>&1
    service_running || fail "-register from C:\\Tools\\Velmora did not start the service"
    stop_service

    started=$(date +%s%N)
    msiexec /i "$(winepath -w "$package")" /qn
    install_ms=$(elapsed_ms "$started")
    expect_equal "msiexec /i exit code" "$status" 0
    echo "installed in $install_ms ms ($(stat -c %s "$package") bytes)"
    cmp -s "$install_dir/velmora_credential_service.exe" "$bin/velmora_credential_service.exe" ||
        fail "the installed program is not the built one"
    export_entries "$work/package"
    for n in 1 2 3 4; do
        cmp "$work/register/$n.reg" "$work/package/$n.reg" || fail "registry entry $n differs from what -register writes"
    done
    services=$(wine reg query 'HKLM\System\CurrentControlSet\Services' /s 2>/dev/null | tr -d '\r' |
        grep -c 'DisplayName    REG_SZ    Velmora Credential Provider$')
    expect_equal "services with our display name after installing over -register" "$services" 1
    expect_equal "product entries" "$(product_entries)" "$version Velmora"
    # Add/Remove Programs shows the icon that Windows Installer keeps for the product.
    cmp -s "$WINEPREFIX/drive_c/windows/Installer/$(product_codes)/VelmoraIcon.ico" "$build/service/app.ico" ||
        fail "the product's icon is not the application icon"
    wait_until 10 image_path_quoted || fail "service path not quoted: $(reg_value "$service_key" ImagePath)"
    # The line follows the change: the path can be seen quoted a moment before it is written.
    path_quoting_logged() { grep -hq 'Quoted the binary path of velmora_credential_service' "$logs"/*-Service*.log; }
    wait_until 10 path_quoting_logged || fail "the service did not log quoting its path"
    expect_equal "service account" "$(reg_value "$service_key" ObjectName)" LocalSystem
    expect_equal "service start" "$(reg_value "$service_key" Start)" 0x2
    expect_equal "service display name" "$(reg_value "$service_key" DisplayName)" "Velmora Credential Provider"
    expect_equal "service description" "$(reg_value "$service_key" Description)" \
        "Background service for Velmora Credential Provider"

    run_status "$program"
    expect_equal "-status exit code when installed and running" "$status" 0
    [ "$status" -eq 0 ] || echo "$output"
    expect_line "-status when running" "$output" "ok   service path is quoted and the program exists: \"$program\""
    expect_line "-status when running" "$output" \
        'ok   provider library C:\Program Files\Velmora\VelmoraCredentialProvider.dll exists, beside this program'
    pid=$(service_process)
    expect_line "-status when running" "$output" "ok   service pipe is served by the service (process $pid)"
    expect_line "-status when running" "$output" \
        'ok   install folder C:\Program Files\Velmora may be changed only by LocalSystem, Administrators and TrustedInstaller'
    # The descriptors as Wine makes them up (owned by the Wine user) fail it.
    VELMORA_WINE_FILE_SDDL='' run_status "$program"
    expect_equal "-status exit code with the folder as Wine describes it" "$status" 1
    expect_line "-status with the folder as Wine describes it" "$output" \
        'FAIL install folder C:\Program Files\Velmora: C:\Program Files\Velmora may be changed by the owner S-1-5-21-0-0-0-1000, not only by LocalSystem, Administrators and TrustedInstaller: uninstall, then'

    probe=$(timeout 60 wine "$bin/service_pipe_probe.exe" --timeout 2 | tr -d '\r')
    # A client is told at once whether a card reader is open; which, here, depends on whether the
    # host has a first serial port for Wine's COM1.
    expect_equal "a client on the service pipe" "$(grep -v '^reader state: ' <<<"$probe")" \
        "$(printf '%s\n' connected timeout)"
    expect_equal "reader states told to a new client" "$(grep -cxE 'reader state: (open|none)' <<<"$probe")" 1

    # A tap from the display application stand-in reaches the logon screen stand-in, which loads
    # the installed provider library.
    payload=$(wine "$program" -generate CORP/alice 'Package-Secret-7' | tr -d '\r')
    # The pipe probe above connected too: only a connection after it is the stand-in's. A card
    # tapped before that would wait at most ten seconds for it, which a loaded machine can miss.
    connections_before=$(cat "$logs"/*-Service*.log | grep -c 'Provider connected')
    wine "$bin/logonui_standin.exe" --scenario logon --serializations 1 --seconds 60 'C:\Program Files\Velmora' \
        >"$work/logonui.out" 2>&1 &
    pids+=($!)
    logonui=$!
    provider_connected() { [ "$(cat "$logs"/*-Service*.log | grep -c 'Provider connected')" -gt "$connections_before" ]; }
    wait_until 30 provider_connected || fail "the logon screen stand-in's provider did not connect"
    timeout 60 wine "$bin/quillon_standin.exe" "$payload" </dev/null >/dev/null 2>&1
    wait "$logonui"
    logon=$(tr -d '\r' <"$work/logonui.out" | grep '^logon ')
    expect_line "the logon screen stand-in" "$logon" 'domain="CORP" user="alice"'

    # Stopped: -status names the service.
    stop_service
    run_status "$program"
    expect_equal "-status exit code when stopped" "$status" 1
    expect_line "-status when stopped" "$output" "FAIL service velmora_credential_service is stopped, not running"

    # -register would take the installation over while the package stays listed: refused with the
    # way out, and nothing changes; -force takes it over, here from the package's own folder.
    entries_before=$(export_entries "$work/before-register"; cat "$work/before-register"/*.reg | md5sum)
    wine "$program" -register >"$work/register.out" 2>"$work/register.err"
    expect_equal "-register over the package: exit code" "$?" 1
    grep -q 'Refusing to install: this machine has Velmora NFC logon from its installation package. Uninstall the package first' \
        "$work/register.out" "$work/register.err" || fail "-register over the package did not say why: $(cat "$work/register.out" "$work/register.err")"
    expect_equal "the entries after a refused -register" \
        "$(export_entries "$work/after-register"; cat "$work/after-register"/*.reg | md5sum)" "$entries_before"
    service_running && fail "a refused -register started the service"
    wine "$program" -register -force >/dev/null 2>&1
    expect_equal "-register -force over the package: exit code" "$?" 0
    service_running || fail "-register -force did not start the service"
    stop_service

    # The card key and the local settings leave with the product; Group Policy's key stays.
    wine reg add "$settings_key" /v CardKey /t REG_BINARY /d "$(printf '%064d' 7)" /f >/dev/null 2>&1
    wine reg add "$settings_key" /v SerialPort /d COM3 /f >/dev/null 2>&1
    wine reg add "$policy_key" /v SerialPort /d COM4 /f >/dev/null 2>&1
    started=$(date +%s%N)
    msiexec /x "$(winepath -w "$package")" /qn
    echo "uninstalled in $(elapsed_ms "$started") ms"
    expect_equal "msiexec /x exit code" "$status" 0
    check_nothing_left "uninstall"
    key_exists "$settings_key" && fail "the uninstall left the card key and the local settings"
    expect_equal "Group Policy's value after the uninstall" "$(reg_value "$policy_key" SerialPort)" COM4
    grep -rl 'Package-Secret-7' "$logs" "$work"/*.out && fail "a password was written to the files above"
    ;;

upgrade)
    # The older package: the same binaries, the program marked so that its file differs.
    mkdir -p "$work/old"
    cp "$bin/velmora_credential_service.exe" "$bin/VelmoraCredentialProvider.dll" "$work/old/"
    printf 'older build' >>"$work/old/velmora_credential_service.exe"
    bash "$source_dir/installer/build-msi.sh" 0.9.0 "$work/old" "$build/service/app.ico" "$work/old.msi" ||
        fail "the older package could not be built"
    new_prefix
    cp "$work/old.msi" "$WINEPREFIX/drive_c/old.msi"

    # The removal an upgrade makes keeps the card key and the local settings: Windows Installer
    # removes the older product with UPGRADINGPRODUCTCODE set. Wine's installer leaves it unset
    # (it passes REMOVE=ALL alone), so that removal is made here as Windows makes it.
    msiexec /i 'C:\old.msi' /qn
    wine reg add "$settings_key" /v SerialPort /d COM3 /f >/dev/null 2>&1
    stop_service
    msiexec /x 'C:\old.msi' /qn UPGRADINGPRODUCTCODE='{7C3E2A91-5D0B-4F6E-9A48-2B1D6E0F3C57}'
    expect_equal "removing 0.9.0 as an upgrade does" "$status" 0
    expect_equal "the local setting after a removal for an upgrade" "$(reg_value "$settings_key" SerialPort)" COM3
    [ -z "$(product_entries)" ] || fail "the removal for an upgrade left the product entry"

    msiexec /i 'C:\old.msi' /qn
    expect_equal "installing 0.9.0" "$status" 0
    expect_equal "product entries after 0.9.0" "$(product_entries)" "0.9.0 Velmora"
    run_status "$program"
    old_pid=$(service_process)
    [ -n "$old_pid" ] || { fail "0.9.0's service is not running"; echo "$output"; }
    stop_service

    msiexec /i "$(winepath -w "$package")" /qn
    expect_equal "upgrading to $version" "$status" 0
    expect_equal "product entries after the upgrade" "$(product_entries)" "$version Velmora"
    wine reg add "$settings_key" /v CardKey /t REG_BINARY /d "$(printf '%064d' 7)" /f >/dev/null 2>&1
    cmp -s "$install_dir/velmora_credential_service.exe" "$bin/velmora_credential_service.exe" ||
        fail "the installed program is not the new one"
    wait_until 10 image_path_quoted || fail "service path not quoted after the upgrade"
    run_status "$program"
    expect_equal "-status exit code after the upgrade" "$status" 0
    [ "$status" -eq 0 ] || echo "$output"
    new_pid=$(service_process)
    [ -n "$new_pid" ] && [ "$new_pid" != "$old_pid" ] ||
        fail "the service was not restarted on the new program (process $old_pid, then $new_pid)"

    # Windows Installer's code for a failed install is 1603; the shell sees 1603 mod 256.
    msiexec /i 'C:\old.msi' /qn
    expect_equal "installing 0.9.0 over $version is refused" "$status" $((1603 % 256))
    expect_equal "product entries after the refused downgrade" "$(product_entries)" "$version Velmora"
    msiinfo export "$work/old.msi" LaunchCondition | grep -q 'A newer version of Velmora NFC logon is already installed' ||
        fail "the package has no message for a refused downgrade"
    cmp -s "$install_dir/velmora_credential_service.exe" "$bin/velmora_credential_service.exe" ||
        fail "the refused downgrade changed the installed program"

    # Uninstalled while running, as an administrator would. Wine's installer asks the service to
    # stop but does not wait, so it cannot delete the program still in use; everything else goes
    # once the service process has ended.
    msiexec /x "$(winepath -w "$package")" /qn
    expect_equal "msiexec /x exit code" "$status" 0
    wait_until 20 service_process_gone || fail "the service process did not end after the uninstall"
    if [ -e "$install_dir/velmora_credential_service.exe" ]; then
        echo "note: Wine's installer left the program it could not delete while the service was stopping"
        rm -rf "$install_dir"
    fi
    check_nothing_left "uninstall while running"
    key_exists "$settings_key" && fail "the uninstall left the card key and the local settings"
    ;;

sign)
    # A throw-away self-signed code-signing certificate, its password in a file.
    mkdir -p "$work/cert"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/cert/key.pem" -out "$work/cert/cert.pem" -days 1 \
        -subj "/CN=Velmora Test Signing" -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1
    head -c 18 /dev/urandom | base64 >"$work/cert/password"
    openssl pkcs12 -export -inkey "$work/cert/key.pem" -in "$work/cert/cert.pem" -out "$work/cert/signing.p12" \
        -passout "file:$work/cert/password" || fail "could not make the PKCS#12 file"
    "$source_dir/tools/sign.sh" --pkcs12 "$work/cert/signing.p12" --password-file "$work/cert/password" \
        --build-dir "$build" --out "$work/signed" >/dev/null || fail "tools/sign.sh failed"
    for file in policy/VelmoraNfcLogon.admx policy/en-US/VelmoraNfcLogon.adml; do
        cmp -s "$source_dir/$file" "$work/signed/$file" || fail "the Group Policy template's $file is not beside the signed package"
    done
    signed_package=$work/signed/VelmoraNfcLogon-$version.msi
    for file in velmora_credential_service.exe VelmoraCredentialProvider.dll "VelmoraNfcLogon-$version.msi"; do
        # Signed by the throw-away certificate: trusted as its own authority it verifies; as it is,
        # the chain is untrusted.
        osslsigncode verify -CAfile "$work/cert/cert.pem" -in "$work/signed/$file" >"$work/verify.txt" 2>&1 ||
            { fail "no valid signature on $file"; cat "$work/verify.txt"; }
        grep -q 'Subject: /CN=Velmora Test Signing' "$work/verify.txt" || fail "$file is not signed by the test certificate"
        osslsigncode verify -in "$work/signed/$file" >"$work/verify.txt" 2>&1 && fail "$file verified without its authority"
        grep -q 'self-signed certificate' "$work/verify.txt" || fail "$file: the untrusted chain was not the reason"
    done
    # A changed byte breaks the signature: the byte is inverted, since any fixed value may be the
    # one already there.
    cp "$work/signed/velmora_credential_service.exe" "$work/tampered.exe"
    python3 -c 'import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(4096); b = f.read(1); f.seek(4096); f.write(bytes([b[0] ^ 0xFF]))' "$work/tampered.exe"
    cmp -s "$work/signed/velmora_credential_service.exe" "$work/tampered.exe" && fail "the program was not changed"
    osslsigncode verify -CAfile "$work/cert/cert.pem" -in "$work/tampered.exe" >/dev/null 2>&1 &&
        fail "a changed program still verified"
    # The package holds the signed binaries.
    msiextract -C "$work/extracted" "$signed_package" >/dev/null 2>&1
    cmp -s "$(find "$work/extracted" -name velmora_credential_service.exe)" "$work/signed/velmora_credential_service.exe" ||
        fail "the package does not hold the signed program"

    new_prefix
    signed_card=$(wine "$work/signed/velmora_credential_service.exe" -generate CORP/alice 'Signed-Secret-3' | tr -d '\r')
    card=$(wine "$bin/velmora_credential_service.exe" -generate CORP/alice 'Signed-Secret-3' | tr -d '\r')
    [ -n "$card" ] && [ "$signed_card" = "$card" ] || fail "the signed program's card differs from the unsigned one's"
    msiexec /i "$(winepath -w "$signed_package")" /qn
    expect_equal "installing the signed package" "$status" 0
    cmp -s "$install_dir/velmora_credential_service.exe" "$work/signed/velmora_credential_service.exe" ||
        fail "the installed program is not the signed one"
    wait_until 10 image_path_quoted || fail "service path not quoted"
    run_status "$program"
    expect_equal "-status exit code after installing the signed package" "$status" 0
    [ "$status" -eq 0 ] || echo "$output"
    ;;

*)
    fail "unknown scenario $scenario"
    ;;
esac

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed; the prefix is kept in $WINEPREFIX"
    exit 1
fi
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
rm -rf "$work"
echo "scenario $scenario passed"
