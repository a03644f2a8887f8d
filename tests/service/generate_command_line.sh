#!/bin/sh
# The -generate command line of the real program under Wine: the exact payload with no line end,
# what other options and letter cases do, and that none of it writes a log file.
# Usage: generate_command_line.sh <wine-run> <velmora_credential_service.exe> <wine prefix>
set -u
wine_run=$1
program=$2
logs="$3/drive_c/ProgramData/Velmora/CredentialProvider/Logs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Wine hands the program its arguments from this locale, so accented values arrive as typed.
export LC_ALL=C.UTF-8

# The expected payload comes from OpenSSL's DES under the card key (characters 10 to 17, from 0,
# of the pass phrase), not from our codec.
key=$(printf '%s' 'Trvaka Cdqkzcu Ffcodb Sttlvfgwjcj' | cut -c11-18 | tr -d '\n' | od -An -tx1 | tr -d ' \n')
payload_of() {
    printf '%s' "$1" | openssl enc -des-ecb -K "$key" -provider legacy -provider default | base64 -w0
}

check() {  # description expected-output arguments...
    description=$1
    printf '%s' "$2" >"$work/expected"
    shift 2
    "$wine_run" "$program" "$@" >"$work/output" 2>"$work/errors"
    status=$?
    [ "$status" -eq 0 ] || fail "$description: exit status $status"
    cmp -s "$work/expected" "$work/output" ||
        fail "$description: printed '$(cat "$work/output")', expected '$(cat "$work/expected")'"
}

ls -A "$logs" 2>/dev/null | sort >"$work/logs-before"

alice=$(payload_of '{"u":"alice","p":"secret"}')
check "-generate alice secret" "$alice" -generate alice secret
check "three values" "$alice" -generate alice secret extra
check "one value" "" -generate alice
check "no value" "" -generate
check "-Generate" "" -Generate alice secret
check "-GENERATE" "" -GENERATE alice secret
check "-unknown" "" -unknown alice secret
check "accented values" "$(payload_of '{"u":"Zoë","p":"Jérôme"}')" -generate Zoë Jérôme
check "quote and backslash" "$(payload_of '{"u":"bob","p":"pa\"ss\\word"}')" -generate bob 'pa"ss\word'

ls -A "$logs" 2>/dev/null | sort >"$work/logs-after"
cmp -s "$work/logs-before" "$work/logs-after" ||
    fail "log files appeared: $(comm -13 "$work/logs-before" "$work/logs-after" | tr '\n' ' ')"

[ "$failures" -eq 0 ] && echo "the -generate command line behaves"
[ "$failures" -eq 0 ]
