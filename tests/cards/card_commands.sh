#!/bin/sh
# The card key options of the real program under Wine: -newkey, -generate-v2 (read back with
# Python's AES-GCM), -setkey, -removekey and -legacycards with their exit codes and lines, and no
# key in any output or log file but -newkey's own.
# Usage: card_commands.sh <wine-run> <velmora_credential_service.exe> <wine prefix> <card_key_security_tool.exe>
set -u
wine_run=$1
program=$2
logs="$3/drive_c/ProgramData/Velmora/CredentialProvider/Logs"
security_tool=$4
settings='HKLM\SOFTWARE\Velmora\CredentialProvider'
policy='HKLM\SOFTWARE\Policies\Velmora\CredentialProvider'
usage='Usage: velmora_credential_service.exe [-register [-force] | -unregister | -status | -version | -generate DOMAIN/user password | -generate DOMAIN/user - | -newkey | -setkey KEY | -removekey | -legacycards on|off | -generate-v2 KEY DOMAIN/user password | -writecard [-v2 KEY] DOMAIN/user password | -writecards [-v2 KEY] -]'
work=$(mktemp -d)
# The server is made persistent below; ending it also ends the persistence.
trap '"$wine_run" reg delete "$settings" /f >/dev/null 2>&1; "$wine_run" reg delete "$policy" /f >/dev/null 2>&1; "$wine_run" --server -k; rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
export LC_ALL=C.UTF-8

# is_refused <reason>: a wrong command line gave exit 2, nothing on standard output, and exactly
# the reason and the usage on standard error.
is_refused() {
    [ "$status" -eq 2 ] && [ ! -s "$work/out" ] && [ "$(cat "$work/err")" = "$(printf '%s\n%s' "$1" "$usage")" ]
}

run() {  # arguments... ; output in $work/out and $work/err, exit code in $status (CRs removed)
    "$wine_run" "$program" "$@" <"$work/in" >"$work/out.raw" 2>"$work/err.raw"
    status=$?
    tr -d '\r' <"$work/out.raw" >"$work/out"
    tr -d '\r' <"$work/err.raw" >"$work/err"
}

# Opens a card text (file) under a key (base64) and compares its JSON with the expected text.
card_holds() {  # card-file key expected-json
    python3 - "$@" <<'PYTHON'
import base64, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
text = open(sys.argv[1], "rb").read().decode()
if not text.startswith("V2:"):
    sys.exit(1)
raw = base64.b64decode(text[3:], validate=True)
plain = AESGCM(base64.b64decode(sys.argv[2])).decrypt(raw[:12], raw[12:], b"VelmoraCard2")
sys.exit(0 if plain == sys.argv[3].encode() else 1)
PYTHON
}

"$wine_run" reg delete "$settings" /f >/dev/null 2>&1
: >"$work/in"
ls -A "$logs" 2>/dev/null | sort >"$work/logs-before"

# -newkey: base64 of 32 bytes and a line end, fresh each time.
run -newkey
[ "$status" -eq 0 ] || fail "-newkey: exit $status"
grep -Eqx '[A-Za-z0-9+/]{43}=' "$work/out" && [ "$(wc -l <"$work/out")" -eq 1 ] || fail "-newkey printed no key line"
key=$(cat "$work/out")
run -newkey
[ "$(cat "$work/out")" != "$key" ] || fail "-newkey printed the same key twice"

# -generate-v2: no line end, read by an independent AES-GCM to the JSON -generate writes.
run -generate-v2 "$key" CORP/alice Tulip-7-Garden
[ "$status" -eq 0 ] || fail "-generate-v2: exit $status"
[ "$(tail -c 1 "$work/out.raw" | od -An -c | tr -d ' ')" != '\n' ] || fail "-generate-v2 ended its text with a line end"
card_holds "$work/out" "$key" '{"u":"CORP/alice","p":"Tulip-7-Garden"}' || fail "-generate-v2 card not read by Python"
cp "$work/out" "$work/alice-card"
run -generate-v2 "$key" 'CORP/Zoë' 'Jé"r\ôme'
card_holds "$work/out" "$key" '{"u":"CORP/Zoë","p":"Jé\"r\\ôme"}' || fail "-generate-v2 with accents and escapes"
run -generate-v2 "$key" CORP/alice Tulip-7-Garden
cmp -s "$work/out" "$work/alice-card" && fail "-generate-v2 printed the same card twice"
run -generate-v2 "$key" CORP/alice
is_refused '-generate-v2 takes a key, a user name and a password, but 2 values were given' ||
    fail "-generate-v2 without a password: exit $status, errors '$(cat "$work/err")'"
