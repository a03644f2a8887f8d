#!/usr/bin/python3
"""Cards written with -writecard and -writecards log their users on: the installed service under
Wine reads the tags on its virtual USB readers, and the LogonUI stand-in logs on.

  written_cards_logon_test.py --bin <folder of the Windows build's programs>
                              --dll <the tests' winscard.dll> --work <scratch folder>

Uses the USB reader test's installed service, readers and stand-in. Every process started here is
ended by its id, and the prefix's wineserver killed, on every way out. Exit code 0 when every case
passed.
"""
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "readers"))
import usb_reader_test  # noqa: E402
from usb_reader_test import INSTALL_DIR_WINDOWS, SERVICE_EXE, UsbReaderTest  # noqa: E402
from system_test import check, say  # noqa: E402

WRITTEN = [("CORP/wendy", "Willow-3-Harbor"), ("./xavier", "Xylem 7 Canyon")]
usb_reader_test.PASSWORDS.extend(password for _, password in WRITTEN)


def write(test, name, args, stdin_text):
    """Runs the installed program with a card-writing option; gives (exit code, output)."""
    # Standard input holds the passwords: not among the outputs that must hold none.
    stdin_path = test.work / ("%s.in" % name)
    with open(stdin_path, "w") as stdin_file:
        stdin_file.write(stdin_text)
    try:
        return test.run(["wine", INSTALL_DIR_WINDOWS + "\\" + SERVICE_EXE, *args], timeout=90, cwd=test.install_dir,
                        stdin_path=stdin_path)
    finally:
        stdin_path.unlink()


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
    return usb_reader_test.run(__doc__.splitlines()[0], CASES, 300, "Written cards logon test")


if __name__ == "__main__":
    sys.exit(main())
