#!/usr/bin/env bash
# System tests of velmora_credential_service's installation under Wine. Each scenario runs in a
# fresh Wine prefix of its own with the program installed under "C:\Program Files\Velmora\".
# Usage: service_install_test.sh <scenario> <prefix folder> <service exe> <stuck service exe>
#        <display stand-in exe> <service pipe probe exe> <service exe with a part that cannot start>
set -uo pipefail
. "$(dirname "$0")/../../tools/wine-settle.sh"

scenario=$1
export WINEPREFIX=$2
service_exe=$3
stuck_exe=$4
standin_exe=$5
probe_exe=$6
failing_exe=$7
export WINEDEBUG=-all
# Wine reads Unix file names in the locale's encoding; a folder name beyond ASCII needs UTF-8.
export LANG=C.UTF-8
unset LC_ALL
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine keeps no file's permissions and makes them up from Unix modes, owned by the Wine user:
# -register would refuse every folder. Its test seam, honoured under Wine only: the descriptor
# judged in place of Wine's, here what a folder made in C:\Program Files carries.
program_files_sddl='O:BAG:SYD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;OICIIOID;GA;;;CO)(A;ID;0x1200a9;;;BU)'
export VELMORA_WINE_FILE_SDDL=$program_files_sddl

trap 'wineserver -k 2>/dev/null' EXIT
rm -rf "$WINEPREFIX"
wineboot --init >/dev/null 2>&1 && wineserver -w || { echo "FAIL: could not create the Wine prefix"; exit 1; }

install_dir="$WINEPREFIX/drive_c/Program Files/Velmora"
program='C:\Program Files\Velmora\velmora_credential_service.exe'
logs="$WINEPREFIX/drive_c/ProgramData/Velmora/CredentialProvider/Logs"
class_id='{5B0E6C1A-3F47-4D2B-8E91-A6C4D27F3B85}'
providers_key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Authentication\Credential Providers'
service_key='HKLM\System\CurrentControlSet\Services\velmora_credential_service'
mkdir -p "$install_dir"
cp "$service_exe" "$install_dir/"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# expect_equal <what> <actual> <expected>
expect_equal() {
    if [ "$2" != "$3" ]; then
        fail "$1"
        echo "--- expected:"; echo "$3"
        echo "--- actual:"; echo "$2"
    fi
}
lines() { printf '%s\n' "$@"; }

# Runs the installed program from C:\windows, so nothing can come from the current directory.
# Sets output and errors (standard output and error without carriage returns) and status; a hang
# ends after 90 s.
run_program() {
    output=$(cd "$WINEPREFIX/drive_c/windows" && timeout 90 wine "$program" "$@" 2>"$WINEPREFIX/errors.txt" | tr -d '\r')
    status=${PIPESTATUS[0]}
    errors=$(tr -d '\r' <"$WINEPREFIX/errors.txt")
}
usage='Usage: velmora_credential_service.exe [-register [-force] | -unregister | -status | -version | -generate DOMAIN/user password | -generate DOMAIN/user - | -newkey | -setkey KEY | -removekey | -legacycards on|off | -generate-v2 KEY DOMAIN/user password | -writecard [-v2 KEY] DOMAIN/user password | -writecards [-v2 KEY] -]'
event_source_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Velmora NFC logon'
settings_key='HKLM\SOFTWARE\Velmora\CredentialProvider'
policy_key='HKLM\SOFTWARE\Policies\Velmora\CredentialProvider'
# What -register says about the recovery actions under Wine, which knows no failure-actions flag.
recovery_lines=$(printf '%s\n' '[I] Set recovery actions: restart after 5 s, 10 s, 30 s' \
    '[I] The service control manager does not know the failure-actions flag: recovery follows crashes only')