run -generate-v2 "$key" CORP/alice ''
is_refused '-generate-v2 needs a password: the one given is empty' ||
    fail "-generate-v2 with an empty password: exit $status, errors '$(cat "$work/err")'"
run -generate-v2 "$key" /alice Tulip-7-Garden
[ "$status" -eq 0 ] && card_holds "$work/out" "$key" '{"u":"/alice","p":"Tulip-7-Garden"}' &&
    grep -qx 'Warning: the user name has an empty domain before its / or \\: the card is written, but it would fail at the logon screen (a local account is ./user, a domain account DOMAIN/user)' "$work/err" ||
    fail "-generate-v2 for /alice: exit $status, errors '$(cat "$work/err")'"
run -generate-v2 c2hvcnQ= CORP/alice Tulip-7-Garden
[ "$status" -eq 1 ] && [ ! -s "$work/out" ] &&
    [ "$(cat "$work/err")" = 'Card key refused: it must be the base64 of exactly 32 bytes' ] ||
    fail "-generate-v2 with a short key: exit $status"

# The key and the password from standard input, one line each in argument order, so that neither
# is on a command line; "-" is never taken as the password itself.
printf '%s\r\n' Tulip-7-Garden >"$work/in"
run -generate-v2 "$key" CORP/alice -
[ "$status" -eq 0 ] && card_holds "$work/out" "$key" '{"u":"CORP/alice","p":"Tulip-7-Garden"}' ||
    fail "-generate-v2 with the password on standard input: exit $status"
printf '%s\n%s\n' "$key" 'Jé"r\ôme' >"$work/in"
run -generate-v2 - 'CORP/Zoë' -
[ "$status" -eq 0 ] && card_holds "$work/out" "$key" '{"u":"CORP/Zoë","p":"Jé\"r\\ôme"}' ||
    fail "-generate-v2 with the key and the password on standard input: exit $status"
printf '%s\n' "$key" >"$work/in"
run -generate-v2 - CORP/alice Tulip-7-Garden
[ "$status" -eq 0 ] && card_holds "$work/out" "$key" '{"u":"CORP/alice","p":"Tulip-7-Garden"}' ||
    fail "-generate-v2 with the key on standard input: exit $status"
run -generate-v2 - CORP/alice -
[ "$status" -eq 2 ] && [ ! -s "$work/out" ] &&
    grep -qx -- '-generate-v2 was told to read the password from standard input, which ended before it' "$work/err" ||
    fail "-generate-v2 with one line for two values: exit $status"
: >"$work/in"
run -generate-v2 - CORP/alice Tulip-7-Garden
[ "$status" -eq 2 ] && grep -qx -- '-generate-v2 was told to read the card key from standard input, which is empty' "$work/err" ||
    fail "-generate-v2 with no key on standard input: exit $status"
long_password=$(head -c 1024 /dev/zero | tr '\0' p)
run -generate-v2 "$key" CORP/alice "$long_password"
[ "$status" -eq 2 ] && [ ! -s "$work/out" ] &&
    grep -qx -- '-generate-v2: the password has 1024 bytes, more than the 1023 a card can carry' "$work/err" ||
    fail "-generate-v2 with a password one byte over the limit: exit $status"
run -generate-v2 "$key" CORP/alice "${long_password%?}"
card_holds "$work/out" "$key" "{\"u\":\"CORP/alice\",\"p\":\"${long_password%?}\"}" ||
    fail "-generate-v2 with a password at the limit"

ls -A "$logs" 2>/dev/null | sort >"$work/logs-after"
cmp -s "$work/logs-before" "$work/logs-after" || fail "-newkey or -generate-v2 wrote a log file"

# -setkey refuses what is not a key, stores a key, and never shows it.
# The same refusal as -generate-v2's, on standard error.
for bad in c2hvcnQ= "$key=" "${key%?}" 'not a key'; do
    run -setkey "$bad"
    [ "$status" -eq 1 ] && [ ! -s "$work/out" ] &&
        [ "$(cat "$work/err")" = 'Card key refused: it must be the base64 of exactly 32 bytes' ] ||
        fail "-setkey with a bad key: exit $status, output '$(cat "$work/out")', errors '$(cat "$work/err")'"
