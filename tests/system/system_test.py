#!/usr/bin/env python3
"""System test: the real service installed under Wine, with the stand-ins for the display
application (control pipe) and LogonUI (the provider library), COM1 on a pseudo-terminal, faults
and bad input on every way in.

  system_test.py --bin <folder of the Windows build's programs> --work <scratch folder>

Everything runs in a fresh Wine prefix under --work; every process started here is ended, and
the prefix's wineserver killed, on every way out. Exit code 0 when every case passed.
"""
import argparse
import base64
import json
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from serial_device import SerialDevice  # noqa: E402  (found through the path set just above)

SERVICE_NAME = "velmora_credential_service"
SERVICE_EXE = "velmora_credential_service.exe"
SERVICE_PIPE = r"\\.\pipe\VelmoraCredentialService"
CONTROL_PIPE = r"\\.\pipe\VelmoraQuillon_Control"
INSTALL_DIR_WINDOWS = r"C:\Program Files\Velmora"
# The whole run must end well inside CTest's limit, so that the clean-up always runs here; about
# three times what a run takes on an idle machine (about 220 s), for loaded CI machines.
RUN_LIMIT_SECONDS = 700

# Cards tapped on the display's reader (control pipe): user -> password.
PIPE_CARDS = {
    "CORP/alice": "Tulip-7-Garden",
    "CORP/carol": "Maple-4-Window",
    "CORP/dave": "Copper-8-Kettle",
    "CORP/frank": "Velvet-2-Anchor",
    "CORP/hank": "Granite-6-Lantern",
    "CORP/ivy": "Saffron-3-Bridge",
    "CORP/judy": "Meadow-9-Compass",
    "CORP/kim": "Zo\u00eb-5-\u00dcn\u00efcode",
    "CORP/nina": "Juniper-4-Lagoon",
    "CORP/olivia": "Cobalt-7-Harvest",
    # Sent only inside messages that must be dropped.
    "CORP/mallory": "Decoy-8-Shadow",
}
# Cards as lines of credential text on COM1.
SERIAL_CARDS = {
    "CORP/bob": "Harbour-3-Lights",
    "CORP/erin": "Willow-1-Candle",
    "CORP/gina": "Pebble-5-Orchard",
    "CORP/lena": "Falcon-7-Ribbon",
    "CORP/olga": "Thistle-4-Lagoon",
    "CORP/pete": "Juniper-6-Harbor",
    "CORP/quinn": "Lantern-8-Meadow",
}
# Site-keyed (V2) cards tapped on the display's reader.
V2_CARDS = {
    "CORP/nina": "Harvest-6-Beacon",
    "CORP/oscar": "Thistle-2-Quarry",
}
# The services whose presence marks a display that reports cards only through its application.
DISPLAY_SERVICES = ["BoardIoSvc", "velmoraquillon_service", "panelsteer_service"]
# Passwords that only ever travel in bad input.
GARBAGE_PASSWORDS = ["Orchid-5-Missing", "Hidden-2-Number", "Cut-4-Short", "Rogue-9-Mallory", "Stolen-1-Card"]
ALL_PASSWORDS = (list(PIPE_CARDS.values()) + list(SERIAL_CARDS.values()) + list(V2_CARDS.values()) +
                 GARBAGE_PASSWORDS)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def log_line(level, text):
    """A regular expression for one log line of the given level and exact text."""
    return r"\[%s\] %s$" % (level, re.escape(text))


def say(text=""):
    print(text, flush=True)


class Process:
    """A started program whose output lines are kept with the time each one arrived."""

    def __init__(self, name, argv, env, out_dir, stdin=False):
        self.name = name
        self.lines = []
        self.changed = threading.Condition()
        self.output = open(out_dir / (name + ".out"), "w", encoding="utf-8")
        self.popen = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.popen.stdout:
            text = raw.decode("utf-8", errors="replace").rstrip("\r\n")
            with self.changed:
                self.lines.append((time.monotonic(), text))
                self.output.write(text + "\n")
                self.output.flush()
                self.changed.notify_all()

    def mark(self):
        with self.changed:
            return len(self.lines)

    def matching(self, pattern, after=0):
        with self.changed:
            return [(at, text) for at, text in self.lines[after:] if re.search(pattern, text)]

    def wait_for(self, pattern, timeout, after=0, what=None):
        """The first line from index `after` on that matches; (time, text)."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for at, text in self.lines[after:]:
                    if re.search(pattern, text):
                        return at, text
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure("%s: %s within %g s" % (self.name, what or "no line matching %r" % pattern, timeout))
                self.changed.wait(min(left, 0.2))

    def send(self, text):
        self.popen.stdin.write((text + "\n").encode("utf-8"))
        self.popen.stdin.flush()

    def close_stdin(self):
        if self.popen.stdin and not self.popen.stdin.closed:
            self.popen.stdin.close()

    def wait_exit(self, timeout):
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("%s did not end within %g s" % (self.name, timeout))

    def running(self):
        return self.popen.poll() is None

    def stop(self):
        try:
            self.close_stdin()
        except OSError:
            pass
        if self.running():
            self.popen.terminate()
            try:
                self.popen.wait(5)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()


class Logs:
    """The log files both deliverables write in the prefix's common application data folder."""

    def __init__(self, folder):
        self.folder = folder

    def files(self, kind):
        if not self.folder.is_dir():
            return []
        return sorted(path for path in self.folder.iterdir() if re.search(r"-%s\d+\.log$" % kind, path.name))

    def lines(self, kind="Service", latest_only=False):
        files = self.files(kind)
        if latest_only:
            files = files[-1:]
        lines = []
        for path in files:
            lines += path.read_text(encoding="utf-8", errors="replace").replace("\r", "").splitlines()
        return lines

    def count(self, pattern, kind="Service", latest_only=False):
        return sum(1 for line in self.lines(kind, latest_only) if re.search(pattern, line))

    def wait_count(self, pattern, count, timeout, kind="Service", what=None):
        """Waits until `count` lines match; gives the time that was first seen."""
        deadline = time.monotonic() + timeout
        while True:
            seen = self.count(pattern, kind)
            if seen >= count:
                return time.monotonic()
            if time.monotonic() >= deadline:
                raise Failure("the %s log has %d, not %d, lines matching %r after %g s%s" %
                              (kind.lower(), seen, count, pattern, timeout, " (%s)" % what if what else ""))
            time.sleep(0.05)


def control_frame(body):
    data = body if isinstance(body, bytes) else body.encode("utf-8")
    return b"#" + struct.pack("<H", len(data)) + data


def nfc_message(text, kind="nfc", datatype="text", as_array=True):
    element = {"type": kind, "datatype": datatype, "text": text}
    message = {"message": [element] if as_array else element, "source": "Quillon For Windows"}
    return json.dumps(message, separators=(",", ":"))


def service_frame(message_id, body=b"", size=None):
    return b"\x01\x94\x29" + struct.pack("<HH", message_id, 4 + len(body) if size is None else size) + body


def credentials_body(user, password):
    return (user.encode().ljust(1024, b"\0") + password.encode().ljust(1024, b"\0") + b"\0" * 4 +
            struct.pack("<q", int(time.time() * 10_000_000)))


MESSAGE_PIPE_CONNECTED = 0xEBF7
MESSAGE_PIPE_DISCONNECTED = 0x11B4
MESSAGE_CREDENTIALS = 0x20E3


def random_bytes(generator, count, avoid):
    data = bytearray()
    while len(data) < count:
        byte = generator.randrange(256)
        if byte not in avoid:
            data.append(byte)
    return bytes(data)


