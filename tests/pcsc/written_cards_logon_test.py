#!/usr/bin/python3
"""Cards written with -writecard and -writecards log their users on: the installed service under
Wine reads the tags on its virtual USB readers, and the LogonUI stand-in logs on.

  written_cards_logon_test.py --bin <folder of the Windows build's programs>
                              --dll <the tests' winscard.dll> --work <scratch folder>

Uses the USB reader test's installed service, readers and stand-in. Every process started here is
ended by its id, and the prefix's wineserver killed, on every way out. Exit code 0 when every case
passed.
"""
import argparse
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "readers"))
import usb_reader_test  # noqa: E402
from usb_reader_test import INSTALL_DIR_WINDOWS, SERVICE_EXE, UsbReaderTest  # noqa: E402
from system_test import Failure, check, say  # noqa: E402

WRITTEN = [("CORP/wendy", "Willow-3-Harbor"), ("./xavier", "Xylem 7 Canyon")]
usb_reader_test.PASSWORDS.extend(password for _, password in WRITTEN)


def write(test, name, args, stdin_text):
    """Runs the installed program with a card-writing option; gives (exit code, output)."""
    test.runs += 1
    # Standard input holds the passwords: not among the outputs that must hold none.
    stdin_path = test.work / ("%s.in" % name)
    with open(stdin_path, "w") as stdin_file:
        stdin_file.write(stdin_text)
    with open(stdin_path, "rb") as stdin, \
            open(test.out / ("run-%d.out" % test.runs), "w+b") as output:
        process = subprocess.run(["wine", INSTALL_DIR_WINDOWS + "\\" + SERVICE_EXE, *args], env=test.env,
                                 cwd=test.install_dir, stdin=stdin, stdout=output, stderr=subprocess.STDOUT,
                                 timeout=90)
        output.seek(0)
        text = output.read().decode("utf-8", errors="replace").replace("\r", "")
    stdin_path.unlink()
    return process.returncode, text


def case_written_cards_log_on(test):
    """A legacy card written onto a blank Type 2 tag and a site-keyed one onto a blank Type 4 tag
    log their users on once tapped."""
    (legacy_user, legacy_password), (keyed_user, keyed_password) = WRITTEN
    stack = test.stack
    for reader in (0, 1):
        stack.take_tag(reader)
        stack.forget_tag(reader)

    stack.put_tag(0, "ntag215", blank=True)
    status, output = write(test, "writecard", ["-writecard", legacy_user, "-"], legacy_password + "\n")
    check(status == 0 and "%s: written and checked" % legacy_user in output, "-writecard failed: " + output)
    test.cards["written legacy"] = stack.tag_text(0)
    stack.take_tag(0)
    start = test.logonui.mark()
    stack.put_tag(0, "ntag215")
    say("  -writecard, Type 2 tag      | " + test.expect_logon(legacy_user, legacy_password, start))
    stack.take_tag(0)

    stack.put_tag(1, "type4", blank=True)
    status, output = write(test, "writecards", ["-writecards", "-v2", "-", "-"],
                           "%s\n%s\t%s\n" % (test.card_key, keyed_user, keyed_password))
    check(status == 0 and "Written 1, skipped 0, failed 0" in output, "-writecards -v2 failed: " + output)
    test.cards["written site-keyed"] = stack.tag_text(1)
    check(test.cards["written site-keyed"].startswith("V2:"), "-writecards -v2 wrote no site-keyed card")
    stack.take_tag(1)
    start = test.logonui.mark()
    stack.put_tag(1, "type4")
    say("  -writecards -v2, Type 4 tag | " + test.expect_logon(keyed_user, keyed_password, start))
    stack.take_tag(1)


CASES = [
    ("the virtual readers open", UsbReaderTest.case_readers_open),
    ("written cards log on", case_written_cards_log_on),
    ("no secret anywhere", UsbReaderTest.case_no_secret_anywhere),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, type=Path)
    parser.add_argument("--dll", required=True, type=Path)
    parser.add_argument("--work", required=True, type=Path)
    args = parser.parse_args()
    test = UsbReaderTest(args.bin.resolve(), args.dll.resolve(), args.work.resolve())

    def on_signal(number, _frame):
        raise Failure("stopped by signal %d" % number)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGALRM, on_signal)
    signal.alarm(300)
    began = time.monotonic()
    results = []
    try:
        test.setup()
        for name, case in CASES:
            if results and not results[-1][1].startswith("passed"):
                results.append((name, "not run"))
                continue
            say("\n== " + name)
            case_began = time.monotonic()
            try:
                case(test)
                results.append((name, "passed (%.1f s)" % (time.monotonic() - case_began)))
            except Exception as failure:  # a broken expectation, or an error of this script
                say("  FAILED: %s" % failure)
                results.append((name, "FAILED: %s" % failure))
    except Exception as failure:
        say("FAILED in setup: %s" % failure)
        results.append(("setup", "FAILED: %s" % failure))
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        test.teardown()
    say("\n== Summary (%.0f s)" % (time.monotonic() - began))
    for name, result in results:
        say("  %-40s %s" % (name, result))
    ok = bool(results) and all(result.startswith("passed") for _, result in results)
    if ok:
        shutil.rmtree(test.prefix)
    say("Written cards logon test %s; output in %s" % ("passed" if ok else "FAILED", args.work))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
