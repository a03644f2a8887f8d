#!/bin/sh
# The -generate command line of the real program under Wine: the exact payload with no line end,
# the password read from standard input, what wrong values, other options and letter cases do
# (exit status, the reason and the usage on standard error), input that is not UTF-8, warnings
# for user names that cannot log on, and that none of it writes a log file.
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

usage='Usage: velmora_credential_service.exe [-register [-force] | -unregister | -status | -version | -generate DOMAIN/user password | -generate DOMAIN/user - | -newkey | -setkey KEY | -removekey | -legacycards on|off | -generate-v2 KEY DOMAIN/user password | -writecard [-v2 KEY] DOMAIN/user password | -writecards [-v2 KEY] -]'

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
# The reason and then the usage line, as standard error shows them for a wrong command line.
refused() {
    printf '%s\n%s' "$1" "$usage"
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
check "one value" 2 "" "$(refused '-generate takes a user name and a password, but 1 value was given')" -generate alice
check "no value" 2 "" "$(refused '-generate takes a user name and a password, but no value was given')" -generate
check "an empty password" 2 "" "$(refused '-generate needs a password: the one given is empty')" -generate CORP/alice ""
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
# Input that cannot be the password: the reason alone, since the command line was right.
printf '%sp\n' "$long_password" >"$work/input"
check "password on standard input one byte over" 2 "" \
    '-generate: the password has 1024 bytes, more than the 1023 a card can carry' -generate alice -
: >"$work/input"
check "nothing on standard input" 2 "" '-generate was told to read the password from standard input, which is empty' \
    -generate alice -
printf '\r\n' >"$work/input"
check "an empty line on standard input" 2 "" \
    '-generate was told to read the password from standard input, but its line is empty' -generate alice -
utf16='-generate: the password on standard input is UTF-16, not UTF-8 (as PowerShell writes it with > or Out-File): give it as UTF-8, for example with Out-File -Encoding utf8'
printf '\377\376s\000e\000c\000r\000e\000t\000\r\000\n\000' >"$work/input"
check "UTF-16 from PowerShell on standard input" 2 "" "$utf16" -generate alice -
printf 's\000e\000c\000r\000e\000t\000\n' >"$work/input"
check "NUL bytes between the letters" 2 "" "$utf16" -generate alice -
printf 'J\351r\364me\n' >"$work/input"
check "Windows-1252 on standard input" 2 "" \
    '-generate: the password on standard input is not UTF-8 (perhaps text in a code page such as Windows-1252): give it as UTF-8' \
    -generate Zoë -
: >"$work/input"

# User names the logon screen would refuse: the card is written, with a warning.
suffix=': the card is written, but it would fail at the logon screen'
check "the user name ." 0 "$(payload_of '{"u":".","p":"secret"}')" \
    "Warning: the user name \".\" names no account$suffix (a local account is ./user)" -generate . secret
check "an empty domain" 0 "$(payload_of '{"u":"/alice","p":"secret"}')" \
    "Warning: the user name has an empty domain before its / or \\$suffix (a local account is ./user, a domain account DOMAIN/user)" \
    -generate /alice secret
check "a trailing space" 0 "$(payload_of '{"u":"CORP/alice ","p":"secret"}')" \
    "Warning: the user name or its domain starts or ends with a space$suffix (put the quotes around the name alone)" \
    -generate 'CORP/alice ' secret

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
