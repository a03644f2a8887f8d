#!/usr/bin/python3
"""-writecard and -writecards under Wine write virtual tags on virtual USB readers.

  write_cards_test.py <wine-run> <velmora_credential_service.exe> <winscard.dll> <work dir>

Blank Type 2 and Type 4 tags get the card -generate prints for the same values (a site-keyed
card with -v2, opened here with the key), read back from the tags' memory; a locked and a too-small
tag are refused with exit code 1. Never prints a password or a card's text. Exit code 0 when every
check passed.
"""
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import time

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pcsc_fixture import PcscStack  # noqa: E402

KEY = bytes(range(32))
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


class Program:
    """The service program run with an option under Wine, its input from a file, its two outputs
    read while it runs through file descriptions of their own."""

    def __init__(self, wine_run, exe, env, work, name, args, stdin_text=""):
        self.out_path = os.path.join(work, name + ".out")
        self.err_path = os.path.join(work, name + ".err")
        in_path = os.path.join(work, name + ".in")
        with open(in_path, "w") as stdin_file:
            stdin_file.write(stdin_text)
        with open(in_path, "rb") as stdin, open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen([wine_run, exe] + args, stdin=stdin, stdout=out, stderr=err, env=env)

    @staticmethod
    def _read(path):
        with open(path, "rb") as stream:
            return stream.read().decode(errors="replace").replace("\r\n", "\n")

    def out(self):
        return self._read(self.out_path)

    def err(self):
        return self._read(self.err_path)

    def wait_for(self, text, timeout=60):
        deadline = time.monotonic() + timeout
        while text not in self.out():
            if self.process.poll() is not None or time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return True

    def finish(self, timeout=90):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()


def v2_json(text):
    raw = base64.b64decode(text[len("V2:"):], validate=True)
    return json.loads(AESGCM(KEY).decrypt(raw[:12], raw[12:], b"VelmoraCard2"))


