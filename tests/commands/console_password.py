#!/usr/bin/env python3
"""Values given as "-" at a console under Wine: each prompt shows on the terminal, what is typed
does not, and the result is that of the same values on the command line. -generate DOMAIN/user -
asks for the password; -generate-v2 - DOMAIN/user - asks for the card key, then the password.

A raw pseudo-terminal stands in for the console (Wine's console then does all echoing itself).
Usage: console_password.py <wine-run> <velmora_credential_service.exe>. Prints no password, key or
payload: only what was checked."""
import base64
import os
import pty
import re
import select
import subprocess
import sys
import time
import tty

PASSWORD = b"Console-Secret-7"
KEY = base64.b64encode(os.urandom(32))


def plain(text):
    """Terminal output without its cursor and erase sequences."""
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text)


def at_console(wine_run, program, arguments, answers):
    """Runs the program on a pseudo-terminal and types each answer after its prompt. Returns the
    terminal's text, the program's standard output and exit status, and the prompts answered."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    process = subprocess.Popen([wine_run, program] + arguments, stdin=slave, stderr=slave,
                               stdout=subprocess.PIPE, close_fds=True)
    os.close(slave)
    terminal = b""
    answered = []
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and process.poll() is None:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                terminal += os.read(master, 4096)
            except OSError:
                break
        if len(answered) < len(answers) and plain(terminal).count(answers[len(answered)][0]) > \
                sum(1 for prompt in answered if prompt == answers[len(answered)][0]):
            prompt, text = answers[len(answered)]
            os.write(master, text + b"\r")
            answered.append(prompt)
    if process.poll() is None:
        process.kill()
    output = process.stdout.read()
    status = process.wait()
    os.close(master)
    return plain(terminal), output, status, answered


def card_holds(card, key, json):
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    text = card.decode()
    if not text.startswith("V2:"):
        return False
    raw = base64.b64decode(text[3:], validate=True)
    try:
        return AESGCM(base64.b64decode(key)).decrypt(raw[:12], raw[12:], b"VelmoraCard2") == json
    except Exception:
        return False


def main():
    wine_run, program = sys.argv[1], sys.argv[2]
    failures = []

    terminal, payload, status, answered = at_console(wine_run, program, ["-generate", "alice", "-"],
                                                     [(b"Password:", PASSWORD)])
    expected = subprocess.run([wine_run, program, "-generate", "alice", PASSWORD.decode()],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE).stdout
    if len(answered) != 1:
        failures.append("-generate: no 'Password:' prompt on the terminal")
    if PASSWORD in terminal:
        failures.append("-generate: the typed password was echoed on the terminal")
    if status != 0:
        failures.append("-generate: exit status %d" % status)
    if not payload or payload != expected:
        failures.append("-generate: the payload (%d characters) differs from the command line's (%d characters)"
                        % (len(payload), len(expected)))

    terminal, card, status, answered = at_console(wine_run, program, ["-generate-v2", "-", "CORP/alice", "-"],
                                                  [(b"key:", KEY), (b"Password:", PASSWORD)])
    # Wine's console draws the space in "Card key: " as a cursor move, which plain() drops.
    if answered != [b"key:", b"Password:"]:
        failures.append("-generate-v2: prompts answered %r, not the card key's and then the password's" % answered)
    if PASSWORD in terminal or KEY in terminal:
        failures.append("-generate-v2: the typed key or password was echoed on the terminal")
    if status != 0:
        failures.append("-generate-v2: exit status %d" % status)
    if not card_holds(card, KEY, b'{"u":"CORP/alice","p":"' + PASSWORD + b'"}'):
        failures.append("-generate-v2: the card (%d characters) does not hold the typed password under the typed key"
                        % len(card))

    for failure in failures:
        print("FAIL: console: " + failure)
    if not failures:
        print("console: prompted, not echoed, same payload; the card key before the password")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
