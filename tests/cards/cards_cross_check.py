#!/usr/bin/env python3
"""Holds the card code against an independent AES-GCM (Python's `cryptography`, from Debian's
python3-cryptography): random cases sealed and opened both ways, V2 cards made here read by our
decoder, and cards of our -generate-v2 read here. Failures name the case, never a card or password.

  cards_cross_check.py <card_tool> [runner, e.g. the build's wine-run]
"""
import base64
import json
import random
import subprocess
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

AD = b"VelmoraCard2"
USERS = [
    ("CORP/alice", "Tulip-7-Garden"),
    ("./Zo\u00eb", "J\u00e9r\u00f4me-\u00dcn\u00efcode"),
    ("CORP/bob", 'pa"ss\\word/\t\x01end'),
    ("CORP/\u6771\u4eac", "\U0001F511-key"),
    ("u", "p" * 200),
]


def hex_or_dash(data):
    return data.hex() if data else "-"


def card_text(key, nonce, user, password, escape_ascii=False):
    plain = json.dumps({"u": user, "p": password}, ensure_ascii=escape_ascii, separators=(",", ":")).encode()
    return "V2:" + base64.b64encode(nonce + AESGCM(key).encrypt(nonce, plain, AD)).decode()


def main():
    tool = sys.argv[1:2]
    command = sys.argv[2:] + tool
    generator = random.Random(12)
    requests = []
    checks = []  # (description, function of the answer -> bool)

    # Random messages both ways, with and without associated data; a changed byte is refused.
    for index in range(40):
        key = generator.randbytes(32)
        nonce = generator.randbytes(12)
        associated = generator.randbytes(generator.choice([0, 1, 12, 16, 33]))
        plain = generator.randbytes(generator.choice([0, 1, 15, 16, 17, 64, 200]))
        sealed = AESGCM(key).encrypt(nonce, plain, associated or None)
        fields = " ".join(map(hex_or_dash, (key, nonce, associated)))
        requests.append("seal %s %s" % (fields, hex_or_dash(plain)))
        checks.append(("random case %d sealed as Python does" % index, lambda a, s=sealed: a == s.hex()))
        requests.append("open %s %s" % (fields, sealed.hex()))
        checks.append(("random case %d opened" % index, lambda a, p=plain: a == hex_or_dash(p)))
        changed = bytearray(sealed)
        changed[generator.randrange(len(changed))] ^= 1 << generator.randrange(8)
        requests.append("open %s %s" % (fields, bytes(changed).hex()))
        checks.append(("random case %d with a changed bit refused" % index, lambda a: a == "refused"))

    # Cards written by another tool, JSON escaped its way or ours, read by our decoder.
    key = generator.randbytes(32)
    key_text = base64.b64encode(key).decode()
    other_key_text = base64.b64encode(generator.randbytes(32)).decode()
    for index, (user, password) in enumerate(USERS):
        names = (user.encode().hex(), password.encode().hex())
        for escape_ascii in (False, True):
            card = card_text(key, generator.randbytes(12), user, password, escape_ascii)
            requests.append("card %s %s %s %s" % (key_text, card, *names))
            checks.append(("Python's card %d (ASCII escapes %s) read" % (index, escape_ascii), lambda a: a == "match"))
        requests.append("card %s %s %s %s" % (other_key_text, card, *names))
        checks.append(("Python's card %d under another key refused" % index, lambda a: a == "refused"))

    # Our -generate-v2 read here: the exact JSON -generate writes, the fixed layout, a fresh nonce.
    nonces = set()
    for index, (user, password) in enumerate(USERS):
        requests.append("generate %s %s %s" % (key_text, user.encode().hex(), password.encode().hex()))

        def generated(answer, user=user, password=password):
            if not answer.startswith("V2:"):
                return False
            raw = base64.b64decode(answer[3:], validate=True)
            nonces.add(raw[:12])
            plain = AESGCM(key).decrypt(raw[:12], raw[12:], AD)
            expected = json.dumps({"u": user, "p": password}, ensure_ascii=False, separators=(",", ":"))
            return len(raw) == 12 + len(plain) + 16 and plain == expected.encode()
        checks.append(("generated card %d read by Python" % index, generated))

    process = subprocess.run(command, input="\n".join(requests) + "\n", capture_output=True, timeout=90,
                             encoding="utf-8", errors="replace")
    answers = [line[2:].rstrip("\r") for line in process.stdout.splitlines() if line.startswith("= ")]
    failures = 0
    if process.returncode != 0 or len(answers) != len(checks):
        print("FAIL: card_tool exited %d with %d answers for %d requests" %
              (process.returncode, len(answers), len(checks)))
        return 1
    for (description, check), answer in zip(checks, answers):
        try:
            ok = check(answer)
        except Exception:  # a card Python cannot read counts as a failure of that case
            ok = False
        if not ok:
            failures += 1
            print("FAIL: " + description)
    if len(nonces) != len(USERS):
        failures += 1
        print("FAIL: generated cards share a nonce")
    print("%d of %d cases agree with Python's AES-GCM" % (len(checks) - failures, len(checks)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
