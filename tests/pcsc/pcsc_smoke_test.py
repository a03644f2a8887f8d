#!/usr/bin/python3
"""Smart-card calls of a Windows program under Wine reach virtual tags through the tests'
winscard.dll and the bridge.

  pcsc_smoke_test.py <wine-run> <pcsc_smoke.exe> <work dir>

A Type 2 tag lies on the first reader from the start; the Type 4 tag is put on the second one
only once the program waits. Exit code 0 when every check passed.
"""
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pcsc_fixture import PcscStack  # noqa: E402
import virtual_tags  # noqa: E402

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def run(wine_run, argv, env, output_path, when_waiting):
    """Runs a program under Wine to its end; calls `when_waiting` once it prints "waiting".
    Gives its exit status, its output and whether it waited."""
    # Output goes to a file: a wineserver started here inherits it and may outlive the test.
    # It is read through a file description of its own: moving the writer's offset would
    # make the program overwrite what it wrote.
    with open(output_path, "wb") as output:
        process = subprocess.Popen([wine_run] + argv, stdout=output, stderr=subprocess.STDOUT, env=env)

    def program_output():
        with open(output_path, "rb") as output_in:
            return output_in.read().decode(errors="replace").replace("\r\n", "\n")

    deadline = time.monotonic() + 90
    waited = False
    while process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
        if not waited and "waiting" in program_output():
            when_waiting()
            waited = True
    if process.poll() is None:
        process.kill()
    status = process.wait()
    text = program_output()
    sys.stdout.write(text)
    return status, text, waited


def main():
    wine_run, program, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    with PcscStack(os.path.join(work, "stack")) as stack:
        stack.put_tag(0, "ntag215", text="smoke test text one")
        status, text, put = run(wine_run, [program], stack.wine_env(), os.path.join(work, "smoke.out"),
                                lambda: stack.put_tag(1, "type4", text="smoke test text two", wait=False))

        def line(pattern):
            found = re.search(pattern, text, re.M)
            return found.groups() if found else None

        check(status == 0, "the program ended with 0")
        check(put, "the program waited for the second tag")
        check(line(r"^establish 00000000$") is not None, "a context is established")
        check(re.findall(r"^reader (.*)$", text, re.M) == ["Virtual PCD 00 00", "Virtual PCD 00 01"],
              "both virtual readers are listed")
        check(line(r"^list 00000000 small buffer (80100008)$") is not None,
              "a buffer too small for the reader list is refused as too small")
        check(line(r"^first look 00000000 present 1 0$") is not None,
              "the first look sees the Type 2 tag and an empty second reader")
        check(line(r"^arrived after \d+ ms atr 3B80800101$") is not None,
              "the wait returns when the Type 4 tag arrives, with its ATR")
        check(line(r"^status 00000000 reader Virtual PCD 00 00 state [4-6] protocol 2 atr "
                   r"3B8F8001804F0CA0000003060300030000000068$") is not None,
              "SCardStatus gives the reader, a powered state in Windows' numbering, T=1 and the ATR")
        check(line(r"^type2 uid 04A1B2C3D4E5F6 9000$") is not None, "the Type 2 tag's UID")
        check(line(r"^type2 read 16 bytes 9000 cc E1103F00 tlv 03$") is not None,
              "16 bytes from page 3: the capability container, then the NDEF TLV")
        check(line(r"^type2 write page 39 9000 transaction 00000000 00000000$") is not None,
              "a page written inside a transaction")
        check(line(r"^type4 select application 9000$") is not None, "the NDEF application selected")
        check(line(r"^type4 cc 000F20003B00340406E10404000000 9000$") is not None,
              "the Type 4 capability container")
        record = virtual_tags.text_record("smoke test text two")
        check(line(r"^type4 ndef length %04X 9000$" % len(record)) is not None,
              "the Type 4 NDEF file's length")
        cancel = line(r"^cancel 00000000 wait (80100002) after (\d+) ms$")
        check(cancel is not None and 300 <= int(cancel[1]) < 3000,
              "SCardCancel from another thread ends an endless wait with SCARD_E_CANCELLED")
        check(line(r"^unknown reader (80100009)$") is not None,
              "an unknown reader is SCARD_E_UNKNOWN_READER")
        check(line(r"^pnp (8010000A)$") is not None,
              "the Plug and Play reader with the reader count unchanged times out")

        # The page the program wrote is in the tag's memory, and the text is as it was.
        with open(os.path.join(work, "stack", "tag0.memory"), "rb") as memory_in:
            memory = memory_in.read()
        check(memory[4 * 39:4 * 40] == bytes.fromhex("CAFE0001"), "the written page reached the tag")
        check(stack.tag_text(0) == "smoke test text one", "the tag's text record is unchanged")

        # As a service would run: from a folder with the DLL and the bridge's port file beside
        # the program, the override in the registry, nothing in the environment.
        folder = os.path.join(work, "installed")
        os.makedirs(folder)
        shutil.copy(program, folder)
        stack.install_dll(os.path.join(os.path.dirname(program), "winscard.dll"), folder)
        key = "HKCU\\Software\\Wine\\AppDefaults\\pcsc_smoke.exe\\DllOverrides"
        env = {k: v for k, v in os.environ.items() if k != "VELMORA_PCSC_BRIDGE"}
        subprocess.run([wine_run, "reg", "add", key, "/v", "winscard", "/d", "native", "/f"],
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

        def restart_daemon():
            stack.stop_daemon()
            time.sleep(1)
            stack.start_daemon()

        try:
            status, text, waited = run(wine_run, [os.path.join(folder, "pcsc_smoke.exe"), "restart"], env,
                                       os.path.join(work, "restart.out"), restart_daemon)
        finally:
            subprocess.run([wine_run, "reg", "delete", key, "/f"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check(status == 0 and waited, "the installed program ran and waited")
        check(re.search(r"^establish 00000000$", text, re.M) is not None,
              "the DLL found the bridge through the port file beside it")
        check(re.search(r"^wait 8010001E$", text, re.M) is not None,
              "a wait ends with SCARD_E_SERVICE_STOPPED when the reader daemon stops")
        check(re.search(r"^old context 8010001E$", text, re.M) is not None,
              "the old context is refused as SCARD_E_SERVICE_STOPPED")
        check(re.search(r"^establish while gone 8010001D$", text, re.M) is not None,
              "a new context while the daemon is away is SCARD_E_NO_SERVICE")
        check(re.search(r"^back 00000000 first reader Virtual PCD 00 00$", text, re.M) is not None,
              "a new context sees the readers once the daemon is back")

    print("%d check(s) failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