# The recovery actions cannot be read back here: Wine's service control manager accepts them
# and keeps none (service_recovery_test shows what is handed over); -register says it set them.
# The type and data of one value ("/ve" for the default value, or "/v <name>"), e.g. "REG_SZ text".
reg_value() {
    local key=$1
    shift
    # Wine's reg prints names beyond ASCII in the console code page: bytes, not UTF-8.
    wine reg query "$key" "$@" 2>/dev/null | tr -d '\r' | LC_ALL=C sed -n 's/^    .*    \(REG_[A-Z_]*\)    \(.*\)$/\1 \2/p'
}
key_exists() { wine reg query "$1" >/dev/null 2>&1; }
service_state() { wine sc query velmora_credential_service 2>/dev/null | tr -d '\r' | sed -n 's/^ *STATE *: *//p'; }

check_registered() {
    expect_equal "credential provider entry ($1)" \
        "$(wine reg query "$providers_key\\$class_id" /s | tr -d '\r')" \
        "$(lines '' "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers\\$class_id" \
            '    (Default)    REG_SZ    Velmora Credential Provider')"
    expect_equal "class registration ($1)" \
        "$(wine reg query "HKCR\\CLSID\\$class_id" /s | tr -d '\r')" \
        "$(lines '' "HKEY_CLASSES_ROOT\\CLSID\\$class_id" \
            '    (Default)    REG_SZ    Velmora Credential Provider' '' \
            "HKEY_CLASSES_ROOT\\CLSID\\$class_id\\InprocServer32" \
            '    (Default)    REG_SZ    C:\Program Files\Velmora\VelmoraCredentialProvider.dll' \
            '    ThreadingModel    REG_SZ    Apartment')"
    expect_equal "service binary path, quoted ($1)" "$(reg_value "$service_key" /v ImagePath)" \
        'REG_SZ "C:\Program Files\Velmora\velmora_credential_service.exe"'
    expect_equal "service starts automatically ($1)" "$(reg_value "$service_key" /v Start)" 'REG_DWORD 0x2'
    expect_equal "service runs in its own process ($1)" "$(reg_value "$service_key" /v Type)" 'REG_DWORD 0x10'
    expect_equal "service account ($1)" "$(reg_value "$service_key" /v ObjectName)" 'REG_SZ LocalSystem'
    expect_equal "service display name ($1)" "$(reg_value "$service_key" /v DisplayName)" \
        'REG_SZ Velmora Credential Provider'
    expect_equal "service description ($1)" "$(reg_value "$service_key" /v Description)" \
        'REG_SZ Background service for Velmora Credential Provider'
    expect_equal "service state ($1)" "$(service_state)" '4  RUNNING'
    expect_equal "event source ($1)" \
        "$(wine reg query "$event_source_key" /s | tr -d '\r')" \
        "$(lines '' 'HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\EventLog\Application\Velmora NFC logon' \
            '    EventMessageFile    REG_SZ    C:\Program Files\Velmora\velmora_credential_service.exe' \
            '    TypesSupported    REG_DWORD    0x7')"
}

check_unregistered() {
    key_exists "$providers_key\\$class_id" && fail "credential provider entry left behind ($1)"
    key_exists "HKCR\\CLSID\\$class_id" && fail "class registration left behind ($1)"
    key_exists "$service_key" && fail "service left behind ($1)"
    key_exists "$event_source_key" && fail "event source left behind ($1)"
    [ -z "$(service_state)" ] || fail "service still known to the service control manager ($1)"
}

