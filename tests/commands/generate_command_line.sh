#!/bin/sh
# The -generate command line of the real program under Wine: the exact payload with no line end,
# the password read from standard input, what wrong values, other options and letter cases do
# (exit status and the usage on standard error), and that none of it writes a log file.
# Also -version: the project's version on one line, exit 0, no log file either.
# Usage: generate_command_line.sh <wine-run> <velmora_credential_service.exe> <wine prefix> <version>
set -u
wine_run=$1
program=$2
logs="$3/drive_c/ProgramData/Velmora/CredentialProvider/Logs"
version=$4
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

usage='Usage: velmora_credential_service.exe [-register | -unregister | -status | -version | -generate DOMAIN/user password | -generate DOMAIN/user - | -newkey | -setkey KEY | -removekey | -legacycards on|off | -generate-v2 KEY DOMAIN/user password]'

# check <description> <status> <expected output> <expected errors> <arguments...>; standard input
# comes from $work/input.
check() {
    description=$1
    expected_status=$2
    printf '%s' "$3" >"$work/expected"
    expected_errors=$4
    shift 4
    "$wine_run" "$program" "$@" <"$work/input" >"$work/output" 2>"$work/errors"
    status=$?
    [ "$status" -eq "$expected_status" ] || fail "$description: exit status $status, expected $expected_status"
    # Payloads are card texts: compared, never shown.
    cmp -s "$work/expected" "$work/output" ||
        fail "$description: printed $(wc -c <"$work/output") characters that are not the $(wc -c <"$work/expected") expected"
    errors=$(tr -d '\r' <"$work/errors")
    [ "$errors" = "$expected_errors" ] ||
        fail "$description: standard error '$errors', expected '$expected_errors'"
}
# The usage line after an optional reason, as standard error shows them.
refused() {
    if [ -n "$1" ]; then
        printf '%s\n%s' "$1" "$usage"
    else
        printf '%s' "$usage"
    fi
}
# check_input <description> <standard input bytes> <expected output> <arguments...>: a password
# on standard input gives exactly the payload of the same password on the command line.
check_input() {
    description=$1
    printf "$2" >"$work/input"
    expected=$3
    shift 3
    check "$description" 0 "$expected" "" "$@"
    : >"$work/input"
}

: >"$work/input"
ls -A "$logs" 2>/dev/null | sort >"$work/logs-before"

alice=$(payload_of '{"u":"alice","p":"secret"}')
check "-generate alice secret" 0 "$alice" "" -generate alice secret
check "one value" 2 "" "$(refused '')" -generate alice
check "no value" 2 "" "$(refused '')" -generate
# A forgotten pair of quotes: no card for CORP/Anne with the password Marie.
check "three values" 2 "" "$(refused '-generate takes a user name and a password, but 3 values were given: put quotes around a value that holds spaces')" \
    -generate CORP/Anne Marie Secret-1
check "an empty user name" 2 "" "$(refused '-generate needs a user name: the one given is empty')" -generate '' secret
check "a domain without a user" 2 "" "$(refused '-generate needs a user name: the one given is empty')" -generate 'CORP\' secret
check "-Generate" 2 "" "$(refused 'Options are written in lower case: -generate')" -Generate alice secret
check "-GENERATE" 2 "" "$(refused 'Options are written in lower case: -generate')" -GENERATE alice secret
check "-unknown" 2 "" "$(refused 'Unknown option')" -unknown alice secret
check "accented values" 0 "$(payload_of '{"u":"Zoë","p":"Jérôme"}')" "" -generate Zoë Jérôme
check "quote and backslash" 0 "$(payload_of '{"u":"bob","p":"pa\"ss\\word"}')" "" -generate bob 'pa"ss\word'

# The password from standard input, as a script pipes it: out of the command line, same card.
check_input "password on standard input" 'secret\n' "$alice" -generate alice -
check_input "password on standard input, Windows line end" 'secret\r\n' "$alice" -generate alice -
check_input "password on standard input, no line end" 'secret' "$alice" -generate alice -
check_input "only the first line is the password" 'secret\nsomething else\n' "$alice" -generate alice -
check_input "accented password on standard input" 'Jérôme\n' "$(payload_of '{"u":"Zoë","p":"Jérôme"}')" -generate Zoë -
check_input "password with spaces on standard input" 'Anne Marie 1\n' \
    "$(payload_of '{"u":"CORP/Anne","p":"Anne Marie 1"}')" -generate CORP/Anne -
# The message carries 1,023 bytes of user name and of password: at the limit a card, one over a
# refusal, also for a password on standard input.
long_user="CORP/$(head -c 1018 /dev/zero | tr '\0' u)"
long_password=$(head -c 1023 /dev/zero | tr '\0' p)
check "user name and password at the limit" 0 "$(payload_of "{\"u\":\"$long_user\",\"p\":\"$long_password\"}")" "" \
    -generate "$long_user" "$long_password"
check "user name one byte over" 2 "" "$(refused '-generate: the user name has 1024 bytes, more than the 1023 a card can carry')" \
    -generate "${long_user}u" secret
check "password one byte over" 2 "" "$(refused '-generate: the password has 1024 bytes, more than the 1023 a card can carry')" \
    -generate alice "${long_password}p"
printf '%sp\n' "$long_password" >"$work/input"
check "password on standard input one byte over" 2 "" \
    "$(refused '-generate: the password has 1024 bytes, more than the 1023 a card can carry')" -generate alice -
: >"$work/input"
check "nothing on standard input" 2 "" "$(refused '-generate was told to read the password from standard input, which is empty')" \
    -generate alice -

"$wine_run" "$program" -version <"$work/input" >"$work/output" 2>"$work/errors"
status=$?
[ "$status" -eq 0 ] || fail "-version: exit status $status, expected 0"
printed=$(tr -d '\r' <"$work/output")
[ "$printed" = "velmora_credential_service $version" ] || fail "-version printed '$printed'"
[ ! -s "$work/errors" ] || fail "-version wrote to standard error"
check "-version with a value" 2 "" "$(refused '-version takes no values')" -version now

# At a console (a raw pseudo-terminal under Wine): a prompt, no echo, the same payload.
python3 "$(dirname "$0")/console_password.py" "$wine_run" "$program" || fail "the password typed at a console"

ls -A "$logs" 2>/dev/null | sort >"$work/logs-after"
cmp -s "$work/logs-before" "$work/logs-after" ||
    fail "log files appeared: $(comm -13 "$work/logs-before" "$work/logs-after" | tr '\n' ' ')"

[ "$failures" -eq 0 ] && echo "the -generate command line behaves"
[ "$failures" -eq 0 ]