def main():
    wine_run, service_exe, dll, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    folder = os.path.join(work, "program")
    os.makedirs(folder)
    exe = os.path.join(folder, "velmora_credential_service.exe")
    shutil.copy(service_exe, exe)
    key_text = base64.b64encode(KEY).decode()
    with PcscStack(os.path.join(work, "stack")) as stack:
        stack.install_dll(dll, folder)
        env = stack.wine_env()

        def run(name, args, stdin_text=""):
            return Program(wine_run, exe, env, work, name, args, stdin_text)

        def generated(user, password):
            program = run("generate-" + user.replace("/", "_"), ["-generate", user, "-"], password + "\n")
            program.finish()
            return program.out()

        # One card onto a blank Type 2 tag already on the reader; the password from standard input.
        stack.put_tag(0, "ntag215", blank=True)
        single = run("writecard", ["-writecard", "CORP/alice", "-"], "Alice-pw-1\n")
        status = single.finish()
        out, err = single.out(), single.err()
        print(out + err, end="")
        check(status == 0, "-writecard exits 0")
        check("Put a card on the reader for CORP/alice (waiting up to 60 seconds)\n" in out,
              "-writecard says how long it waits")
        check("CORP/alice: written and checked (7-byte UID 04:A1:B2:C3:D4:E5:F6)\n" in out,
              "-writecard names the tag it wrote")
        check(stack.tag_text(0) == generated("CORP/alice", "Alice-pw-1"),
              "the Type 2 tag holds the card -generate gives")
        check("Alice-pw-1" not in out + err, "no password on either output")
        stack.take_tag(0)

        # A site-keyed card onto a blank Type 4 tag put on the second reader while it waits.
        stack.forget_tag(1)
        keyed = run("writecard-v2", ["-writecard", "-v2", "-", "CORP/bob", "-"], key_text + "\nBob-pw-2\n")
        check(keyed.wait_for("Put a card on the reader"), "-writecard -v2 waits for a tag")
        stack.put_tag(1, "type4", blank=True)
        status = keyed.finish()
        print(keyed.out() + keyed.err(), end="")
        check(status == 0, "-writecard -v2 exits 0")
        text = stack.tag_text(1) or ""
        check(text.startswith("V2:") and v2_json(text) == {"u": "CORP/bob", "p": "Bob-pw-2"},
              "the Type 4 tag holds a site-keyed card that opens under the key to the user and password")
        stack.take_tag(1)

        # Two cards from a list: each tag put on when asked and taken off once written.
        stack.forget_tag(0)
        stack.forget_tag(1)
        bulk = run("writecards", ["-writecards", "-"], "# class 4b\nCORP/carol\tCarol-pw-3\n./dave\tDave pw 4\n")
        check(bulk.wait_for("Card 1 of 2 (CORP/carol): put a card on the reader\n"), "-writecards asks for card 1")
        stack.put_tag(0, "ntag213", blank=True)
        check(bulk.wait_for("Card 1 of 2 (CORP/carol): written and checked (7-byte UID 04:A1:B2:C3:D4:E5:F6); "
                            "take it off the reader\n"), "-writecards writes card 1")
        stack.take_tag(0)
        check(bulk.wait_for("Card 2 of 2 (./dave): put a card on the reader\n"),
              "-writecards asks for card 2 once card 1 is off")
        stack.put_tag(1, "type4", blank=True)
        check(bulk.wait_for("Written 2, skipped 0, failed 0\n"), "-writecards sums up")
        stack.take_tag(1)
        status = bulk.finish()
        print(bulk.out() + bulk.err(), end="")
        check(status == 0, "-writecards exits 0")
        check(stack.tag_text(0) == generated("CORP/carol", "Carol-pw-3"), "card 1 is -generate's card on Type 2")
        check(stack.tag_text(1) == generated("./dave", "Dave pw 4"), "card 2 is -generate's card on Type 4")
        check(bulk.err() == "", "-writecards writes nothing on standard error when all went well")

        # Tags that cannot take a card are refused, with the reason, and left as they were.
        for kind, reason in (("type2-locked", "the tag is locked against writing"),
                             ("type2-small", "the tag is too small for the card text")):
            stack.forget_tag(0)
            stack.put_tag(0, kind, blank=True)
            before = stack.tag_message(0)
            refused = run("refused-" + kind, ["-writecard", "CORP/erin", "-"], "Erin-pw-5\n")
            status = refused.finish()
            print(refused.out() + refused.err(), end="")
            check(status == 1, kind + ": exit code 1")
            check(refused.err() == "CORP/erin: not written: %s\n" % reason, kind + ": refused with the reason")
            check(stack.tag_message(0) == before, kind + ": the tag is unchanged")
            stack.take_tag(0)

        # Nothing written from a list in the wrong encoding.
        with open(os.path.join(work, "utf16.in"), "wb") as stdin_file:
            stdin_file.write("CORP/frank\tFrank-pw-6\n".encode("utf-16"))
        with open(os.path.join(work, "utf16.in"), "rb") as stdin, open(os.path.join(work, "utf16.err"), "wb") as err:
            status = subprocess.run([wine_run, exe, "-writecards", "-"], stdin=stdin, stdout=subprocess.DEVNULL,
                                    stderr=err, env=env).returncode
        with open(os.path.join(work, "utf16.err")) as err:
            check(status == 2 and re.match(r"-writecards: the list on standard input is UTF-16", err.read()),
                  "a UTF-16 list is refused with exit code 2")

    # Without the tests' smart-card stack, on Wine's own stubs: one line, exit code 1.
    no_stack = Program(wine_run, service_exe, None, work, "no-stack", ["-writecard", "CORP/gina", "-"], "Gina-pw-7\n")
    status = no_stack.finish()
    check(status == 1 and re.fullmatch(r"Could not use the smart-card service \(0x[0-9A-F]{8}\): nothing written\n",
                                       no_stack.err()),
          "no smart-card service: one line and exit code 1 (%d, %r)" % (status, no_stack.err()))

    print("%d check(s) failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