done
"$wine_run" reg query "$settings" /v CardKey >/dev/null 2>&1 && fail "a refused key was stored"
run -setkey -
[ "$status" -eq 2 ] && grep -qx -- '-setkey was told to read the card key from standard input, which is empty' "$work/err" ||
    fail "-setkey - with nothing on standard input: exit $status"
printf '%s\n' 'not a key' >"$work/in"
run -setkey -
[ "$status" -eq 1 ] && [ ! -s "$work/out" ] &&
    [ "$(cat "$work/err")" = 'Card key refused: it must be the base64 of exactly 32 bytes' ] ||
    fail "-setkey - with a bad key on standard input: exit $status"
"$wine_run" reg query "$settings" /v CardKey >/dev/null 2>&1 && fail "a refused key was stored"
printf '%s\r\n' "$key" >"$work/in"
run -setkey -
: >"$work/in"
[ "$status" -eq 0 ] && grep -q '\[I\] Card key stored' "$work/out" || fail "-setkey -: exit $status"
"$wine_run" reg query "$settings" /v CardKey 2>/dev/null | tr -d '\r' | tr 'A-F' 'a-f' |
    grep -q "$(printf '%s' "$key" | base64 -d | od -An -tx1 | tr -d ' \n')" || fail "-setkey - stored another key"
run -removekey
run -setkey "$key"
[ "$status" -eq 0 ] && grep -q '\[I\] Card key stored' "$work/out" || fail "-setkey: exit $status"
"$wine_run" reg query "$settings" /v CardKey >/dev/null 2>&1 || fail "-setkey stored no CardKey value"
run -status
grep -q '^ok   card key is set: site-keyed (V2) cards are read$' "$work/out" && ! grep -qF "$key" "$work/out" ||
    fail "-status did not say that a card key is set, or showed it"

# A key left readable by Users, as reg import leaves it: -status fails with what to do, and
# -setkey protects it again. Wine keeps a key's descriptor only while its server runs, so the
# server stays up from here on.
"$wine_run" --server -k
"$wine_run" --server -w
"$wine_run" --server -p
"$wine_run" "$security_tool" 'O:BAD:AI(A;CI;KR;;;BU)(A;CI;KA;;;BA)(A;CI;KA;;;SY)' || fail "could not plant the key's security"
run -status
[ "$status" -eq 1 ] &&
    grep -qx 'FAIL card key is set, but others than LocalSystem and Administrators may read it (Users may read it): the key may be known; make a new key with -newkey, set it on every machine with -setkey (which protects it) and rewrite the cards' "$work/out" ||
    fail "-status on a key that Users may read: exit $status"
run -setkey "$key"
run -status
grep -q '^ok   card key is set: site-keyed (V2) cards are read$' "$work/out" || fail "-setkey did not protect the key again"

# The registry refusing the options (a key only LocalSystem may change): exit 1, the error line
# alone on standard error, nothing of it on standard output. A new server forgets the descriptor.
"$wine_run" "$security_tool" 'O:SYD:P(A;;KR;;;SY)(A;;KR;;;BA)' || fail "could not plant the key's security"
while read -r option value line; do
    [ "$value" = none ] && value=
    run "$option" $value
    [ "$status" -eq 1 ] && [ ! -s "$work/out" ] && [ "$(cat "$work/err")" = "$line" ] ||
        fail "$option with a key the registry refuses: exit $status, output '$(cat "$work/out")', errors '$(cat "$work/err")'"
done <<TABLE
-setkey $key [E] Could not create SOFTWARE\Velmora\CredentialProvider 5
-removekey none [E] Could not open SOFTWARE\Velmora\CredentialProvider 5
-legacycards off [E] Could not create SOFTWARE\Velmora\CredentialProvider 5
TABLE
"$wine_run" --server -k
"$wine_run" --server -w
"$wine_run" --server -p
run -setkey "$key"
[ "$status" -eq 0 ] || fail "-setkey after the registry refused it: exit $status"

