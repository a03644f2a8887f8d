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
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))
sys.path.insert(0, str(ROOT / "tests" / "pcsc"))
from system_test import Failure, Logs, Process, check, log_line, say  # noqa: E402
from pcsc_fixture import READERS, PcscStack  # noqa: E402

SERVICE_NAME = "velmora_credential_service"
SERVICE_EXE = "velmora_credential_service.exe"
INSTALL_DIR_WINDOWS = r"C:\Program Files\Velmora"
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


class UsbReaderTest:
    def __init__(self, bin_dir, dll, work):
        self.bin = bin_dir
        self.dll = dll
        self.work = work
        self.prefix = work / "wineprefix"
        self.out = work / "output"
        self.install_dir = self.prefix / "drive_c" / "Program Files" / "Velmora"
        self.logs = Logs(self.prefix / "drive_c" / "ProgramData" / "Velmora" / "CredentialProvider" / "Logs")
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", LANG="C.UTF-8",
                        VELMORA_WINE_FILE_SDDL="O:BAG:SYD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;OICIIOID;GA;;;CO)"
                                               "(A;ID;0x1200a9;;;BU)")
        self.env.pop("LC_ALL", None)
        self.processes = []
        self.runs = 0
        self.stack = None
        self.logonui = None
        self.cards = {}
        self.card_key = None
        # The outputs of the runs that print a card or the key: the only places allowed to hold one.
        self.generator_outputs = set()

    # ----- running programs -----

    def run(self, argv, timeout=60, cwd=None):
        """Runs a command to its end, its output into a file (a wineserver it starts may keep it
        open); gives (exit code, output)."""
        self.runs += 1
        with open(self.out / ("run-%d.out" % self.runs), "w+b") as output:
            process = subprocess.Popen(argv, env=self.env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=output,
                                       stderr=subprocess.STDOUT)
            try:
                status = process.wait(timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                raise Failure("%s did not end within %g s" % (" ".join(map(str, argv[:3])), timeout))
            output.seek(0)
            return status, output.read().decode("utf-8", errors="replace").replace("\r", "")

    def wine(self, *args, timeout=60, cwd=None):
        return self.run(["wine", *map(str, args)], timeout=timeout, cwd=cwd)

    def program(self, *args):
        return self.wine(INSTALL_DIR_WINDOWS + "\\" + SERVICE_EXE, *args, cwd=self.install_dir)

    def start_wine(self, name, program, *args):
        process = Process("%s-%d" % (name, len(self.processes) + 1), ["wine", str(self.bin / program), *map(str, args)],
                          self.env, self.out)
        self.processes.append(process)
        return process

    def restart_service(self, *patterns):
        """Stops the service, starts it again and waits for each pattern's next line in its log."""
        marks = {pattern: self.logs.count(pattern) for pattern in patterns}
        status, output = self.wine("sc", "stop", SERVICE_NAME)
        check(status == 0, "sc stop failed (%d): %s" % (status, output))
        deadline = time.monotonic() + 15
        while "STOPPED" not in self.wine("sc", "query", SERVICE_NAME)[1]:
            check(time.monotonic() < deadline, "the service did not stop within 15 s")
            time.sleep(0.2)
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

    def expect_no_more(self, pattern, count, seconds, what):
        time.sleep(seconds)
        seen = self.logs.count(pattern)
        check(seen == count, "%s: %d lines matching %r, not %d" % (what, seen, pattern, count))

    # ----- setup and teardown -----

    def setup(self):
        say("== Setup: a fresh Wine prefix, the service installed from %s" % INSTALL_DIR_WINDOWS)
        if self.work.exists():
            shutil.rmtree(self.work)
        self.out.mkdir(parents=True)
        status, output = self.run(["wineboot", "--init"], timeout=240)
        check(status == 0, "wineboot failed: " + output)
        self.wine("reg", "add", r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Authentication\Credential Providers",
                  "/f")
        self.run(["wineserver", "-k"])
        self.run(["wineserver", "-w"], timeout=60)
        # A persistent server, so that a pause between wine commands does not end the service.
        subprocess.Popen(["wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True).wait(30)
        # Wine's own services settle before ours is registered (see tools/wine-settle.sh).
        previous = None
        for _ in range(40):
            current = self.wine("reg", "query", r"HKLM\System\CurrentControlSet\Control\ServiceCurrent")[1]
            if current and current == previous:
                break
            previous = current
            time.sleep(0.5)
        self.install_dir.mkdir(parents=True)
        for name in (SERVICE_EXE, "VelmoraCredentialProvider.dll"):
            shutil.copy(self.bin / name, self.install_dir)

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

    def teardown(self):
        try:
            for process in reversed(self.processes):
                process.stop()
        finally:
            try:
                if self.stack:
                    self.stack.stop()
            finally:
                subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    # ----- the cases -----

    def case_without_a_smart_card_stack(self):
        """On Wine's own stubs (no smart-card service): one line, the service runs, no busy loop."""
        unavailable = r"\[I\] USB card readers: the smart-card service is not available \(0x[0-9A-F]{8}\); "
        self.logs.wait_count(unavailable, 1, 20)
        self.logs.wait_count(log_line("I", "NfcReaders: all (default)"), 1, 5)
        # The retries in these seconds say nothing more.
        self.expect_no_more(unavailable, 1, 4, "repeated lines")
        check("RUNNING" in self.wine("sc", "query", SERVICE_NAME)[1], "the service is not running")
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
    ("other cards left alone", UsbReaderTest.case_other_cards_left_alone),
    ("NfcReaders", UsbReaderTest.case_readers_setting),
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
    signal.alarm(RUN_LIMIT_SECONDS)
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
    ok = results and all(result.startswith("passed") for _, result in results)
    if ok:
        shutil.copytree(test.logs.folder, test.work / "logs", dirs_exist_ok=True)
        shutil.rmtree(test.prefix)
    say("USB reader test %s; output in %s" % ("passed" if ok else "FAILED", args.work))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
