#!/usr/bin/python3
"""The service's USB card readers under Wine: the real service installed in a prefix of its own,
first on Wine's own smart-card stubs, then on two virtual PC/SC readers (the tests' winscard.dll,
the bridge, pcscd and virtual tags), with the LogonUI stand-in as the provider's host.

  usb_reader_test.py --bin <folder of the Windows build's programs> --dll <the tests' winscard.dll>
                     --work <scratch folder>

Every process started here is ended by its id, and the prefix's wineserver killed, on every way
out. Exit code 0 when every case passed.
"""
import argparse
import re
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))
sys.path.insert(0, str(ROOT / "tests" / "pcsc"))
from system_test import (INSTALL_DIR_WINDOWS, SERVICE_EXE, SERVICE_NAME, ServiceInPrefix, check,  # noqa: E402
                         log_line, run_cases, say)
from pcsc_fixture import READERS, PcscStack  # noqa: E402

LOCAL_KEY = r"HKLM\SOFTWARE\Velmora\CredentialProvider"
RUN_LIMIT_SECONDS = 500

LEGACY_USER, LEGACY_PASSWORD = "CORP/uma", "Spruce-4-Lantern"
V2_USER, V2_PASSWORD = "CORP/vera", "Quartz-8-Meadow"
PASSWORDS = [LEGACY_PASSWORD, V2_PASSWORD]
# Every card a USB reader takes logs this. (The provider repeats the last card it got for its ten
# seconds whenever the service comes and goes, so the LogonUI stand-in cannot tell a card not read.)
RECEIVED = r"\[I\] Card received on USB reader "


def reader_line(reader, text):
    return log_line("I", "USB reader %s%s" % (READERS[reader], text))