run -legacycards off
[ "$status" -eq 0 ] || fail "-legacycards off: exit $status"
"$wine_run" reg query "$settings" /v AcceptLegacyCards 2>/dev/null | tr -d '\r' >"$work/legacy"
grep -Eq 'AcceptLegacyCards +REG_DWORD +0x0+$' "$work/legacy" || fail "-legacycards off did not write 0"
run -legacycards on
[ "$status" -eq 0 ] || fail "-legacycards on: exit $status"
"$wine_run" reg query "$settings" /v AcceptLegacyCards 2>/dev/null | tr -d '\r' >"$work/legacy"
grep -Eq 'AcceptLegacyCards +REG_DWORD +0x0*1$' "$work/legacy" || fail "-legacycards on did not write 1"
run -legacycards maybe
is_refused '-legacycards takes on or off' || fail "-legacycards maybe: exit $status, errors '$(cat "$work/err")'"
"$wine_run" reg query "$settings" /v AcceptLegacyCards 2>/dev/null | tr -d '\r' | grep -Eq 'AcceptLegacyCards +REG_DWORD +0x0*1$' ||
    fail "-legacycards maybe changed the setting"

# Group Policy holds the value: the local one is written, and the admin hears that it changes
# nothing.
"$wine_run" reg add "$policy" /v AcceptLegacyCards /t REG_DWORD /d 0 /f >/dev/null 2>&1 || fail "reg add policy failed"
run -legacycards off
run -legacycards on
[ "$status" -eq 0 ] && grep -qx '\[I\] Local setting written: legacy cards accepted' "$work/out" &&
    [ "$(cat "$work/err")" = 'Group Policy sets AcceptLegacyCards and overrides the local setting: legacy cards are refused' ] ||
    fail "-legacycards on under a policy of off: exit $status, output '$(cat "$work/out")', errors '$(cat "$work/err")'"
"$wine_run" reg query "$settings" /v AcceptLegacyCards 2>/dev/null | tr -d '\r' | grep -Eq 'AcceptLegacyCards +REG_DWORD +0x0*1$' ||
    fail "-legacycards on under a policy did not write the local setting"
"$wine_run" reg delete "$policy" /f >/dev/null 2>&1
run -legacycards on
[ "$status" -eq 0 ] && grep -qx '\[I\] Legacy cards accepted' "$work/out" && [ ! -s "$work/err" ] ||
    fail "-legacycards on without a policy: exit $status, errors '$(cat "$work/err")'"

run -removekey
[ "$status" -eq 0 ] && grep -q '\[I\] Card key removed' "$work/out" || fail "-removekey: exit $status"
run -status
grep -q '^ok   no card key is set: site-keyed (V2) cards are refused$' "$work/out" ||
    fail "-status did not say that no card key is set"
"$wine_run" reg query "$settings" /v CardKey >/dev/null 2>&1 && fail "-removekey left the CardKey value"
run -removekey
[ "$status" -eq 0 ] || fail "-removekey with no key: exit $status"

# A CardKey value the service refuses (written by hand): -status fails and says what to do.
for value in 'REG_BINARY 0011223344 5' 'REG_SZ c2hvcnQ= [0-9]+'; do
    set -- $value
    "$wine_run" reg add "$settings" /v CardKey /t "$1" /d "$2" /f >/dev/null 2>&1 || fail "reg add $1 failed"
    run -status
    [ "$status" -eq 1 ] && grep -Eq "^FAIL card key in the registry is $3 bytes of $1, not 32 bytes of REG_BINARY: the service refuses it and reads no site-keyed \(V2\) card; set the key again with -setkey, or remove it with -removekey$" "$work/out" &&
        ! grep -q '^ok   card key is set' "$work/out" || fail "-status with a CardKey of $1 $2: exit $status"
    run -removekey
done

# The key, in base64 or hex, in no log file.
hex=$(printf '%s' "$key" | base64 -d | od -An -tx1 | tr -d ' \n')
for file in "$logs"/*; do
    [ -f "$file" ] || continue
    if grep -qF "$key" "$file" || tr -d '\0' <"$file" | tr 'A-F' 'a-f' | grep -qF "$hex"; then
        fail "the key is in $(basename "$file")"
    fi
done

[ "$failures" -eq 0 ] && echo "the card key options behave"
[ "$failures" -eq 0 ]