class ServiceInPrefix:
    """The service's programs installed in a Wine prefix of their own under `work`: commands run
    to their end, programs kept running, and the prefix's set-up and clean-up."""

    def __init__(self, bin_dir, work, winedebug="-all"):
        self.bin = bin_dir
        self.work = work
        self.prefix = work / "wineprefix"
        self.out = work / "output"
        self.install_dir = self.prefix / "drive_c" / "Program Files" / "Velmora"
        self.logs = Logs(self.prefix / "drive_c" / "ProgramData" / "Velmora" / "CredentialProvider" / "Logs")
        # VELMORA_WINE_FILE_SDDL: Wine keeps no file's permissions and makes them up from Unix
        # modes, owned by the Wine user, so -register and -status would refuse every folder. Their
        # test seam, honoured under Wine only: the descriptor judged in place of Wine's, here what a
        # folder made in C:\Program Files carries.
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG=winedebug,
                        WINEDLLOVERRIDES="mscoree,mshtml=", LANG="C.UTF-8",
                        VELMORA_WINE_FILE_SDDL="O:BAG:SYD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;OICIIOID;GA;;;CO)"
                                               "(A;ID;0x1200a9;;;BU)")
        self.env.pop("LC_ALL", None)
        self.processes = []
        self.runs = 0
        self.names = {}
        self.logonui = None

    # ----- running programs -----

    def run(self, argv, timeout=60, cwd=None, stdin_path=None):
        """Runs a command to its end, its standard input from `stdin_path` or none; output goes to
        a file, since a wineserver it starts may inherit it and outlive the command. Gives (exit
        code, output without carriage returns)."""
        self.runs += 1
        with open(stdin_path or os.devnull, "rb") as stdin, \
                open(self.out / ("run-%d.out" % self.runs), "w+b") as output:
            process = subprocess.Popen(argv, env=self.env, cwd=cwd, stdin=stdin, stdout=output,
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

    def start(self, name, argv, stdin=False):
        number = self.names.get(name, 0) + 1
        self.names[name] = number
        process = Process("%s-%d" % (name, number), argv, self.env, self.out, stdin)
        self.processes.append(process)
        return process

    def start_wine(self, name, program, *args, stdin=False):
        return self.start(name, ["wine", str(self.bin / program), *map(str, args)], stdin)

    def stop_service(self, logonui_mark=None):
        """Stops the service with sc and waits until it is STOPPED; with a mark of the LogonUI
        stand-in's output, also until its provider logged the service's going."""
        status, output = self.wine("sc", "stop", SERVICE_NAME)
        check(status == 0, "sc stop failed: " + output)
        if logonui_mark is not None:
            self.logonui.wait_for(r"^\[I\] Service disconnected$", 10, logonui_mark)
        deadline = time.monotonic() + 15
        while "STOPPED" not in self.wine("sc", "query", SERVICE_NAME)[1]:
            check(time.monotonic() < deadline, "the service did not stop within 15 s")
            time.sleep(0.2)

    # ----- setup and teardown -----

    def fresh_prefix(self):
        """An empty --work folder and a new prefix in it."""
        if self.work.exists():
            shutil.rmtree(self.work)
        self.out.mkdir(parents=True)
        status, output = self.run(["wineboot", "--init"], timeout=240)
        check(status == 0, "wineboot failed: " + output)

    def keep_server(self):
        """Adds the list of credential providers and restarts the prefix's wineserver as a
        persistent one."""
        # Windows always has the list of credential providers; a fresh Wine prefix does not.
        self.wine("reg", "add", r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Authentication\Credential Providers",
                  "/f")
        self.run(["wineserver", "-k"])
        self.run(["wineserver", "-w"], timeout=60)
        # A persistent server: with none of our programs running Wine would end its services too,
        # and the service would come back as a new process at the next start of any program.
        subprocess.Popen(["wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True).wait(30)

    def copy_programs(self):
        """The service and the provider library into the prefix's install folder."""
        self.install_dir.mkdir(parents=True)
        for name in (SERVICE_EXE, "VelmoraCredentialProvider.dll"):
            shutil.copy(self.bin / name, self.install_dir)

    def drop_prefix(self):
        """Keeps the log files beside the programs' output and removes the prefix (some 700 MB)."""
        shutil.copytree(self.logs.folder, self.work / "logs", dirs_exist_ok=True)
        shutil.rmtree(self.prefix)

    def release(self):
        """Lets go of what a test holds beside its processes and the prefix."""

    def teardown(self):
        try:
            try:
                for process in reversed(self.processes):
                    process.stop()
            finally:
                self.release()
        finally:
            # Ends the service and everything else of the prefix, the persistent server too.
            subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)


def run_cases(test, cases, limit_seconds, name_width, always=()):
    """Sets the test up and runs its cases in order, under a time limit and with its teardown on
    every way out. After a failure only the cases in `always` still run. Prints a summary; gives
    whether every case passed."""

    def on_signal(number, _frame):
        raise Failure("stopped by signal %d" % number)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGALRM, on_signal)
    signal.alarm(limit_seconds)
    began = time.monotonic()
    results = []
    try:
        test.setup()
        failed = False
        for name, case in cases:
            if failed and case not in always:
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
                failed = True
    except Exception as failure:
        say("FAILED in setup: %s" % failure)
        results.append(("setup", "FAILED: %s" % failure))
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        test.teardown()
    say("\n== Summary (%.0f s)" % (time.monotonic() - began))
    for name, result in results:
        say("  %-*s %s" % (name_width, name, result))
    return bool(results) and all(result.startswith("passed") for _, result in results)


class SystemTest(ServiceInPrefix):
    def __init__(self, bin_dir, work):
        super().__init__(bin_dir, work)
        self.cards = {}
        # Site keys made with -newkey, and the output files of those runs (the only place allowed
        # to show a key).
        self.card_keys = []
        self.newkey_outputs = set()
        self.random = random.Random(7)
        self.com1 = None
        self.com3 = None
        self.quillon = None

    # ----- running programs -----

    def start_quillon(self):
        return self.start_wine("quillon", "quillon_standin.exe", stdin=True)

    def start_logonui(self, *args):
        return self.start_wine("logonui", "logonui_standin.exe", *args, INSTALL_DIR_WINDOWS)

    def probe(self, *args, timeout=60):
        status, output = self.wine(self.bin / "system_probe.exe", *args, timeout=timeout)
        check(status == 0, "system_probe %s failed: %s" % (args[0], output.strip()))
        return output.strip()

    def service_counts(self):
        fields = dict(item.split("=") for item in self.probe("counts", SERVICE_EXE).split())
        return int(fields["pid"]), int(fields["threads"]), int(fields["handles"])

    def rogue_send(self, data):
        self.probe("send", SERVICE_PIPE, data.hex())

    def tap_pipe(self, user):
        self.quillon.send(self.cards[user])

    def tap_serial(self, user):
        self.com1.write(json.dumps({"u": user, "p": SERIAL_CARDS[user]}, separators=(",", ":")).encode() + b"\n")

    def expect_logon(self, logonui, user, after, timeout=10, message_type=2):
        domain, name = user.split("/")
        password = PIPE_CARDS.get(user) or V2_CARDS.get(user) or SERIAL_CARDS[user]
        pattern = r'^logon type=%d domain="%s" user="%s" password_length=%d$' % (
            message_type, domain, re.escape(name), len(password))
        at, text = logonui.wait_for(pattern, timeout, after, "no logon of %s (type %d)" % (user, message_type))
        return at, text

    def restart_service(self):
        """Stops the service and starts it again; gives the time it reported running."""
        self.stop_service()
        starter = self.start_wine("starter", "system_probe.exe", "start-service", SERVICE_NAME)
        running_at, _ = starter.wait_for("^running$", 30, what="the service did not report running")
        return running_at

    def service_mark(self, *patterns):
        return {pattern: self.logs.count(pattern) for pattern in patterns}

    def wait_more(self, marks, pattern, more, timeout, what=None):
        return self.logs.wait_count(pattern, marks[pattern] + more, timeout, what=what)

    def identification(self, quillon, after=0):
        _, text = quillon.wait_for(r"^\{", 20, after, "no identification message from the service")
        message = json.loads(text)
        entries = message.get("message")
        check(message.get("source") == "Velmora Credential Provider" and isinstance(entries, list) and
              len(entries) == 1 and entries[0].get("type") == "credential_provider" and
              entries[0].get("path") == INSTALL_DIR_WINDOWS + "\\" + SERVICE_EXE,
              "unexpected identification message: " + text)
        return text

    # ----- setup and teardown -----

    def setup(self, pipe_cards=PIPE_CARDS, second_port=True):
        """A fresh prefix, the service installed and running with COM1 open; cards written with
        -generate for `pipe_cards`, and COM3 as a second port unless `second_port` is false."""
        say("== Setup: a fresh Wine prefix with COM1 on a pseudo-terminal; install from %s" % INSTALL_DIR_WINDOWS)
        self.fresh_prefix()
        self.run(["wineserver", "-w"], timeout=120)
        self.com1 = SerialDevice(str(self.work / "com1"))
        self.com1.plug()
        self.wine("reg", "add", r"HKLM\Software\Wine\Ports", "/v", "COM1", "/d", self.work / "com1", "/f")
        if second_port:
            # A second reader for the SerialPort setting.
            self.com3 = SerialDevice(str(self.work / "com3"))
            self.com3.plug()
            self.wine("reg", "add", r"HKLM\Software\Wine\Ports", "/v", "COM3", "/d", self.work / "com3", "/f")
        self.keep_server()
        self.copy_programs()

        for user, password in pipe_cards.items():
            status, output = self.wine(self.bin / SERVICE_EXE, "-generate", user, password)
            check(status == 0 and re.fullmatch(r"[A-Za-z0-9+/=]+\n?", output), "-generate %s printed %r" % (user, output))
            self.cards[user] = output.strip()
        say("  %d cards written with -generate" % len(self.cards))

        status, output = self.wine(INSTALL_DIR_WINDOWS + "\\" + SERVICE_EXE, "-register", cwd=self.install_dir)
        for line in output.splitlines():
            say("  register | " + line)
        check("[I] Registered %s" % SERVICE_NAME in output and "[I] Service is starting" in output,
              "-register did not install and start the service")
        self.logs.wait_count(log_line("I", "Opened COM1"), 1, 15)
        pid, threads, handles = self.service_counts()
        say("  service running: pid=%d threads=%d handles=%d; it opened COM1" % (pid, threads, handles))

    def release(self):
        if self.com1:
            self.com1.release()
        if self.com3:
            self.com3.release()

    # ----- the cases -----

    def case_card_paths(self):
        """Both card paths reach the provider; the unlock scenario gives message type 7."""
        marks = self.service_mark(log_line("I", "Provider connected"))
        self.quillon = self.start_quillon()
        self.logonui = self.start_logonui("--scenario", "logon", "--seconds", RUN_LIMIT_SECONDS)
        unlock = self.start_logonui("--scenario", "unlock", "--serializations", 2, "--seconds", 120)
        say("  quillon | " + self.identification(self.quillon))
        self.logs.wait_count(log_line("I", "Connected to Quillon For Windows"), 1, 20)
        self.wait_more(marks, log_line("I", "Provider connected"), 2, 30)
        for logonui in (self.logonui, unlock):
            logonui.wait_for(r"^\[I\] Service connected$", 30)
            logonui.wait_for(r"^GetCredentialCount ", 30)

        marks = self.service_mark(log_line("I", "Received NFC text"), log_line("I", "Send credentials to provider"))
        start = self.logonui.mark()
        unlock_start = unlock.mark()
        self.tap_pipe("CORP/alice")
        self.wait_more(marks, log_line("I", "Received NFC text"), 1, 10)
        self.wait_more(marks, log_line("I", "Send credentials to provider"), 1, 10)
        self.logonui.wait_for(r"^CredentialsChanged ", 10, start)
        self.logonui.wait_for(r"^GetCredentialCount count=1 default=0 autologon=1 ", 10, start)
        say("  control pipe | logon  | " + self.expect_logon(self.logonui, "CORP/alice", start)[1])
        say("  control pipe | unlock | " + self.expect_logon(unlock, "CORP/alice", unlock_start, message_type=7)[1])

        start = self.logonui.mark()
        unlock_start = unlock.mark()
        self.tap_serial("CORP/bob")
        say("  COM1         | logon  | " + self.expect_logon(self.logonui, "CORP/bob", start)[1])
        say("  COM1         | unlock | " + self.expect_logon(unlock, "CORP/bob", unlock_start, message_type=7)[1])
        unlock.wait_exit(15)

    def new_card_key(self):
        status, output = self.wine(self.bin / SERVICE_EXE, "-newkey")
        self.newkey_outputs.add("run-%d.out" % self.runs)
        key = output.strip()
        check(status == 0 and re.fullmatch(r"[A-Za-z0-9+/]{43}=", key), "-newkey printed no key")
        self.card_keys.append(key)
        return key

    def v2_card(self, key, user, password):
        status, output = self.wine(self.bin / SERVICE_EXE, "-generate-v2", key, user, password)
        check(status == 0 and output.startswith("V2:") and "\n" not in output, "-generate-v2 %s failed" % user)
        return output

    def status_lines(self):
        """-status of the installed program: its lines, and the service's process id as it names it."""
        _, output = self.wine(INSTALL_DIR_WINDOWS + "\\" + SERVICE_EXE, "-status", cwd=self.install_dir)
        found = re.search(r"^ok   service is running \(process (\d+)\)$", output, re.MULTILINE)
        return output.splitlines(), int(found.group(1)) if found else 0

    def card_option(self, *args):
        status, output = self.wine(INSTALL_DIR_WINDOWS + "\\" + SERVICE_EXE, *args, cwd=self.install_dir)
        check(status == 0, "%s failed with exit code %d" % (args[0], status))

    def expect_refused(self, text, line, what, serial=False):
        """A card the service must refuse: its one error line, and nothing sent to the provider.
        On the display application's pipe, or as a line on COM1."""
        sent = log_line("I", "Send credentials to provider")
        marks = self.service_mark(log_line("E", line), sent)
        if serial:
            self.com1.write(text.encode() + b"\r\n")
        else:
            self.quillon.send(text)
        self.wait_more(marks, log_line("E", line), 1, 10, what)
        check(self.logs.count(sent) == marks[sent], "%s: credentials were sent" % what)
        say("  refused | %-34s | %s" % (what, line))

    def case_site_keyed_cards(self):
        """V2 cards log on under the site's key; each bad card gives its line and stores nothing."""
        key = self.new_card_key()
        other_key = self.new_card_key()
        cards = {user: self.v2_card(key, user, password) for user, password in V2_CARDS.items()}
        stolen = self.v2_card(other_key, "CORP/nina", "Stolen-1-Card")
        raw = bytearray(base64.b64decode(cards["CORP/nina"][3:]))

        def flipped(index):
            changed = bytearray(raw)
            changed[index] ^= 0x01
            return "V2:" + base64.b64encode(bytes(changed)).decode()

        self.expect_refused(cards["CORP/nina"], "Card key not set: V2 card ignored", "V2 card, no key set")
        self.card_option("-setkey", key)
        start = self.logonui.mark()
        self.quillon.send(cards["CORP/nina"])
        say("  V2 card       | logon | " + self.expect_logon(self.logonui, "CORP/nina", start)[1])

        for text, what in ((stolen, "card of another site"), (flipped(0), "changed nonce byte"),
                           (flipped(20), "changed ciphertext byte"), (flipped(len(raw) - 1), "changed tag byte"),
                           (cards["CORP/nina"][:-8], "cut-off card"),
                           (cards["CORP/nina"][:10] + "*" + cards["CORP/nina"][11:], "bad base64"),
                           ("V2:" + base64.b64encode(raw[:27]).decode(), "shorter than nonce and tag")):
            self.expect_refused(text, "Invalid V2 card", what)
        start = self.logonui.mark()
        self.quillon.send(cards["CORP/oscar"])
        say("  V2 card after the bad ones | " + self.expect_logon(self.logonui, "CORP/oscar", start)[1])

        self.card_option("-legacycards", "off")
        self.expect_refused(self.cards["CORP/alice"], "Legacy card refused", "legacy card, legacy cards off")
        serial_line = json.dumps({"u": "CORP/quinn", "p": SERIAL_CARDS["CORP/quinn"]}, separators=(",", ":"))
        self.expect_refused(serial_line, "Legacy card refused", "COM1 legacy line, legacy cards off", serial=True)
        start = self.logonui.mark()
        self.quillon.send(cards["CORP/nina"])
        say("  V2 card, legacy off | " + self.expect_logon(self.logonui, "CORP/nina", start)[1])
        start = self.logonui.mark()
        self.com1.write(cards["CORP/oscar"].encode() + b"\r\n")
        say("  V2 card on COM1, legacy off | " + self.expect_logon(self.logonui, "CORP/oscar", start)[1])
        self.card_option("-legacycards", "on")
        start = self.logonui.mark()
        self.tap_pipe("CORP/alice")
        say("  legacy card, legacy on again | " + self.expect_logon(self.logonui, "CORP/alice", start)[1])

        self.card_option("-removekey")
        self.expect_refused(cards["CORP/oscar"], "Card key not set: V2 card ignored", "V2 card, key removed")
        # The admin's own commands have logs of their own: -status shows the running service's.
        status, _ = self.wine(INSTALL_DIR_WINDOWS + "\\" + SERVICE_EXE, "-setkey", "not a key", cwd=self.install_dir)
        check(status == 1, "-setkey with a bad key exited %d, not 1" % status)
        lines, pid = self.status_lines()
        errors = [line for line in lines if line.startswith("ok   service log error: ")]
        check(pid != 0 and any(line.startswith("ok   log of the running service (process %d): " % pid) for line in lines)
              and errors and errors[-1].endswith(": [E] Card key not set: V2 card ignored")
              and not any("Card key refused" in line for line in lines)
              and any(re.fullmatch(r"ok   newest command log: \d{8}-\d{6}-Command\d+\.log \(written .*\)", line)
                      for line in lines),
              "-status after -setkey with a bad key did not show the service's own log: " + "\n".join(lines))
        say("  -status after -setkey with a bad key | " + errors[-1][5:])

    def case_tile_notices(self):
        """What a provider hears besides cards: whether any card reader is open, when it connects and
        when that changes, and why each kind of refused card did nothing; an accepted card adds no
        refusal."""
        probe = self.start_wine("service_pipe_probe", "service_pipe_probe.exe", "--timeout", 150)
        probe.wait_for("^connected$", 20)
        _, text = probe.wait_for("^reader state: ", 10, what="no reader state when the probe connected")
        check(text == "reader state: open", "with COM1 and the display application open the probe got %r" % text)
        say("  on connect, COM1 and the display application open | " + text)

        key = self.new_card_key()
        card = self.v2_card(key, "CORP/oscar", V2_CARDS["CORP/oscar"])
        stolen = self.v2_card(self.new_card_key(), "CORP/oscar", "Stolen-1-Card")
        self.card_option("-removekey")
        refusals = [("V2 card, no key set", card, None, "noCardKey"),
                    ("card of another site", stolen, ("-setkey", key), "otherSite"),
                    ("V2 card cut off mid-way", card[:-3], None, "unreadable"),
                    ("legacy payload that cannot be decoded", "abc", None, "unreadable"),
                    ("legacy card, legacy cards off", self.cards["CORP/alice"], ("-legacycards", "off"), "legacyOff")]
        for what, text, option, code in refusals:
            if option:
                self.card_option(*option)
            start = probe.mark()
            self.quillon.send(text)
            _, line = probe.wait_for("^card refused: ", 10, start, "no refusal for the " + what)
            check(line == "card refused: " + code, "%s: the probe got %r, not %r" % (what, line, code))
            say("  %-38s | %s" % (what, line))
        self.card_option("-legacycards", "on")
        self.card_option("-removekey")
        start = probe.mark()
        logonui_start = self.logonui.mark()
        self.tap_pipe("CORP/alice")
        self.expect_logon(self.logonui, "CORP/alice", logonui_start)
        probe.wait_for("^credentials user=CORP/alice ", 10, start)
        check(not probe.matching("^card refused", start), "an accepted card was told as refused")
        say("  accepted card | credentials, and no refusal")

        # The display application goes: COM1 still reads cards, so nothing changes.
        opened = log_line("I", "Opened COM1")
        marks = self.service_mark(log_line("I", "Disconnected from Quillon For Windows"),
                                  log_line("I", "Connected to Quillon For Windows"), opened,
                                  log_line("I", "Card readers: none open"),
                                  log_line("I", "Card readers: at least one open"))
        start = probe.mark()
        self.quillon.close_stdin()
        self.quillon.wait_exit(15)
        self.wait_more(marks, log_line("I", "Disconnected from Quillon For Windows"), 1, 10)
        time.sleep(0.5)
        check(not probe.matching("^reader state: none$", start), "the display application's going was told as "
              "no reader open, with COM1 open")
        for attempt in range(1, 4):
            self.com1.remove()
            try:
                _, text = probe.wait_for("^reader state: none$", 3, start, "no reader state none once COM1 went")
                break
            except Failure:
                # The reader was between two reads at the wrong moment; the device is still there.
                if attempt == 3:
                    raise
                self.com1.restore()
        self.wait_more(marks, log_line("I", "Card readers: none open"), 1, 5)
        say("  display application stopped, then COM1 unplugged | " + text)
        late = self.start_wine("service_pipe_probe", "service_pipe_probe.exe", "--timeout", 20)
        _, text = late.wait_for("^reader state: ", 20, what="no reader state for a probe connecting now")
        check(text == "reader state: none", "a probe connecting with no reader open got %r" % text)
        check(not late.matching("^card refused"), "a probe connecting later was told of an earlier refusal")
        say("  a probe connecting now | " + text + ", and none of the refusals before it")
        late.stop()

        self.com1.release()
        start = probe.mark()
        self.com1.plug()
        self.wait_more(marks, opened, 1, 10)
        _, text = probe.wait_for("^reader state: open$", 10, start, "no reader state open once COM1 was back")
        self.wait_more(marks, log_line("I", "Card readers: at least one open"), 1, 5)
        say("  COM1 plugged in again | " + text)
        start = probe.mark()
        self.quillon = self.start_quillon()
        self.wait_more(marks, log_line("I", "Connected to Quillon For Windows"), 1, 20)
        time.sleep(0.5)
        check(not probe.matching("^reader state: none$", start), "the display application's return changed the state")
        say("  display application back | no change: a reader was open already")
        probe.stop()

    def case_service_restart(self):
        """The service stopped and started again: the provider sees it go and come back."""
        marks = self.service_mark(log_line("I", "Connected to Quillon For Windows"), log_line("I", "Opened COM1"))
        start = self.logonui.mark()
        quillon_start = self.quillon.mark()
        self.stop_service(start)
        say("  stopped: the provider logged \"Service disconnected\"")
        lines, _ = self.status_lines()
        last_run = "ok   service is not running; newest service log, of its last run: %s (written " % (
            self.logs.files("Service")[-1].name)
        check(any(line.startswith(last_run) for line in lines),
              "-status did not show the stopped service's log as its last run's: " + "\n".join(lines))
        say("  -status while stopped | " + next(line for line in lines if line.startswith(last_run))[5:])
        # A card line while the service is stopped waits in the device: it is a tap of the past by
        # the time the service reads the port again.
        stale_line = json.dumps({"u": "CORP/quinn", "p": SERIAL_CARDS["CORP/quinn"]}, separators=(",", ":")) + "\n"
        self.com1.write(stale_line.encode())
        dropped_text = "Dropped %d bytes that came before COM1 was opened" % len(stale_line.encode())
        dropped = log_line("I", dropped_text)
        marks.update(self.service_mark(dropped))

        starter = self.start_wine("starter", "system_probe.exe", "start-service", SERVICE_NAME)
        running_at, _ = starter.wait_for("^running$", 30, what="the service did not report running")
        connected_at, _ = self.logonui.wait_for(r"^\[I\] Service connected$", 10, start)
        delay = connected_at - running_at
        say("  started: the provider logged \"Service connected\" %.0f ms after the service reported running" %
            (delay * 1000))
        check(delay <= 1.0, "the provider reconnected %.2f s after the restart, not within a second" % delay)
        self.wait_more(marks, log_line("I", "Connected to Quillon For Windows"), 1, 10)
        self.identification(self.quillon, quillon_start)
        self.wait_more(marks, log_line("I", "Opened COM1"), 1, 10)

        tap_mark = self.logonui.mark()
        self.tap_pipe("CORP/carol")
        say("  next tap | " + self.expect_logon(self.logonui, "CORP/carol", tap_mark)[1])
        check(not self.logonui.matching(r'^logon .* user="quinn"', start),
              "the card line that came while the service was stopped logged its user on at the start")
        self.wait_more(marks, dropped, 1, 5, "the line that came while the service was stopped was not dropped")
        say("  a COM1 line from while the service was stopped | service: [I] " + dropped_text)

    def case_squatted_service_pipe(self):
        """Another program holds the service pipe's name: the service serves nobody until it is free."""
        taken = log_line("E", "Pipe %s already exists, serving nobody until it is free" % SERVICE_PIPE)
        free = log_line("I", "Pipe %s is free again, serving it" % SERVICE_PIPE)
        opened = log_line("I", "Opened COM1")
        quillon = log_line("I", "Connected to Quillon For Windows")
        marks = self.service_mark(taken, free, opened, quillon)
        start = self.logonui.mark()
        self.stop_service(start)

        # Created first, with a NULL DACL: instances the service added to it would be open to all.
        squatter = self.start_wine("squatter", "system_probe.exe", "squat", SERVICE_PIPE, stdin=True)
        squatter.wait_for("^squatting$", 20, what="the squatter did not take the name")
        starter = self.start_wine("starter", "system_probe.exe", "start-service", SERVICE_NAME)
        starter.wait_for("^running$", 30, what="the service did not report running")
        self.wait_more(marks, opened, 1, 10)

        sent = log_line("I", "Send credentials to provider")
        sent_before = self.logs.count(sent)
        probe = self.start_wine("service_pipe_probe", "service_pipe_probe.exe", "--once", "--timeout", 6)
        self.tap_serial("CORP/olga")
        check(probe.wait_exit(30) == 1 and not probe.matching("^credentials"),
              "a client of the squatted name received the credentials of a tap")
        check(not self.logonui.matching("olga", start), "the provider received a card while the name was squatted")
        check(self.logs.count(sent) == sent_before, "the service sent a card while another program held its pipe")
        say("  a tap while the name is held: the service sent nothing; a client of the name received nothing in 6 s")
        self.wait_more(marks, taken, 1, 10)
        say("  service | [E] Pipe %s already exists, serving nobody until it is free" % SERVICE_PIPE)

        start = self.logonui.mark()
        squatter.close_stdin()
        squatter.wait_exit(15)
        released = time.monotonic()
        connected_at, _ = self.logonui.wait_for(r"^\[I\] Service connected$", 10, start,
                                                "the provider did not connect once the name was free")
        self.wait_more(marks, free, 1, 5)
        check(self.logs.count(taken) == marks[taken] + 1, "the service logged that the pipe exists %d times, not once" %
              (self.logs.count(taken) - marks[taken]))
        say("  squatter gone: the provider logged \"Service connected\" %.1f s later" % (connected_at - released))
        check(connected_at - released <= 2.0,
              "the provider connected %.1f s after the name came free, not within 2 s" % (connected_at - released))
        self.wait_more(marks, quillon, 1, 10)

        start = self.logonui.mark()
        self.tap_serial("CORP/pete")
        say("  next tap | " + self.expect_logon(self.logonui, "CORP/pete", start)[1])

    def case_impostor_service_pipe(self):
        """The service is stopped and another program hosts its pipe: the provider takes nothing from it."""
        opened = log_line("I", "Opened COM1")
        marks = self.service_mark(opened)
        start = self.logonui.mark()
        self.stop_service(start)

        start = self.logonui.mark()
        impostor = self.start_wine("impostor", "system_probe.exe", "host", SERVICE_PIPE, stdin=True)
        impostor.wait_for("^client connected$", 20, what="the provider did not open the impostor's pipe")
        frame = service_frame(MESSAGE_CREDENTIALS, credentials_body("CORP/mallory", "Rogue-9-Mallory"))
        for _ in range(10):
            impostor.send("hex " + frame.hex())
            time.sleep(0.1)
        impostor.wait_for("^sent ", 10)
        time.sleep(1)
        taken = self.logonui.matching(r"Service connected|Received credentials|mallory|Tap your card", start)
        check(not taken, "the provider took the impostor for the service: %s" % [text for _, text in taken[:3]])
        attempts = len(impostor.matching("^client connected$"))
        check(attempts >= 3, "the provider opened the impostor's pipe %d times, not again and again" % attempts)
        refused = (r"^\[E\] Refused the server of pipe %s: process \d+ serves it, neither service %s "
                   r"\(which is not running\) nor LocalSystem$" % (re.escape(SERVICE_PIPE), SERVICE_NAME))
        _, line = self.logonui.wait_for(refused, 10, start, "the provider did not refuse the impostor")
        say("  provider | " + line)
        say("  the provider opened the impostor's pipe %d times and took nothing; the tile stayed not available" %
            attempts)
        impostor.close_stdin()
        impostor.wait_exit(15)

        starter = self.start_wine("starter", "system_probe.exe", "start-service", SERVICE_NAME)
        running_at, _ = starter.wait_for("^running$", 30, what="the service did not report running")
        connected_at, _ = self.logonui.wait_for(r"^\[I\] Service connected$", 10, start,
                                                "the provider did not connect to the service")
        delay = connected_at - running_at
        say("  service started: the provider logged \"Service connected\" %.0f ms after it reported running" %
            (delay * 1000))
        check(delay <= 2.0, "the provider connected %.2f s after the service started, not at once" % delay)
        self.wait_more(marks, opened, 1, 10)
        start = self.logonui.mark()
        self.tap_serial("CORP/gina")
        say("  next tap | " + self.expect_logon(self.logonui, "CORP/gina", start)[1])

    def case_serial_port_setting(self):
        """SerialPort: Group Policy's COM3 wins over the local none; a port the machine lacks is one error line
        and a -status warning; none turns the reader off; COM1 without. Every restart logs the stop."""
        policy = r"HKLM\SOFTWARE\Policies\Velmora\CredentialProvider"
        local = r"HKLM\SOFTWARE\Velmora\CredentialProvider"
        program = INSTALL_DIR_WINDOWS + "\\" + SERVICE_EXE
        stopping = r"\[I\] Service stopping, process \d+$"

        def restart_with(*patterns):
            marks = self.service_mark(stopping, *patterns)
            start = self.logonui.mark()
            self.restart_service()
            self.wait_more(marks, stopping, 1, 5, "the service did not log its stop")
            self.logonui.wait_for(r"^\[I\] Service connected$", 15, start)
            for pattern in patterns:
                self.wait_more(marks, pattern, 1, 10, "the service did not log " + pattern)

        self.wine("reg", "add", local, "/v", "SerialPort", "/d", "none", "/f")
        self.wine("reg", "add", policy, "/v", "SerialPort", "/d", "COM3", "/f")
        opened1 = self.logs.count(log_line("I", "Opened COM1"))
        restart_with(log_line("I", "SerialPort: COM3 (Group Policy)"), log_line("I", "Opened COM3"))
        status, output = self.wine(program, "-status", cwd=self.install_dir)
        check("ok   setting SerialPort: COM3 (Group Policy)\n" in output and "ok   COM3 is present" in output,
              "-status did not show COM3 from Group Policy: " + output)
        start = self.logonui.mark()
        self.com3.write(json.dumps({"u": "CORP/quinn", "p": SERIAL_CARDS["CORP/quinn"]},
                                   separators=(",", ":")).encode() + b"\n")
        say("  Group Policy COM3 over local none | " + self.expect_logon(self.logonui, "CORP/quinn", start)[1])
        check(self.logs.count(log_line("I", "Opened COM1")) == opened1, "the service opened COM1 as well")

        # Both are read at the start only: changed now, they wait for the next start, and the
        # service still reads COM3.
        self.wine("reg", "add", policy, "/v", "SerialPort", "/d", "none", "/f")
        self.wine("reg", "add", local, "/v", "EventLogLevel", "/t", "REG_DWORD", "/d", "1", "/f")
        lines, pid = self.status_lines()
        self.wine("reg", "delete", local, "/v", "EventLogLevel", "/f")
        restart = ": takes effect when the service restarts"
        for expected in ("ok   setting SerialPort: none (Group Policy); the running service (process %d) uses COM3%s" %
                         (pid, restart),
                         "ok   setting EventLogLevel: errors and accepted cards (local setting); the running service "
                         "(process %d) uses errors%s" % (pid, restart),
                         "ok   display hardware not detected: the service reads cards on COM3",
                         "ok   COM3 is present"):
            check(expected in lines, "-status after the settings changed lacks %r: %s" % (expected, "\n".join(lines)))
        say("  changed after the start | " + next(line for line in lines if line.startswith("ok   setting Serial"))[5:])

        self.wine("reg", "add", policy, "/v", "SerialPort", "/d", "COM7", "/f")
        cannot_open = log_line("E", "Cannot open COM7: the port does not exist on this machine; trying again")
        before = self.logs.count(cannot_open)
        restart_with(log_line("I", "SerialPort: COM7 (Group Policy)"), cannot_open)
        time.sleep(3.5)  # two more tries
        check(self.logs.count(cannot_open) == before + 1, "a missing port logged more than one line")
        status, output = self.wine(program, "-status", cwd=self.install_dir)
        check("WARN COM7 is not present: the service cannot read the serial card reader" in output and
              "no card reader can work" not in output, "-status did not warn of the missing COM7: " + output)
        say("  Group Policy COM7, missing | one error line; -status | WARN COM7 is not present")

        self.wine("reg", "add", policy, "/v", "SerialPort", "/d", "none", "/f")
        opened3 = self.logs.count(log_line("I", "Opened COM3"))
        restart_with(log_line("I", "Serial reader off: SerialPort is none"))
        time.sleep(2)
        check(self.logs.count(log_line("I", "Opened COM3")) == opened3 and
              self.logs.count(log_line("I", "Opened COM1")) == opened1, "the service opened a port with SerialPort none")
        status, output = self.wine(program, "-status", cwd=self.install_dir)
        check("ok   serial reader is off: SerialPort is none" in output, "-status did not show the reader off: " + output)
        say("  SerialPort none: no port opened; -status | serial reader is off: SerialPort is none")

        self.wine("reg", "delete", policy, "/f")
        self.wine("reg", "delete", local, "/v", "SerialPort", "/f")
        restart_with(log_line("I", "SerialPort: COM1 (default)"), log_line("I", "Opened COM1"))
        start = self.logonui.mark()
        self.tap_serial("CORP/erin")
        say("  no setting: COM1 | " + self.expect_logon(self.logonui, "CORP/erin", start)[1])

    def case_reader_state_without_serial_reader(self):
        """With the serial reader off, or on a port the machine lacks, and no display application, a
        provider is told that no card reader is open; the display application alone makes one open."""
        local = r"HKLM\SOFTWARE\Velmora\CredentialProvider"
        disconnected = log_line("I", "Disconnected from Quillon For Windows")
        connected = log_line("I", "Connected to Quillon For Windows")
        marks = self.service_mark(disconnected)
        self.quillon.close_stdin()
        self.quillon.wait_exit(15)
        self.wait_more(marks, disconnected, 1, 10)
        for value, line in (("none", log_line("I", "Serial reader off: SerialPort is none")),
                            ("COM7", log_line("E", "Cannot open COM7: the port does not exist on this machine; "
                                                   "trying again"))):
            self.wine("reg", "add", local, "/v", "SerialPort", "/d", value, "/f")
            marks = self.service_mark(line)
            self.restart_service()
            self.wait_more(marks, line, 1, 10)
            probe = self.start_wine("service_pipe_probe", "service_pipe_probe.exe", "--timeout", 20)
            _, text = probe.wait_for("^reader state: ", 20, what="no reader state for a new client")
            check(text == "reader state: none", "SerialPort %s, no display application: the probe got %r" %
                  (value, text))
            if value == "none":
                marks = self.service_mark(connected)
                start = probe.mark()
                self.quillon = self.start_quillon()
                self.wait_more(marks, connected, 1, 20)
                # The provider of the LogonUI stand-in may connect meanwhile: the state is told again.
                _, opened = probe.wait_for("^reader state: open$", 10, start, "no reader state open once the "
                                           "display application connected")
                say("  SerialPort none, no display application | %s; the display application connects | %s" %
                    (text, opened))
                self.quillon.close_stdin()
                self.quillon.wait_exit(15)
            else:
                time.sleep(2)  # two more tries at the port
                check(probe.matching("^reader state: ") == probe.matching("^reader state: none$"),
                      "a port the machine lacks was told as open")
                say("  SerialPort COM7, missing, no display application | " + text)
            probe.stop()
        self.wine("reg", "delete", local, "/v", "SerialPort", "/f")
        marks = self.service_mark(log_line("I", "Opened COM1"), connected)
        self.quillon = self.start_quillon()
        self.restart_service()
        self.wait_more(marks, log_line("I", "Opened COM1"), 1, 15)
        self.wait_more(marks, connected, 1, 20)

    def case_display_application_restart(self):
        """The display application ends and comes back: the service reconnects and identifies itself."""
        marks = self.service_mark(log_line("I", "Disconnected from Quillon For Windows"),
                                  log_line("I", "Connected to Quillon For Windows"))
        self.quillon.close_stdin()
        self.quillon.wait_exit(15)
        self.wait_more(marks, log_line("I", "Disconnected from Quillon For Windows"), 1, 10)
        self.quillon = self.start_quillon()
        self.wait_more(marks, log_line("I", "Connected to Quillon For Windows"), 1, 20)
        say("  service: Disconnected from / Connected to Quillon For Windows")
        say("  new quillon | " + self.identification(self.quillon))
        start = self.logonui.mark()
        self.tap_pipe("CORP/dave")
        say("  next tap | " + self.expect_logon(self.logonui, "CORP/dave", start)[1])

    def case_com1_unplugged(self):
        """COM1 removed and back: closed, reopened within about a second, and the next line works."""
        marks = self.service_mark(log_line("I", "Closed COM1"), log_line("I", "Opened COM1"))
        for attempt in range(1, 4):
            try:
                self.com1.remove()
            except OSError as error:
                raise Failure("cannot make the pseudo-terminal a failing device (n_null line discipline): %s" % error)
            try:
                self.wait_more(marks, log_line("I", "Closed COM1"), 1, 3)
                break
            except Failure:
                # The reader was between two reads at the wrong moment; the device is still there.
                if attempt == 3:
                    raise
                self.com1.restore()
        self.com1.release()
        time.sleep(2)
        check(self.logs.count(log_line("I", "Opened COM1")) == marks[log_line("I", "Opened COM1")],
              "the service opened COM1 while no device was there")
        plugged = time.monotonic()
        self.com1.plug()
        opened = self.wait_more(marks, log_line("I", "Opened COM1"), 1, 10)
        say("  service: Closed COM1, then Opened COM1 %.1f s after the device was back" % (opened - plugged))
        check(opened - plugged <= 2.5, "COM1 reopened %.1f s after the device was back" % (opened - plugged))
        start = self.logonui.mark()
        self.tap_serial("CORP/erin")
        say("  next line | " + self.expect_logon(self.logonui, "CORP/erin", start)[1])

    def case_control_pipe_garbage(self):
        """Bad bytes, frames and payloads on the control pipe, then a valid tap."""
        marks = self.service_mark(log_line("I", "Disconnected from Quillon For Windows"),
                                  log_line("I", "Connected to Quillon For Windows"))
        pid_before = self.service_counts()[0]
        self.quillon.close_stdin()
        self.quillon.wait_exit(15)
        self.wait_more(marks, log_line("I", "Disconnected from Quillon For Windows"), 1, 10)
        host = self.start_wine("control-host", "system_probe.exe", "host", CONTROL_PIPE, stdin=True)
        host.wait_for("^client connected$", 20)
        self.wait_more(marks, log_line("I", "Connected to Quillon For Windows"), 1, 10)

        texts = {}
        for level, text in (("E", "Invalid header. Skipping data!"), ("E", "Failed to parse pipe data"),
                            ("I", "Received NFC text"), ("E", "Invalid DES data length: Not a multiple of 8"),
                            ("E", "Failed to parse credential data")):
            texts[log_line(level, text)] = text
        invalid_header, not_json, nfc_text, des_length, not_credentials = counted = list(texts)
        decoy = self.cards["CORP/mallory"]
        # Each row: what is written, and how many more lines of each kind that gives.
        rows = [
            ("random bytes, then a frame whose body is random bytes",
             random_bytes(self.random, 200, {0x23}) + control_frame(b"\xff" + random_bytes(self.random, 50, set())),
             {invalid_header: 16, not_json: 1}),
            ("a frame with an empty body, then one of truncated JSON",
             control_frame(b"") + control_frame('{"message":[{"type":"nfc","datatype":"text","text":"abc"'),
             {not_json: 2}),
            ("valid JSON in the wrong shapes, carrying a valid card",
             control_frame("[1,2]") + control_frame(nfc_message(decoy, as_array=False)) +
             control_frame(nfc_message(decoy, kind="NFC")) + control_frame(nfc_message(decoy, datatype="binary")) +
             control_frame(nfc_message("")),
             {}),
            ("a payload that is not whole DES blocks", control_frame(nfc_message("abc")),
             {nfc_text: 1, des_length: 1}),
            ("a payload that decrypts to no JSON", control_frame(nfc_message("QUJDREVGR0g=")),
             {nfc_text: 1, not_credentials: 1}),
        ]
        start = self.logonui.mark()
        for name, data, more in rows:
            before = {pattern: self.logs.count(pattern) for pattern in counted}
            host.send("hex " + data.hex())
            for pattern in counted:
                expected = before[pattern] + more.get(pattern, 0)
                self.logs.wait_count(pattern, expected, 10, what=name)
            time.sleep(0.5)
            for pattern in counted:
                seen = self.logs.count(pattern) - before[pattern]
                check(seen == more.get(pattern, 0), "%s: %d lines matching %r, expected %d" %
                      (name, seen, pattern, more.get(pattern, 0)))
            say("  %-58s -> %s" % (name, ", ".join("%d x %s" % (count, texts[pattern]) for pattern, count in more.items())
                                   or "nothing logged"))
        check(not self.logonui.matching("mallory", start), "a card in a malformed message reached the provider")
        send_mark = self.service_mark(log_line("I", "Send credentials to provider"))
        host.send("hex " + control_frame(nfc_message(self.cards["CORP/frank"])).hex())
        self.wait_more(send_mark, log_line("I", "Send credentials to provider"), 1, 10)
        say("  next tap | " + self.expect_logon(self.logonui, "CORP/frank", start)[1])
        check(self.service_counts()[0] == pid_before, "the service process changed")

        # The connection's 200 junk bytes gave 16 lines; the rest is summed up when it ends.
        junk_summary = log_line("E", "200 invalid control frame headers in all, 184 of them not logged")
        marks = self.service_mark(log_line("I", "Connected to Quillon For Windows"), junk_summary)
        host.close_stdin()
        host.wait_exit(15)
        self.wait_more(marks, junk_summary, 1, 10)
        say("  connection ended: 200 invalid control frame headers in all, 184 of them not logged")
        self.quillon = self.start_quillon()
        self.wait_more(marks, log_line("I", "Connected to Quillon For Windows"), 1, 20)

    def case_com1_garbage(self):
        """Bad bytes and bad credential lines on COM1, then a valid line."""
        pid_before = self.service_counts()[0]
        rows = [
            ("random bytes ended by a line feed", random_bytes(self.random, 300, {0x0A}) + b"\n",
             "Failed to parse credential data"),
            ("an empty line", b"\n", "Failed to parse credential data"),
            ("truncated JSON", b'{"u":"CORP/zed","p":"Cut-4-Short\n', "Failed to parse credential data"),
            ("JSON that is no object", b'["CORP/zed","Hidden-2-Number"]\n', "Invalid root data format"),
            ("no user", b'{"p":"Orchid-5-Missing"}\n', "Invalid u data position"),
            ("a user that is no string", b'{"u":7,"p":"Hidden-2-Number"}\n', "Invalid u data format"),
            ("no password", b'{"u":"CORP/zed"}\n', "Invalid p data position"),
            ("a password that is no string", b'{"u":"CORP/zed","p":{"v":"Hidden-2-Number"}}\n',
             "Invalid p data format"),
            ("3000 bytes without a line feed", b"A" * 3000, "Data queue is full"),
            ("then its line feed", b"\n", "Failed to parse credential data"),
        ]
        for name, data, error in rows:
            pattern = log_line("E", error)
            before = self.logs.count(pattern)
            self.com1.write(data)
            self.logs.wait_count(pattern, before + 1, 10, what=name)
            say("  %-44s -> %s" % (name, error))
        start = self.logonui.mark()
        self.tap_serial("CORP/gina")
        say("  next line | " + self.expect_logon(self.logonui, "CORP/gina", start)[1])
        check(self.service_counts()[0] == pid_before, "the service process changed")

    def case_com1_noise_before_a_card(self):
        """A noise byte on COM1, then 3 s later a card line: the stale byte is dropped, the card logs on."""
        dropped = log_line("I", "Dropped 1 bytes of an unfinished line: no byte for 2 s")
        marks = self.service_mark(dropped)
        self.com1.write(b"\xfe")
        time.sleep(3)
        start = self.logonui.mark()
        self.tap_serial("CORP/olga")
        say("  noise byte, 3 s, card line | " + self.expect_logon(self.logonui, "CORP/olga", start)[1])
        self.wait_more(marks, dropped, 1, 5)
        say("  service: Dropped 1 bytes of an unfinished line: no byte for 2 s")

    def case_control_pipe_flood_and_stale_frame(self):
        """1 MiB of junk on the control pipe adds at most 20 log lines; a header claiming 60,000 bytes
        holds no tap back for more than 2 s."""
        connected = log_line("I", "Connected to Quillon For Windows")
        disconnected = log_line("I", "Disconnected from Quillon For Windows")
        invalid_header = log_line("E", "Invalid header. Skipping data!")
        summary = log_line("E", "1048576 invalid control frame headers in all, 1048560 of them not logged")
        not_json = log_line("E", "Failed to parse pipe data")
        marks = self.service_mark(connected, disconnected, invalid_header, summary, not_json)
        self.quillon.close_stdin()
        self.quillon.wait_exit(15)
        self.wait_more(marks, disconnected, 1, 10)
        host = self.start_wine("control-host", "system_probe.exe", "host", CONTROL_PIPE, stdin=True)
        host.wait_for("^client connected$", 20)
        self.wait_more(marks, connected, 1, 10)

        lines_before = len(self.logs.lines())
        junk = random_bytes(self.random, 1024 * 1024, {0x23})
        flood_began = time.monotonic()
        for offset in range(0, len(junk), 64 * 1024):
            host.send("hex " + junk[offset:offset + 64 * 1024].hex())
            time.sleep(0.05)  # the host queues at most 1 MiB for a client
        # A frame that is no JSON after the junk: its line shows that the reader is through the junk.
        host.send("hex " + control_frame(b"{").hex())
        self.wait_more(marks, not_json, 1, 60, what="the reader did not get through 1 MiB of junk")
        flood_seconds = time.monotonic() - flood_began
        host.close_stdin()
        host.wait_exit(15)
        self.wait_more(marks, disconnected, 2, 10)
        self.wait_more(marks, summary, 1, 10)
        added = len(self.logs.lines()) - lines_before
        headers = self.logs.count(invalid_header) - marks[invalid_header]
        say("  1 MiB of junk in %.1f s -> %d lines in the service log (%d x Invalid header. Skipping data!, then "
            "one summary when the connection ended)" % (flood_seconds, added, headers))
        check(headers == 16, "%d \"Invalid header\" lines for 1 MiB of junk, expected 16" % headers)
        check(added <= 20, "1 MiB of junk added %d lines to the service log" % added)

        dropped = log_line("I", "Dropped 3 bytes of an unfinished frame: no byte for 2 s")
        marks = self.service_mark(connected, dropped)
        host = self.start_wine("control-host", "system_probe.exe", "host", CONTROL_PIPE, stdin=True)
        host.wait_for("^client connected$", 20)
        self.wait_more(marks, connected, 1, 10)
        start = self.logonui.mark()
        host.send("hex " + (b"#" + struct.pack("<H", 60000)).hex())
        time.sleep(3)
        host.send("hex " + control_frame(nfc_message(self.cards["CORP/nina"])).hex())
        say("  header claiming 60,000 bytes, 3 s, a tap | " + self.expect_logon(self.logonui, "CORP/nina", start)[1])
        self.wait_more(marks, dropped, 1, 5)
        say("  service: Dropped 3 bytes of an unfinished frame: no byte for 2 s")

        marks = self.service_mark(connected)
        host.close_stdin()
        host.wait_exit(15)
        self.quillon = self.start_quillon()
        self.wait_more(marks, connected, 1, 20)

    def case_display_services(self):
        """With a display's service installed the service leaves COM1 alone; once it is deleted, COM1 is back."""
        opened = log_line("I", "Opened COM1")
        for name in DISPLAY_SERVICES:
            status, output = self.wine("sc", "create", name, "binpath=", r"C:\windows\system32\svchost.exe")
            check(status == 0, "sc create %s failed: %s" % (name, output))
            try:
                marks = self.service_mark(opened, log_line("I", "Connected to Quillon For Windows"))
                self.restart_service()
                # The control-pipe reader is up once it connected; the port would open a second after
                # the detection, which runs right after the readers are made.
                self.wait_more(marks, log_line("I", "Connected to Quillon For Windows"), 1, 20)
                time.sleep(4)
                check(self.logs.count(opened) == marks[opened],
                      "the service opened COM1 although the service %s exists" % name)
                say("  with %s installed: the service did not open COM1" % name)
            finally:
                status, output = self.wine("sc", "delete", name)
            check(status == 0, "sc delete %s failed: %s" % (name, output))
        marks = self.service_mark(opened)
        self.restart_service()
        self.wait_more(marks, opened, 1, 15, what="COM1 was not opened again once the services were deleted")
        start = self.logonui.mark()
        self.tap_serial("CORP/pete")
        say("  all deleted: Opened COM1 again | " + self.expect_logon(self.logonui, "CORP/pete", start)[1])

    def case_rogue_client(self):
        """A rogue client of the service pipe: junk, a credentials record and forged connection messages."""
        pid_before = self.service_counts()[0]
        invalid = log_line("E", "Invalid message header. Skipping data!")
        marks = self.service_mark(invalid, r"\[E\] Skipped \d+ bytes of invalid data in all$",
                                  log_line("I", "Provider connected"), log_line("I", "Provider disconnected"))
        junk = random_bytes(self.random, 300, {0x01})
        self.rogue_send(junk)
        self.wait_more(marks, log_line("I", "Provider disconnected"), 1, 10)
        reported = self.logs.count(invalid) - marks[invalid]
        summary = [line for line in self.logs.lines() if re.search(r"\[E\] Skipped \d+ bytes", line)]
        check(reported == 16, "%d \"Invalid message header\" lines for 300 junk bytes, expected 16" % reported)
        check(len(summary) > marks[r"\[E\] Skipped \d+ bytes of invalid data in all$"],
              "no \"Skipped ... bytes of invalid data in all\" line for 300 junk bytes")
        say("  300 junk bytes -> 16 x Invalid message header. Skipping data!, then: " + summary[-1].split(": ", 1)[1])

        start = self.logonui.mark()
        self.rogue_send(service_frame(MESSAGE_CREDENTIALS, credentials_body("CORP/mallory", "Rogue-9-Mallory")))
        time.sleep(1.5)
        check(not self.logonui.matching("mallory", start), "a credentials record from a client reached the provider")
        say("  a credentials record from a client -> not forwarded to the provider")

        self.rogue_send(service_frame(MESSAGE_PIPE_DISCONNECTED))
        start = self.logonui.mark()
        self.tap_pipe("CORP/hank")
        try:
            text = self.expect_logon(self.logonui, "CORP/hank", start, timeout=5)[1]
        except Failure:
            raise Failure("the tap after a client sent a MessagePipeDisconnected frame did not reach the connected "
                          "provider: the service took the frame for a provider leaving and held the card")
        say("  a forged MessagePipeDisconnected, then a tap | " + text)
        check(self.service_counts()[0] == pid_before, "the service process changed")

    def case_no_provider(self):
        """Taps while no provider is connected: kept for a provider 5 s later, gone for one 12 s later."""
        sent = log_line("I", "Send credentials to provider")
        nfc_text = log_line("I", "Received NFC text")
        marks = self.service_mark(log_line("I", "Provider disconnected"))
        self.logonui.stop()
        self.wait_more(marks, log_line("I", "Provider disconnected"), 1, 10)

        # A client that claims a provider connected must not make the service give a card away.
        self.rogue_send(service_frame(MESSAGE_PIPE_CONNECTED))
        for user, connect_after, receives in (("CORP/ivy", 5, True), ("CORP/judy", 12, False)):
            marks = self.service_mark(nfc_text, sent, log_line("I", "Credentials expired"))
            self.tap_pipe(user)
            tapped = self.wait_more(marks, nfc_text, 1, 10)
            time.sleep(1)
            check(self.logs.count(sent) == marks[sent],
                  "the service sent %s's card while no provider was connected; it is lost" % user)
            if receives:
                # -status looks at the service pipe without becoming its client: the card stays.
                status, output = self.wine(INSTALL_DIR_WINDOWS + "\\" + SERVICE_EXE, "-status", cwd=self.install_dir)
                check("ok   service pipe is served by the service (process " in output,
                      "-status did not tell that the service serves its pipe: " + output)
                check(self.logs.count(sent) == marks[sent], "-status took %s's card from the service" % user)
                say("  -status right after the tap exited %d; the service sent nothing" % status)
            if not receives:
                expired_at = self.wait_more(marks, log_line("I", "Credentials expired"), 1, 12)
                check(9.5 <= expired_at - tapped <= 11.5,
                      "the service dropped the card %.1f s after the tap, not after ten" % (expired_at - tapped))
            # The stand-in needs a moment to start and connect.
            time.sleep(max(0.0, tapped + connect_after - 0.3 - time.monotonic()))
            left = self.service_mark(log_line("I", "Provider disconnected"))
            logonui = self.start_logonui("--serializations", 1, "--seconds", 6)
            connected_at, _ = logonui.wait_for(r"^\[I\] Service connected$", 15)
            after = connected_at - tapped
            check(connect_after - 0.5 <= after <= connect_after + 2.5,
                  "the provider connected %.1f s after the tap, not about %d s" % (after, connect_after))
            if receives:
                text = self.expect_logon(logonui, user, 0, timeout=5)[1]
                say("  provider connected %.1f s after the tap | %s" % (after, text))
            else:
                logonui.wait_exit(15)
                check(not logonui.matching(r"^\[I\] Received credentials|^logon ", 0),
                      "a provider connecting %.1f s after the tap received the credentials" % after)
                check(self.logs.count(sent) == marks[sent], "the service sent an expired card")
                say("  service: Credentials expired %.1f s after the tap; provider connected %.1f s after the tap "
                    "received nothing" % (expired_at - tapped, after))
            logonui.wait_exit(15)
            # The next tap is meant for no provider: the service must have seen this one leave.
            self.wait_more(left, log_line("I", "Provider disconnected"), 1, 10)

    def case_credential_prompt(self):
        """A process that loaded the provider for a credential prompt does not take a tap: the card
        waits for the logon screen that comes next."""
        sent = log_line("I", "Send credentials to provider")
        connected = log_line("I", "Provider connected")
        nfc_text = log_line("I", "Received NFC text")
        marks = self.service_mark(sent, connected, nfc_text)
        prompt = self.start_logonui("--scenario", "credui", "--seconds", 60)
        prompt.wait_for(r"^SetUsageScenario scenario=credui hr=0x80004001$", 30)
        prompt.wait_for(r"^GetCredentialCount ", 30)
        # A client that connected from its library's load would be on the pipe well within this.
        time.sleep(1.5)
        self.tap_pipe("CORP/olivia")
        tapped = self.wait_more(marks, nfc_text, 1, 10)
        time.sleep(1)
        check(self.logs.count(sent) == marks[sent], "the service gave the tap to the credential prompt's provider")
        logonui = self.start_logonui("--serializations", 1, "--seconds", 8)
        text = self.expect_logon(logonui, "CORP/olivia", 0, timeout=8)[1]
        check(time.monotonic() - tapped < 10, "the logon came %.1f s after the tap" % (time.monotonic() - tapped))
        check(not prompt.matching(r"^\[I\] Service connected$|^\[I\] Received credentials|^logon ", 0),
              "the credential prompt's provider connected or received the card")
        check(self.logs.count(connected) == marks[connected] + 1,
              "%d providers connected, not only the logon screen's" % (self.logs.count(connected) - marks[connected]))
        say("  prompt loaded, then a tap, then a logon screen %.1f s after the tap | %s" %
            (time.monotonic() - tapped, text))
        logonui.wait_exit(15)
        prompt.stop()

    def case_ten_providers(self):
        """Ten providers connected at once all receive one tap."""
        marks = self.service_mark(log_line("I", "Provider connected"), log_line("I", "Provider disconnected"))
        started = time.monotonic()
        providers = [self.start_logonui("--serializations", 1, "--seconds", 120) for _ in range(10)]
        for logonui in providers:
            logonui.wait_for(r"^GetCredentialCount ", 90)
            logonui.wait_for(r"^\[I\] Service connected$", 30)
        self.wait_more(marks, log_line("I", "Provider connected"), 10, 30)
        say("  ten stand-ins connected %.1f s after they were started" % (time.monotonic() - started))
        tapped = time.monotonic()
        self.tap_pipe("CORP/kim")
        for logonui in providers:
            self.expect_logon(logonui, "CORP/kim", 0, timeout=30)
        say("  all ten logged CORP/kim on within %.1f s of the tap" % (time.monotonic() - tapped))
        for logonui in providers:
            logonui.wait_exit(30)
        self.wait_more(marks, log_line("I", "Provider disconnected"), 10, 15)

    def case_connection_cycles(self):
        """500 connect/disconnect cycles leave the service's threads and handles where they were."""
        connects = log_line("I", "Provider connected")
        disconnects = log_line("I", "Provider disconnected")
        marks = self.service_mark(connects, disconnects)
        pid, threads, handles = self.service_counts()
        say("  before: threads=%d handles=%d" % (threads, handles))
        output = self.probe("cycles", SERVICE_PIPE, 500, "--quick-every", 10, timeout=300)
        say("  " + output)
        held = 500 - 500 // 10
        self.wait_more(marks, connects, held, 10)
        # Every connection the service took has ended once the counts are read.
        deadline = time.monotonic() + 10
        while self.logs.count(disconnects) - marks[disconnects] < self.logs.count(connects) - marks[connects]:
            check(time.monotonic() < deadline, "the service did not see every cycle's client leave")
            time.sleep(0.2)
        time.sleep(1)
        pid_after, threads_after, handles_after = self.service_counts()
        taken = self.logs.count(connects) - marks[connects]
        say("  after:  threads=%d handles=%d; the service logged %d connects and as many disconnects" %
            (threads_after, handles_after, taken))
        check(pid_after == pid, "the service process changed")
        check(taken <= 500, "the service logged %d connects for 500 clients" % taken)
        # Tolerance: Wine keeps a few handles of its own once a pipe was used (3 to 4 were seen after
        # the first cycles and none after more); one per cycle would be hundreds.
        check(threads_after <= threads, "threads went from %d to %d" % (threads, threads_after))
        check(handles_after <= handles + 8, "handles went from %d to %d (tolerance 8)" % (handles, handles_after))

        probe = self.start_wine("service_pipe_probe", "service_pipe_probe.exe", "--once", "--timeout", 20)
        probe.wait_for("^connected$", 20)
        self.tap_serial("CORP/lena")
        _, text = probe.wait_for(r"^credentials user=CORP/lena size=2064 timestamp=\d+ password_length=%d$" %
                                 len(SERIAL_CARDS["CORP/lena"]), 10)
        say("  then a client still gets a card | " + text)
        probe.wait_exit(10)

    def case_no_password_anywhere(self):
        """No log file and no output of any program holds a password used in this test."""
        files = [path for path in self.logs.folder.iterdir()] + sorted(self.out.iterdir())
        provider_logs = self.logs.files("Provider")
        check(provider_logs and any("Received credentials: CORP/alice" in path.read_text(errors="replace")
                                    for path in provider_logs), "the provider's log files are not where expected")
        check(self.logs.files("Service"), "the service's log files are not where expected")
        found = []
        for path in files:
            content = path.read_bytes()
            for password in ALL_PASSWORDS:
                if password.encode("utf-8") in content or password.encode("utf-16-le") in content:
                    found.append("%s in %s" % (password, path.name))
        for path in files:
            if path.name in self.newkey_outputs:
                continue
            content = path.read_bytes()
            for key in self.card_keys:
                raw_key = base64.b64decode(key)
                if key.encode() in content or raw_key in content or raw_key.hex().encode() in content.lower():
                    found.append("a card key in %s" % path.name)
        check(not found, "passwords written: " + "; ".join(found))
        say("  %d passwords and %d card keys, none in %d log files (%d of the service, %d of the provider) or %d "
            "program outputs but -newkey's" %
            (len(ALL_PASSWORDS), len(self.card_keys), len(self.logs.files("Service")) + len(provider_logs),
             len(self.logs.files("Service")),
             len(provider_logs), len(list(self.out.iterdir()))))

    def case_uninstall(self):
        """-unregister removes the service."""
        status, output = self.wine(INSTALL_DIR_WINDOWS + "\\" + SERVICE_EXE, "-unregister", cwd=self.install_dir)
        for line in output.splitlines():
            say("  unregister | " + line)
        check("[I] Unregistered %s" % SERVICE_NAME in output, "-unregister did not remove the service")
        check(self.wine("sc", "query", SERVICE_NAME)[0] != 0, "the service is still installed")


CASES = [
    ("both card paths reach the provider; unlock gives type 7", SystemTest.case_card_paths),
    ("site-keyed cards: key, refusals, legacy switch", SystemTest.case_site_keyed_cards),
    ("the tile told of reader state and refused cards", SystemTest.case_tile_notices),
    ("service stopped and started again", SystemTest.case_service_restart),
    ("service pipe's name held by another program", SystemTest.case_squatted_service_pipe),
    ("another program hosts the service pipe while the service is stopped", SystemTest.case_impostor_service_pipe),
    ("display application stopped and started again", SystemTest.case_display_application_restart),
    ("SerialPort from Group Policy, none, and the default", SystemTest.case_serial_port_setting),
    ("no reader open: serial reader off or missing, no display application",
     SystemTest.case_reader_state_without_serial_reader),
    ("COM1 removed and back", SystemTest.case_com1_unplugged),
    ("garbage on the control pipe", SystemTest.case_control_pipe_garbage),
    ("garbage on COM1", SystemTest.case_com1_garbage),
    ("a noise byte on COM1 before a card", SystemTest.case_com1_noise_before_a_card),
    ("1 MiB of junk and a stalled frame on the control pipe", SystemTest.case_control_pipe_flood_and_stale_frame),
    ("a display's service installed, then deleted", SystemTest.case_display_services),
    ("a rogue client on the service pipe", SystemTest.case_rogue_client),
    ("taps with no provider connected", SystemTest.case_no_provider),
    ("a credential prompt's provider does not take a tap", SystemTest.case_credential_prompt),
    ("ten providers at once", SystemTest.case_ten_providers),
    ("500 connect/disconnect cycles", SystemTest.case_connection_cycles),
    ("no password in any log or output", SystemTest.case_no_password_anywhere),
    ("uninstall", SystemTest.case_uninstall),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, type=Path)
    parser.add_argument("--work", required=True, type=Path)
    args = parser.parse_args()

    test = SystemTest(args.bin.resolve(), args.work.resolve())
    # The scan for passwords runs even after a failure, over whatever was written.
    ok = run_cases(test, CASES, RUN_LIMIT_SECONDS, 56, always=[SystemTest.case_no_password_anywhere])
    if ok:
        test.drop_prefix()
        say("System test passed; logs and output in %s" % args.work)
    else:
        say("System test FAILED; the prefix stays in %s" % args.work)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
