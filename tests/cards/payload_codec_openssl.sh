#!/bin/sh
# Holds the payload codec against OpenSSL's DES: payloads made by either must read the same on
# the other side. Usage: payload_codec_openssl.sh <payload_codec_tool>
set -u
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The card key: characters 10 to 17 (from 0) of the pass phrase.
key=$(printf '%s' 'Trvaka Cdqkzcu Ffcodb Sttlvfgwjcj' | cut -c11-18 | tr -d '\n' | od -An -tx1 | tr -d ' \n')
des() {
    openssl enc "$@" -des-ecb -K "$key" -provider legacy -provider default
}

# Credentials from payloads that OpenSSL made.
check_credentials() {  # json user password
    printf '%s' "$1" | des | base64 -w0 >"$work/payload" || fail "openssl could not encrypt $1"
    "$tool" credentials "$2" "$3" <"$work/payload" || fail "credentials of $1"
}
check_credentials '{"u":"alice","p":"secret"}' alice secret
check_credentials '{"u":"CORP/Zoë","p":"Jérôme"}' 'CORP/Zoë' 'Jérôme'
check_credentials '{"x":[1,{}],"p":"pa\"ss\\word","u":"bob"}' bob 'pa"ss\word'

# Byte for byte both ways, over lengths around the block size and a long text that runs every
# S-box entry. The text is a fixed pseudo-random stream, so a failure repeats.
for size in 0 1 7 8 9 16 4099; do
    head -c "$size" /dev/zero |
        openssl enc -aes-128-ctr -K 000102030405060708090a0b0c0d0e0f -iv 00000000000000000000000000000000 >"$work/plain"
    theirs=$(des <"$work/plain" | base64 -w0)
    ours=$("$tool" encrypt <"$work/plain")
    [ "$ours" = "$theirs" ] || fail "encrypting $size bytes: ours $ours, OpenSSL's $theirs"
    printf '%s' "$theirs" | "$tool" decrypt >"$work/back"
    cmp -s "$work/plain" "$work/back" || fail "decrypting OpenSSL's payload of $size bytes"
done

[ "$failures" -eq 0 ] && echo "payloads agree with OpenSSL"
[ "$failures" -eq 0 ]