class UsbReaderTest(ServiceInPrefix):
    def __init__(self, bin_dir, dll, work):
        # Wine keeps no event log to read back, but prints each event's strings on its eventlog
        # channel: information as trace, warnings as warn, in the output of the service manager.
        super().__init__(bin_dir, work, winedebug="-all,+eventlog")
        self.dll = dll
        self.stack = None
        self.cards = {}
        self.card_key = None
        # The outputs of the runs that print a card or the key: the only places allowed to hold one.
        self.generator_outputs = set()

    # ----- running programs -----

    def program(self, *args):
        return self.wine(INSTALL_DIR_WINDOWS + "\\" + SERVICE_EXE, *args, cwd=self.install_dir)

    def restart_service(self, *patterns):
        """Stops the service, starts it again and waits for each pattern's next line in its log."""
        marks = {pattern: self.logs.count(pattern) for pattern in patterns}
        self.stop_service()
        start = self.logonui.mark() if self.logonui else 0
        starter = self.start_wine("starter", "system_probe.exe", "start-service", SERVICE_NAME)
        starter.wait_for("^running$", 30, what="the service did not report running")
        if self.logonui:
            self.logonui.wait_for(r"^\[I\] Service connected$", 15, start)
        for pattern in patterns:
            self.logs.wait_count(pattern, marks[pattern] + 1, 15, what="after the restart")

    def expect_logon(self, user, password, after, timeout=10):
        domain, name = user.split("/")
        pattern = r'^logon type=2 domain="%s" user="%s" password_length=%d$' % (domain, re.escape(name),
                                                                              len(password))
        return self.logonui.wait_for(pattern, timeout, after, "no logon of %s" % user)[1]

    def expect_status(self, *lines):
        """-status shows each of these lines (from their start)."""
        _, output = self.program("-status")
        shown = output.splitlines()
        for line in lines:
            check(any(text.startswith(line) for text in shown), "-status did not show %r: %s" % (line, output))
        say("  -status | " + "\n  -status | ".join(text for text in shown if "USB " in text))

    def expect_no_more(self, pattern, count, seconds, what):
        time.sleep(seconds)
        seen = self.logs.count(pattern)
        check(seen == count, "%s: %d lines matching %r, not %d" % (what, seen, pattern, count))

    # ----- setup and teardown -----

    def setup(self):
        say("== Setup: a fresh Wine prefix, the service installed from %s" % INSTALL_DIR_WINDOWS)
        self.fresh_prefix()
        self.keep_server()
        # Wine's own services settle before ours is registered (see tools/wine-settle.sh).
        previous = None
        for _ in range(40):
            current = self.wine("reg", "query", r"HKLM\System\CurrentControlSet\Control\ServiceCurrent")[1]
            if current and current == previous:
                break
            previous = current
            time.sleep(0.5)
        self.copy_programs()

        status, output = self.wine(self.bin / SERVICE_EXE, "-generate", LEGACY_USER, LEGACY_PASSWORD)
        check(status == 0, "-generate failed")
        self.cards[LEGACY_USER] = output.strip()
        self.generator_outputs.add("run-%d.out" % self.runs)
        status, output = self.wine(self.bin / SERVICE_EXE, "-newkey")
        check(status == 0, "-newkey failed")
        self.card_key = output.strip()
        self.generator_outputs.add("run-%d.out" % self.runs)
        status, output = self.wine(self.bin / SERVICE_EXE, "-generate-v2", self.card_key, V2_USER, V2_PASSWORD)
        check(status == 0 and output.startswith("V2:"), "-generate-v2 failed")
        self.cards[V2_USER] = output
        self.generator_outputs.add("run-%d.out" % self.runs)

        status, output = self.program("-register")
        check(status == 0 and "[I] Service is starting" in output, "-register did not start the service: " + output)
        status, output = self.program("-setkey", self.card_key)
        check(status == 0, "-setkey failed: " + output)

    def release(self):
        if self.stack:
            self.stack.stop()

    # ----- the cases -----

    def case_without_a_smart_card_stack(self):
        """On Wine's own stubs (no smart-card service): one line, the service runs, no busy loop."""
        unavailable = r"\[I\] USB card readers: the smart-card service is not available \(0x[0-9A-F]{8}\); "
        self.logs.wait_count(unavailable, 1, 20)
        self.logs.wait_count(log_line("I", "NfcReaders: all (default)"), 1, 5)
        # The retries in these seconds say nothing more.
        self.expect_no_more(unavailable, 1, 4, "repeated lines")
        check("RUNNING" in self.wine("sc", "query", SERVICE_NAME)[1], "the service is not running")
        self.expect_status("ok   USB card readers: the smart-card service is not available (0x")
        line = [line for line in self.logs.lines() if re.search(unavailable, line)][0]
        say("  " + line.split("] ", 1)[1])

    def case_readers_open(self):
        """With the PC/SC stack, both virtual readers are opened."""
        self.stack = PcscStack(str(self.work / "stack"))
        self.stack.start()
        say("  pcscd in a mount namespace of its own: %s" % self.stack.isolated)
        self.stack.install_dll(str(self.dll), str(self.install_dir))
        self.wine("reg", "add", r"HKCU\Software\Wine\AppDefaults\%s\DllOverrides" % SERVICE_EXE, "/v", "winscard",
                  "/d", "native", "/f")
        self.logonui = self.start_wine("logonui", "logonui_standin.exe", "--scenario", "logon", "--seconds",
                                       RUN_LIMIT_SECONDS, INSTALL_DIR_WINDOWS)
        self.logonui.wait_for(r"^GetCredentialCount ", 30)
        self.restart_service(reader_line(0, " is open"), reader_line(1, " is open"))

    def case_cards_log_on(self):
        """A V2 card on a Type 2 tag and a legacy card on a Type 4 tag log their users on."""
        start = self.logonui.mark()
        self.stack.put_tag(0, "ntag215", text=self.cards[V2_USER])
        say("  V2 card, Type 2 tag     | " + self.expect_logon(V2_USER, V2_PASSWORD, start))
        self.logs.wait_count(log_line("I", "Card received on USB reader " + READERS[0]), 1, 5)
        start = self.logonui.mark()
        self.stack.put_tag(1, "type4", text=self.cards[LEGACY_USER])
        say("  legacy card, Type 4 tag | " + self.expect_logon(LEGACY_USER, LEGACY_PASSWORD, start))

    def case_card_left_on_the_reader(self):
        """A tag left on the reader logs on once; taken off and tapped again, it logs on again."""
        received = log_line("I", "Card received on USB reader " + READERS[0])
        self.expect_no_more(received, 1, 3, "the tag left on the reader")
        start = self.logonui.mark()
        self.stack.take_tag(0)
        self.stack.put_tag(0, "ntag215")
        say("  tapped again | " + self.expect_logon(V2_USER, V2_PASSWORD, start))
        self.logs.wait_count(received, 2, 5)
        # A card already on the reader when the service starts was not tapped: it is not read. (The
        # provider still holds the last card for its ten seconds, so only the service's log tells.)
        self.restart_service(reader_line(0, " is open"))
        self.expect_no_more(received, 2, 2, "a card on the reader at the service's start")
        check(self.logs.count(reader_line(0, " is gone")) == 0, "the service's stop reported the readers gone")
        self.stack.take_tag(0)
        self.stack.take_tag(1)

    def case_reader_daemon_restart(self):
        """The readers' daemon stopped and started: the readers are lost and back, the next tap works."""
        marks = {pattern: self.logs.count(pattern) for pattern in (reader_line(0, " is gone"), reader_line(0, " is open"))}
        self.stack.stop_daemon()
        self.logs.wait_count(reader_line(0, " is gone"), marks[reader_line(0, " is gone")] + 1, 10)
        time.sleep(1)
        back = time.monotonic()
        self.stack.start_daemon()
        self.logs.wait_count(reader_line(0, " is open"), marks[reader_line(0, " is open")] + 1, 20)
        say("  readers back %.1f s after the daemon" % (time.monotonic() - back))
        start = self.logonui.mark()
        self.stack.put_tag(0, "ntag215")
        say("  next tap | " + self.expect_logon(V2_USER, V2_PASSWORD, start))
        self.stack.take_tag(0)

    def case_no_reader_connected(self):
        """The smart-card service with no reader: one line, the service waits; the readers then come back."""
        none = log_line("I", "USB card readers: none connected; waiting for one")
        opened = reader_line(0, " is open")
        marks = {pattern: self.logs.count(pattern) for pattern in (none, opened)}
        self.stack.stop_daemon()
        # The daemon with no reader configured. (Debian's pcscd does not add a serial reader on
        # --hotplug, so a reader cannot be plugged in while it runs.)
        config = Path(self.stack.work_dir) / "reader.conf.d"
        aside = Path(self.stack.work_dir) / "vpcd.aside"
        (config / "vpcd").rename(aside)
        try:
            with open(self.out / "pcscd-empty.log", "wb") as log:
                daemon = subprocess.Popen(["pcscd", "--foreground", "--info", "--config", str(config)],
                                          stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
            try:
                self.logs.wait_count(none, marks[none] + 1, 20, what="a daemon without readers")
                self.expect_no_more(none, marks[none] + 1, 2, "a daemon without readers")
                check(self.logs.count(opened) == marks[opened], "a reader was opened while there was none")
                check("RUNNING" in self.wine("sc", "query", SERVICE_NAME)[1], "the service is not running")
            finally:
                daemon.terminate()
                daemon.wait(10)
        finally:
            aside.rename(config / "vpcd")
        self.stack.start_daemon()
        self.logs.wait_count(opened, marks[opened] + 1, 20, what="the readers back")
        start = self.logonui.mark()
        self.stack.put_tag(0, "ntag215")
        say("  readers back, tap | " + self.expect_logon(V2_USER, V2_PASSWORD, start))
        self.stack.take_tag(0)

    def case_reader_events(self):
        """Each reader has its events: opened once, then lost and back with the readers' daemon, and
        nothing at the service's stops."""
        event = re.compile(r'^([0-9a-f]+):(trace|warn|err):eventlog:ReportEventW L"USB reader %s"$' %
                           re.escape(READERS[0]))
        by_thread = {}
        for path in sorted(self.out.iterdir()):
            for line in path.read_text(errors="replace").replace("\r", "").splitlines():
                found = event.match(line)
                if found:
                    by_thread.setdefault(found.group(1), []).append(found.group(2))
        # The service's process that saw the daemon stop twice: opened, lost, back, lost, back.
        sequences = sorted(by_thread.values(), key=len)
        check(sequences and sequences[-1] == ["trace", "warn", "trace", "warn", "trace"],
              "the events of %s were %s" % (READERS[0], sequences))
        check(all(sequence == ["trace"] for sequence in sequences[:-1]),
              "a service run without a loss reported more than the opening: %s" % sequences)
        say("  %s: %s" % (READERS[0], ", ".join({"trace": "information", "warn": "warning"}[level]
                                                  for level in sequences[-1])))

    def case_other_cards_left_alone(self):
        """A contact card and an empty tag get one line each and log nobody on."""
        for kind, reason in (("contact", "not an NFC Forum tag"),
                             ("ntag213", "an NFC Forum tag without a text record")):
            line = reader_line(1, ": card left alone: " + reason)
            before = self.logs.count(line)
            cards = self.logs.count(RECEIVED)
            self.stack.forget_tag(1)
            self.stack.put_tag(1, kind, blank=True)
            self.logs.wait_count(line, before + 1, 10, what=kind)
            self.expect_no_more(line, before + 1, 2, kind)
            check(self.logs.count(RECEIVED) == cards, "a %s was taken as a card" % kind)
            self.stack.take_tag(1)
            say("  %-8s | %s" % (kind, [text for text in self.logs.lines() if re.search(line, text)][-1].split("] ")[1]))

    def case_readers_setting(self):
        """NfcReaders: a text picks the reader whose name has it; none opens nothing."""
        self.wine("reg", "add", LOCAL_KEY, "/v", "NfcReaders", "/d", "PCD 00 01", "/f")
        self.restart_service(reader_line(0, ' is not used: NfcReaders is names containing "PCD 00 01"'),
                             reader_line(1, " is open"))
        self.expect_status('ok   USB reader %s: not used, NfcReaders is names containing "PCD 00 01"' % READERS[0],
                           "ok   USB reader %s: used" % READERS[1],
                           'ok   setting NfcReaders: names containing "PCD 00 01" (local setting)')
        received = log_line("I", "Card received on USB reader " + READERS[0])
        count = self.logs.count(received)
        self.stack.put_tag(0, "ntag215")
        self.expect_no_more(received, count, 2, "a tap on the reader left out")
        self.stack.take_tag(0)
        start = self.logonui.mark()
        self.stack.forget_tag(1)
        self.stack.put_tag(1, "type4", text=self.cards[LEGACY_USER])
        say("  the reader picked | " + self.expect_logon(LEGACY_USER, LEGACY_PASSWORD, start))
        self.stack.take_tag(1)

        self.wine("reg", "add", LOCAL_KEY, "/v", "NfcReaders", "/d", "none", "/f")
        opened = self.logs.count(r"\[I\] USB reader .* is open$")
        self.restart_service(log_line("I", "USB card readers are off: NfcReaders is none"))
        cards = self.logs.count(RECEIVED)
        self.stack.put_tag(1, "type4")
        self.expect_no_more(r"\[I\] USB reader .* is open$", opened, 2, "NfcReaders none")
        check(self.logs.count(RECEIVED) == cards, "a tap was read with NfcReaders none")
        self.stack.take_tag(1)
        self.wine("reg", "delete", LOCAL_KEY, "/v", "NfcReaders", "/f")

    def case_no_secret_anywhere(self):
        """No log and no output holds a password, a card text or the card key."""
        files = list(self.logs.folder.iterdir()) + sorted(self.out.iterdir())
        secrets = [secret.encode() for secret in PASSWORDS + list(self.cards.values()) + [self.card_key]]
        found = [path.name for path in files if path.name not in self.generator_outputs and
                 any(secret in path.read_bytes() for secret in secrets)]
        check(not found, "secrets written in: " + ", ".join(found))
        say("  none in %d files" % len(files))


CASES = [
    ("without a smart-card stack", UsbReaderTest.case_without_a_smart_card_stack),
    ("the virtual readers open", UsbReaderTest.case_readers_open),
    ("V2 and legacy cards log on", UsbReaderTest.case_cards_log_on),
    ("a card left on the reader", UsbReaderTest.case_card_left_on_the_reader),
    ("the readers' daemon restarted", UsbReaderTest.case_reader_daemon_restart),
    ("no reader connected", UsbReaderTest.case_no_reader_connected),
    ("events per reader", UsbReaderTest.case_reader_events),
    ("other cards left alone", UsbReaderTest.case_other_cards_left_alone),
    ("NfcReaders", UsbReaderTest.case_readers_setting),
    ("no secret anywhere", UsbReaderTest.case_no_secret_anywhere),
]


def run(description, cases, limit_seconds, title):
    """Runs `cases` on the options of the command line; gives the exit code."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--bin", required=True, type=Path)
    parser.add_argument("--dll", required=True, type=Path)
    parser.add_argument("--work", required=True, type=Path)
    args = parser.parse_args()
    test = UsbReaderTest(args.bin.resolve(), args.dll.resolve(), args.work.resolve())
    ok = run_cases(test, cases, limit_seconds, 40)
    if ok:
        test.drop_prefix()
    say("%s %s; output in %s" % (title, "passed" if ok else "FAILED", args.work))
    return 0 if ok else 1


def main():
    return run(__doc__.splitlines()[0], CASES, RUN_LIMIT_SECONDS, "USB reader test")


if __name__ == "__main__":
    sys.exit(main())
