#!/usr/bin/env python3
"""-generate DOMAIN/user - at a console under Wine: the prompt shows on the terminal, what is typed
does not, and the payload is that of the same password on the command line.

A raw pseudo-terminal stands in for the console (Wine's console then does all echoing itself).
Usage: console_password.py <wine-run> <velmora_credential_service.exe>. Prints no password and no
payload: only what was checked."""
import os
import pty
import re
import select
import subprocess
import sys
import time
import tty

PASSWORD = b"Console-Secret-7"


def plain(text):
    """Terminal output without its cursor and erase sequences."""
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text)


def main():
    wine_run, program = sys.argv[1], sys.argv[2]
    master, slave = pty.openpty()
    tty.setraw(slave)
    process = subprocess.Popen([wine_run, program, "-generate", "alice", "-"], stdin=slave, stderr=slave,
                               stdout=subprocess.PIPE, close_fds=True)
    os.close(slave)
    terminal = b""
    typed = False
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and process.poll() is None:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                terminal += os.read(master, 4096)
            except OSError:
                break
        if not typed and b"Password:" in plain(terminal):
            os.write(master, PASSWORD + b"\r")
            typed = True
    if process.poll() is None:
        process.kill()
    payload = process.stdout.read()
    status = process.wait()
    os.close(master)
    expected = subprocess.run([wine_run, program, "-generate", "alice", PASSWORD.decode()],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE).stdout

    failures = []
    if not typed:
        failures.append("no 'Password:' prompt on the terminal")
    if PASSWORD in plain(terminal):
        failures.append("the typed password was echoed on the terminal")
    if status != 0:
        failures.append("exit status %d" % status)
    if not payload or payload != expected:
        failures.append("the payload (%d characters) differs from the command line's (%d characters)"
                        % (len(payload), len(expected)))
    for failure in failures:
        print("FAIL: console password: " + failure)
    if not failures:
        print("console password: prompted, not echoed, same payload")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