case $scenario in
register)
    wine reg add "$providers_key" /f >/dev/null 2>&1

    run_program -register
    expect_equal "first -register exit code" "$status" 0
    expect_equal "first -register errors" "$errors" ''
    expect_equal "first -register output" "$output" "$(lines '[I] Did not find velmora_credential_service' \
        '[I] Registered velmora_credential_service' "$recovery_lines" \
        '[I] Starting service' '[I] Service is starting')"
    check_registered "first -register"
    # The service gives its log folders the protected permissions where they lack them. Wine
    # keeps none and makes up open ones from Unix modes, so here it does so at every start.
    service_log=$(grep -l 'Service version' "$logs"/* | head -n 1)
    expect_equal "log folders protected by the service" \
        "$(grep -o '\[.\] Log folder .*' "$service_log" | tr -d '\r')" \
        "$(lines '[I] Log folder C:\ProgramData\Velmora was open to others: now only LocalSystem and Administrators may use it' \
            '[I] Log folder C:\ProgramData\Velmora\CredentialProvider was open to others: now only LocalSystem and Administrators may use it' \
            '[I] Log folder C:\ProgramData\Velmora\CredentialProvider\Logs was open to others: now only LocalSystem and Administrators may use it')"
    probe=$(timeout 60 wine "$probe_exe" --timeout 2 | tr -d '\r')
    # A client is told at once whether a card reader is open; which, here, depends on whether the
    # host has a first serial port for Wine's COM1.
    expect_equal "a client on the service pipe" "$(grep -v '^reader state: ' <<<"$probe")" "$(lines connected timeout)"
    expect_equal "reader states told to a new client" "$(grep -cxE 'reader state: (open|none)' <<<"$probe")" 1

    run_program -register
    reinstall=$(lines '[I] Stopping service' '[I] Service is stopped' \
        '[I] Unregistered velmora_credential_service' '[I] Registered velmora_credential_service' \
        "$recovery_lines" '[I] Starting service' '[I] Service is starting')
    expect_equal "second -register exit code" "$status" 0
    expect_equal "second -register output" "$output" "$reinstall"
    check_registered "second -register"
    reinstall_log=$(grep -l 'Stopping service' "$logs"/* | head -n 1)
    expect_equal "second -register log file" "$(sed 's/^[^[]*\[/[/' "$reinstall_log" | tr -d '\r')" "$reinstall"

    # A stop request is noticed within one 100 ms tick.
    started=$(date +%s%N)
    wine sc stop velmora_credential_service >/dev/null 2>&1
    # The state seen last is the one checked: a second query under a loaded machine once came
    # back empty although the loop had just seen the service stopped.
    state=""
    for _ in $(seq 50); do
        state=$(service_state)
        [ "$state" = '1  STOPPED' ] && break
        sleep 0.05
    done
    stopped_ms=$((($(date +%s%N) - started) / 1000000))
    expect_equal "service state after a stop request" "$state" '1  STOPPED'
    [ "$stopped_ms" -le 1500 ] || fail "the service took $stopped_ms ms to stop"
    echo "stopped ${stopped_ms} ms after the stop request"

    # A stopped service is deleted without a stop request. The machine's own settings and the
    # card key go with it; Group Policy's key is the domain's and stays.
    wine reg add "$settings_key" /v CardKey /t REG_BINARY /d "$(printf '%064d' 7)" /f >/dev/null 2>&1
    wine reg add "$settings_key" /v SerialPort /d COM3 /f >/dev/null 2>&1
    wine reg add "$policy_key" /v SerialPort /d COM4 /f >/dev/null 2>&1
    run_program -unregister
    expect_equal "-unregister exit code" "$status" 0
    expect_equal "-unregister output" "$output" \
        "$(lines '[I] Service is stopped' '[I] Unregistered velmora_credential_service')"
    check_unregistered "-unregister"
    key_exists "$providers_key" || fail "-unregister removed the credential providers key itself"
    key_exists "$settings_key" && fail "-unregister left the card key and the local settings"
    expect_equal "Group Policy's value after -unregister" "$(reg_value "$policy_key" /v SerialPort)" 'REG_SZ COM4'


    # A folder name beyond ASCII reaches the provider's path just as it is in the program's own;
    # the installation it replaces, in another folder, is named first.
    run_program -register
    other_dir="$WINEPREFIX/drive_c/Program Files/Velmorä"
    mkdir -p "$other_dir" && cp "$service_exe" "$other_dir/"
    other_output=$(cd "$other_dir" && timeout 90 wine ./velmora_credential_service.exe -register | tr -d '\r')
    expect_equal "-register over an installation in another folder" "$(head -n 1 <<<"$other_output")" \
        '[I] Replacing the installation at C:\Program Files\Velmora'
    expect_equal "lines of -register over an installation in another folder" "$(tail -n +2 <<<"$other_output")" \
        "$reinstall"
    image_path=$(reg_value "$service_key" /v ImagePath)
    folder=${image_path#REG_SZ \"}
    folder=${folder%\\velmora_credential_service.exe\"}
    LC_ALL=C grep -q '[^ -~]' <<<"$folder" || fail "the program's folder has no letter beyond ASCII: $folder"
    expect_equal "provider path in a folder beyond ASCII" \
        "$(reg_value "HKCR\\CLSID\\$class_id\\InprocServer32" /ve)" "REG_SZ $folder\\VelmoraCredentialProvider.dll"
    ;;

clean)
    # A service program run by hand while one of Wine's own services is still starting can be
    # handed that start, so they settle first.
    settle_wine_prefix || fail "the Wine prefix did not settle"
    run_program
    expect_equal "exit code when run by hand" "$status" 255
    expect_equal "output when run by hand" "$output" '[E] Failed to run service'
    grep -q '\[E\] Failed to run service' "$logs"/* || fail "'Failed to run service' is not in the log file"

    run_program -unregister
    expect_equal "-unregister exit code on a clean machine" "$status" 0
    expect_equal "-unregister output on a clean machine" "$output" '[I] Did not find velmora_credential_service'

    # Refused command lines: the usage on standard error, exit code 2, nothing done, no log.
    log_count=$(ls "$logs" | wc -l)
    run_program -Register
    expect_equal "exit code of an option in the wrong case" "$status" 2
    expect_equal "output of an option in the wrong case" "$output" ''
    expect_equal "errors of an option in the wrong case" "$errors" \
        "$(lines 'Options are written in lower case: -register' "$usage")"
    run_program -register /quiet
    expect_equal "exit code of -register with a value" "$status" 2
    expect_equal "errors of -register with a value" "$errors" "$(lines '-register takes no values but -force' "$usage")"
    run_program -remove
    expect_equal "exit code of an unknown option" "$status" 2
    expect_equal "errors of an unknown option" "$errors" "$(lines 'Unknown option' "$usage")"
    expect_equal "log files after refused command lines" "$(ls "$logs" | wc -l)" "$log_count"
    check_unregistered "refused command lines"

    # A folder others may change is refused before anything is written, with what to do (on
    # standard error, as every error of the program's options): as
    # Wine makes the descriptor up (owned by the Wine user), and as a folder made under C:\ has it.
    wine reg add "$providers_key" /f >/dev/null 2>&1
    remedy='copy velmora_credential_service.exe and VelmoraCredentialProvider.dll into a folder under C:\Program Files and run -register there, or install the package'
    folder='C:\Program Files\Velmora'
    VELMORA_WINE_FILE_SDDL='' run_program -register
    expect_equal "-register exit code in a folder as Wine describes it" "$status" 1
    expect_equal "-register output in a folder as Wine describes it" "$output" ''
    expect_equal "-register errors in a folder as Wine describes it" "$errors" \
        "[E] Refusing to install from $folder: $folder may be changed by the owner S-1-5-21-0-0-0-1000, not only by LocalSystem, Administrators and TrustedInstaller: $remedy"
    VELMORA_WINE_FILE_SDDL='O:BAG:SYD:AI(A;ID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)(A;ID;0x1301bf;;;AU)' \
        run_program -register
    expect_equal "-register exit code in a folder made under C:\\" "$status" 1
    expect_equal "-register output in a folder made under C:\\" "$output" ''
    expect_equal "-register errors in a folder made under C:\\" "$errors" \
        "[E] Refusing to install from $folder: $folder may be changed by Authenticated Users, not only by LocalSystem, Administrators and TrustedInstaller: $remedy"
    check_unregistered "-register in a folder others may change"
    key_exists "$providers_key\\$class_id" && fail "-register in a folder others may change wrote the provider entry"
    wine reg delete "$providers_key" /f >/dev/null 2>&1

    # Without the credential providers key nothing is written and no service is installed: a
    # deployment tool must see the failure.
    run_program -register
    expect_equal "-register exit code without the credential providers key" "$status" 1
    expect_equal "-register output without the credential providers key" "$output" ''
    expect_equal "-register errors without the credential providers key" "$errors" \
        '[E] Could not open SOFTWARE\Microsoft\Windows\CurrentVersion\Authentication\Credential Providers 2'
    check_unregistered "-register without the credential providers key"
    ;;

stuck_stop)
    cp "$stuck_exe" "$install_dir/"
    wine 'C:\Program Files\Velmora\stuck_stop_service.exe' -install >/dev/null || fail "the stuck service did not start"
    expect_equal "stuck service state" "$(service_state)" '4  RUNNING'

    started=$(date +%s)
    run_program -unregister
    elapsed=$(($(date +%s) - started))
    expect_equal "-unregister exit code with a stuck service" "$status" 1
    expect_equal "-unregister output with a stuck service" "$output" '[I] Stopping service'
    expect_equal "-unregister errors with a stuck service" "$errors" \
        '[E] Gave up waiting for velmora_credential_service: still in state 3 after 30 s'
    [ "$elapsed" -ge 30 ] && [ "$elapsed" -le 40 ] || fail "-unregister gave up after $elapsed s, not 30"
    expect_equal "stuck service state" "$(service_state)" '3  STOP_PENDING'
    ;;

end_to_end)
    wine reg add "$providers_key" /f >/dev/null 2>&1
    run_program -register
    expect_equal "service state" "$(service_state)" '4  RUNNING'
    service_log=$(grep -L 'Registered velmora_credential_service' "$logs"/*)
    alice=$(wine "$service_exe" -generate CORP/alice 'Alice-Secret-1' | tr -d '\r')
    bob=$(wine "$service_exe" -generate bob 'Bob-Secret-2' | tr -d '\r')

    # A card tapped while no provider is connected waits for the first one to connect.
    identification=$(timeout 60 wine "$standin_exe" "$alice" </dev/null 2>/dev/null | tr -d '\r')
    [ -n "$identification" ] || fail "the service did not identify itself on the control pipe"
    probe=$(timeout 60 wine "$probe_exe" --once --timeout 10 | tr -d '\r')
    # Reader states come and go with the stand-in's connection; these checks are about the cards.
    expect_equal "provider-side client after a cached card" \
        "$(sed 's/ timestamp=[0-9]*//' <<<"$probe" | grep -v '^reader state: ')" \
        "$(lines connected 'credentials user=CORP/alice size=2064 password_length=14')"
    sleep 1
    expect_equal "service log after a cached card" \
        "$(grep -E 'Send credentials to provider|Provider (dis)?connected' "$service_log" | sed 's/^[^[]*\[/[/' | tr -d '\r')" \
        "$(lines '[I] Send credentials to provider' '[I] Provider connected' '[I] Provider disconnected')"

    # With a provider connected a card goes out at once.
    probe_output="$WINEPREFIX/probe.txt"
    timeout 60 wine "$probe_exe" --once --timeout 20 >"$probe_output" &
    probe_pid=$!
    for _ in $(seq 100); do
        grep -q connected "$probe_output" && break
        sleep 0.1
    done
    timeout 60 wine "$standin_exe" "$bob" </dev/null >/dev/null 2>&1
    wait "$probe_pid" || fail "the provider-side client received no second card"
    expect_equal "provider-side client while connected" \
        "$(sed 's/ timestamp=[0-9]*//' "$probe_output" | tr -d '\r' | grep -v '^reader state: ')" \
        "$(lines connected 'credentials user=bob size=2064 password_length=12')"

    grep -l -e 'Alice-Secret-1' -e 'Bob-Secret-2' "$logs"/* && fail "a password was written to a log file"
    ;;

log_folder)
    # A local user prepared ProgramData\Velmora before the product arrived, as a link to a folder
    # of theirs holding an old file named like our logs. The program writes nothing there and
    # deletes nothing there; the debugger output says why, once.
    lever="$WINEPREFIX/drive_c/users/Public/lever"
    mkdir -p "$lever/CredentialProvider/Logs"
    touch -d '30 days ago' "$lever/CredentialProvider/Logs/20261101-000000-Service0.log"
    ln -s "$lever" "$WINEPREFIX/drive_c/ProgramData/Velmora"
    before=$(cd "$lever" && find . | sort)
    output=$(cd "$WINEPREFIX/drive_c/windows" && WINEDEBUG=warn+debugstr timeout 90 wine "$program" -unregister \
        2>"$WINEPREFIX/debug.txt" | tr -d '\r')
    expect_equal "-unregister output with a linked data folder" "$output" '[I] Did not find velmora_credential_service'
    expect_equal "what the linked folder holds afterwards" "$(cd "$lever" && find . | sort)" "$before"
    expect_equal "debugger lines about the linked folder" \
        "$(grep -c 'No log file: C:\\\\ProgramData\\\\Velmora is a link or junction' "$WINEPREFIX/debug.txt")" 1
    grep -q 'Did not find velmora_credential_service' "$WINEPREFIX/debug.txt" ||
        fail "the log line itself did not reach the debugger output"

    # Our own folder: only our old log files directly in it are cleaned up; another file, a link
    # named like a log and what it points at, and a folder below stay.
    rm "$WINEPREFIX/drive_c/ProgramData/Velmora"
    run_program -unregister
    for name in 20261101-000000-Service1.log notes.txt; do
        touch -d '30 days ago' "$logs/$name"
    done
    mkdir -p "$logs/archive"
    touch -d '30 days ago' "$logs/archive/20261101-000000-Service2.log"
    ln -s "$lever/CredentialProvider/Logs/20261101-000000-Service0.log" "$logs/20261101-000000-Service3.log"
    run_program -unregister
    expect_equal "-unregister output in our own log folder" "$output" '[I] Did not find velmora_credential_service'
    [ -e "$logs/20261101-000000-Service1.log" ] && fail "an old log of ours was not deleted"
    [ -e "$logs/notes.txt" ] || fail "someone else's file was deleted"
    [ -e "$logs/archive/20261101-000000-Service2.log" ] || fail "a file below the log folder was deleted"
    [ -L "$logs/20261101-000000-Service3.log" ] || fail "a link named like a log was deleted"
    expect_equal "what the link pointed at" "$(cd "$lever" && find . | sort)" "$before"
    expect_equal "log files written" "$(ls "$logs" | grep -v '^20261101-' | grep -c 'Command[0-9]*\.log$')" 2
    ;;

failing_part)
    # The program built with a serial port whose thread cannot be started. The service stops at
    # once with its own exit code, which the service control manager shows, and its log says why.
    settle_wine_prefix || fail "the Wine prefix did not settle"
    cp "$failing_exe" "$install_dir/velmora_credential_service.exe"
    wine sc create velmora_credential_service binPath= "\"$program\"" start= demand >/dev/null 2>&1 ||
        fail "the service entry could not be created"
    wine sc start velmora_credential_service >/dev/null 2>&1
    state=""
    for _ in $(seq 100); do
        state=$(service_state)
        [ "$state" = '1  STOPPED' ] && break
        sleep 0.2
    done
    query=$(wine sc query velmora_credential_service 2>/dev/null | tr -d '\r')
    expect_equal "state of a service whose part cannot start" "$state" '1  STOPPED'
    expect_equal "exit code of a service whose part cannot start" \
        "$(sed -n 's/^ *\(WIN32_EXIT_CODE\|SERVICE_EXIT_CODE\) *: */\1 /p' <<<"$query")" \
        "$(lines 'WIN32_EXIT_CODE 1066  (0x42a)' 'SERVICE_EXIT_CODE 1  (0x1)')"
    service_log=$(grep -l 'Service version' "$logs"/* | head -n 1)
    expect_equal "error lines of a service whose part cannot start" \
        "$(grep -o '\[E\] .*' "$service_log" | tr -d '\r' | sed 's/\(thread of COM1\): .*/\1: .../')" \
        "$(lines '[E] Failed to start the thread of COM1: ...' '[E] Service start failed')"
    grep -q 'Service version .* starting' "$service_log" || fail "the service did not start its start-up work"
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
rm -rf "$WINEPREFIX"
echo "scenario $scenario passed"
