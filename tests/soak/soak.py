#!/usr/bin/env python3
"""Soak: many taps through crashes and restarts under Wine, every tap accounted for.

  soak.py --bin DIR --dll WINSCARD --work DIR [--taps N] [--minutes M] [--seed S ...]
          [--interval LOW HIGH] [--sample-every K]

The installed service, the display application and LogonUI stand-ins, COM1 on a pseudo-terminal
and a USB reader (the tests' PC/SC stack: pcscd with virtual readers, the bridge and the tests'
winscard.dll given as --dll), in a Wine prefix of its own under --work. Taps rotate between the
display application's pipe, COM1 and the USB reader (a tag holding the card, put on and taken off
again), each a fresh card of its own user (legacy and site-keyed mixed), at seeded random
intervals, while a seeded chaos schedule stops, kills and restarts the parts. Every
tap is then judged by the logons the LogonUI stand-in unpacked for its user. Each --seed is one
round of N taps in the same installation ("random" draws one); the seed is printed first, and
`--seed S` with the same --taps replays a round. Writes results.json and soak.png to --work.
Exit code 0 when every tap met its promise, no secret was written anywhere and nothing grew.
"""
import argparse
import base64
import json
import os
import random
import re
import signal
import string
import subprocess
import sys
import threading
import time
from pathlib import Path

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "system"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "pcsc"))
from system_test import (INSTALL_DIR_WINDOWS, SERVICE_EXE, Failure, SystemTest, check,  # noqa: E402
                         log_line, say)
from pcsc_fixture import READERS, PcscStack  # noqa: E402

# A tap made while every part is up must log on within this; one during an outage within the
# longer limit, or not at all.
ALL_UP_LIMIT = 2.0
OUTAGE_LIMIT = 10.0
# The longest a part may take to come back after its restart before the soak calls it a hang.
RECOVERY_LIMIT = 30.0
# Growth within one process's life that fails the soak: a leak of one thread or handle per tap
# would pass these within a few dozen taps.
GROWTH_BOUNDS = {"threads": 2, "handles": 24, "private_bytes": 16 * 1024 * 1024}
# A process younger than this is still making its threads and handles: no sample of it is taken, or
# its start-up would read as growth.
SETTLED_SECONDS = 5.0
CHAOS_KINDS = ["service_stop", "service_kill", "quillon_restart", "logonui_restart", "com1_unplug", "junk_flood",
               "pcscd_restart"]
CHANNELS = ("pipe", "com1", "usb")
# Which taps each kind of outage touches.
AFFECTS = {"service_stop": set(CHANNELS), "service_kill": set(CHANNELS), "logonui_restart": set(CHANNELS),
           "quillon_restart": {"pipe"}, "junk_flood": {"pipe"}, "com1_unplug": {"com1"}, "pcscd_restart": {"usb"}}
# The USB taps go to the first virtual reader.
USB_READER = READERS[0]
READER_NAMES = {"pipe": "display application pipe", "com1": "COM1", "usb": "USB reader " + USB_READER}
USB_TAG = "ntag215"
V2_ASSOCIATED_DATA = b"VelmoraCard2"
PASSWORD_ALPHABET = string.ascii_letters + string.digits + "-_.!"
PROVIDER_HOST = "logonui_standin.exe"


class Tap:
    def __init__(self, number, round_number, user, password, channel, kind, text):
        self.number = number
        self.round = round_number
        self.user = user
        self.password = password
        self.channel = channel    # one of CHANNELS
        self.kind = kind          # "legacy" or "v2"
        self.text = text          # what is sent: the card text, or the COM1 line
        self.at = None            # when it was made (monotonic)
        self.sent = False         # whether the soak could hand it on (the stand-in, the port or the reader was there)
        self.logons = []          # (latency in s, password length) of each logon of its user
        self.outage = False
        self.verdict = None


class Event:
    def __init__(self, kind, after_tap, offset, downtime):
        self.kind = kind
        self.after_tap = after_tap
        self.offset = offset
        self.downtime = downtime
        self.start = None
        self.end = None
        self.error = None


class LogTail:
    """New lines of the service's log files, read where the last look stopped."""

    def __init__(self, logs):
        self.logs = logs
        self.offsets = {}
        self.lines = []

    def poll(self):
        for path in self.logs.files("Service"):
            offset = self.offsets.get(path, 0)
            with open(path, "rb") as file:
                file.seek(offset)
                data = file.read()
            end = data.rfind(b"\n") + 1
            if end:
                self.offsets[path] = offset + end
                text = data[:end].decode("utf-8", errors="replace").replace("\r", "")
                self.lines += text.splitlines()
        return len(self.lines)

    def wait_for(self, pattern, after, timeout):
        deadline = time.monotonic() + timeout
        while True:
            self.poll()
            if any(re.search(pattern, line) for line in self.lines[after:]):
                return
            if time.monotonic() >= deadline:
                raise Failure("the service log has no line matching %r within %g s" % (pattern, timeout))
            time.sleep(0.1)


def linux_pid(prefix, program):
    """The Linux process of the Windows program `program` running in the Wine prefix `prefix`."""
    wanted = program.lower().encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as file:
                first = file.read().split(b"\0")[0].lower()
            if not first.replace(b"\\", b"/").endswith(b"/" + wanted):
                continue
            with open("/proc/%s/environ" % entry, "rb") as file:
                if b"WINEPREFIX=" + str(prefix).encode() in file.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    return None


def process_age(pid):
    """Seconds since a Linux process started, from /proc."""
    with open("/proc/%d/stat" % pid) as file:
        started_ticks = int(file.read().rpartition(")")[2].split()[19])
    with open("/proc/uptime") as file:
        uptime = float(file.read().split()[0])
    return uptime - started_ticks / os.sysconf("SC_CLK_TCK")


def private_bytes(pid):
    """Private memory of a Linux process (resident and swapped), from /proc: Wine's own answer
    for another process is not to be trusted."""
    total = 0
    with open("/proc/%d/smaps_rollup" % pid) as file:
        for line in file:
            name, _, value = line.partition(":")
            if name in ("Private_Clean", "Private_Dirty", "Swap"):
                total += int(value.split()[0]) * 1024
    return total


class Soak(SystemTest):
    def __init__(self, bin_dir, work, options):
        super().__init__(bin_dir, work)
        self.options = options
        self.began = None
        self.taps = []
        self.events = []
        self.samples = []
        self.faults = []
        self.card_key = None
        self.tail = LogTail(self.logs)
        # Held while a tap is handed on or a part it goes through is swapped.
        self.parts = threading.RLock()
        self.taps_made = threading.Condition()
        self.made = 0
        self.secrets = []
        self.stack = None
        # The USB tap whose tag lies on the reader, with the LogonUI stand-ins' output marks at its
        # tap; usb_lock is held while the stack's daemon or tag is changed.
        self.usb_lock = threading.RLock()
        self.usb_tap = None
        self.usb_marks = {}
        self.lifting = threading.Event()

    def now(self):
        return time.monotonic() - self.began

    # ----- parts -----

    def start_display_application(self):
        # --hold 0: a display reports a tap to whoever listens at that moment.
        quillon = self.start_wine("quillon", "quillon_standin.exe", "--hold", 0, stdin=True)
        quillon.wait_for("^client connected$", RECOVERY_LIMIT, what="the service did not connect to the display "
                                                                     "application")
        return quillon

    def start_logon_screen(self):
        logonui = self.start_logonui("--scenario", "logon", "--seconds", 7 * 86400)
        logonui.wait_for(r"^\[I\] Service connected$", RECOVERY_LIMIT, what="the provider did not connect")
        return logonui

    def wine_quiet(self, *args, stdin_text=None, timeout=60):
        """Runs a program of the prefix with its output kept in memory, never in a file: for the
        options that print a card or read a key."""
        result = subprocess.run(["wine", *map(str, args)], env=self.env, input=(stdin_text or "").encode(),
                                capture_output=True, timeout=timeout)
        return result.returncode, result.stdout.decode("utf-8", errors="replace")

    # ----- cards -----

    def make_cards(self, round_number, rng, count, first_number):
        taps = []
        for index in range(count):
            number = first_number + index
            user = "CORP/r%dt%04d" % (round_number, number)
            password = "".join(rng.choice(PASSWORD_ALPHABET) for _ in range(rng.randint(10, 30)))
            channel = CHANNELS[number % len(CHANNELS)]
            kind = rng.choice(["legacy", "v2"])
            payload = json.dumps({"u": user, "p": password}, separators=(",", ":"))
            if kind == "v2":
                nonce = os.urandom(12)
                sealed = AESGCM(self.card_key).encrypt(nonce, payload.encode(), V2_ASSOCIATED_DATA)
                text = "V2:" + base64.b64encode(nonce + sealed).decode()
            elif channel == "com1":
                text = payload
            else:
                # The installed program: the service's DLL override (winscard) holds for every copy of it.
                status, output = self.wine_quiet(INSTALL_DIR_WINDOWS + "\\" + SERVICE_EXE, "-generate", user, password)
                check(status == 0 and re.fullmatch(r"[A-Za-z0-9+/=]+\n?", output), "-generate failed for " + user)
                text = output.strip()
            taps.append(Tap(number, round_number, user, password, channel, kind, text))
            self.secrets += [password, text]
        return taps

    def setup_usb_reader(self, dll):
        """The PC/SC stack with the tests' winscard.dll for the installed service, then a restart of
        the service so that it opens the readers."""
        self.stack = PcscStack(str(self.work / "pcsc"))
        self.stack.start()
        self.stack.install_dll(str(dll), str(self.install_dir))
        # The service manager does not pass the test's environment on: the override goes in the registry.
        self.wine("reg", "add", r"HKCU\Software\Wine\AppDefaults\%s\DllOverrides" % SERVICE_EXE, "/v", "winscard",
                  "/d", "native", "/f")
        mark = self.tail.poll()
        self.stop_service()
        self.start_service()
        self.tail.wait_for(log_line("I", "USB reader %s is open" % USB_READER), mark, RECOVERY_LIMIT)
        say("  USB reader %s open (pcscd in a mount namespace of its own: %s)" % (USB_READER, self.stack.isolated))

    def teardown(self):
        self.lifting.set()
        try:
            if self.stack:
                with self.usb_lock:
                    self.stack.stop()
                    self.stack.forget_tag(0)
        finally:
            super().teardown()

    def set_card_key(self):
        self.card_key = os.urandom(32)
        encoded = base64.b64encode(self.card_key).decode()
        self.secrets.append(encoded)
        status, _ = self.wine_quiet(INSTALL_DIR_WINDOWS + "\\" + SERVICE_EXE, "-setkey", "-", stdin_text=encoded + "\n")
        check(status == 0, "-setkey - failed with exit code %d" % status)

    # ----- taps -----

    def tap(self, tap):
        with self.parts:
            tap.at = time.monotonic()
            try:
                if tap.channel == "pipe":
                    if self.quillon is not None and self.quillon.running():
                        self.quillon.send(tap.text)
                        tap.sent = True
                elif tap.channel == "com1":
                    if self.com1.master is not None:
                        self.com1.write(tap.text.encode() + b"\n")
                        tap.sent = True
                else:
                    self.tap_usb(tap)
            except OSError:
                pass
        with self.taps_made:
            self.made += 1
            self.taps_made.notify_all()

    def tap_usb(self, tap):
        """Puts a fresh tag holding the card on the reader, after taking off the last one if it is
        still there; `lift_usb_tags` takes it off again."""
        with self.usb_lock:
            self.lift_usb_tag()
            self.stack.forget_tag(0)
            marks = {process: process.mark() for process in self.processes if process.name.startswith("logonui")}
            tap.at = time.monotonic()
            # With the daemon stopped, the tag has no reader to lie on.
            if self.stack.daemon is None:
                return
            self.stack.put_tag(0, USB_TAG, text=tap.text, wait=False)
            tap.sent = True
            self.usb_tap, self.usb_marks = tap, marks

    def lift_usb_tag(self):
        """Takes the tag off the reader and waits until the daemon saw it go, so that the next tag is
        a new arrival."""
        with self.usb_lock:
            try:
                if self.usb_tap is not None:
                    self.stack.take_tag(0)
            except RuntimeError as error:
                self.faults.append("the tag of tap %d: %s" % (self.usb_tap.number, error))
            self.usb_tap = None

    def usb_tag_done(self):
        """Whether the tag on the reader is due to be taken off: its user logged on, or the longest a
        tap may take passed."""
        tap = self.usb_tap
        if tap is None:
            return False
        if time.monotonic() >= tap.at + OUTAGE_LIMIT:
            return True
        pattern = r'^logon .* user="%s" ' % re.escape(tap.user.split("/")[1])
        return any(process.matching(pattern, self.usb_marks.get(process, 0))
                   for process in self.processes if process.name.startswith("logonui"))

    def lift_usb_tags(self):
        """The hand that holds a USB card on the reader until the logon shows, or its time is up."""
        while not self.lifting.wait(0.05):
            with self.usb_lock:
                if self.usb_tag_done():
                    self.lift_usb_tag()

    def sample(self, tap_number):
        """Threads, handles and private bytes of the service and the provider host, now."""
        for program in (SERVICE_EXE, PROVIDER_HOST):
            status, output = self.run(["wine", self.bin / "system_probe.exe", "counts", program], timeout=60)
            found = re.search(r"pid=(\d+) threads=(\d+) handles=(\d+)", output)
            pid = linux_pid(self.prefix, program)
            if status != 0 or not found or pid is None:
                continue  # the process is between a stop and its start
            try:
                if process_age(pid) < SETTLED_SECONDS:
                    continue
                memory = private_bytes(pid)
            except OSError:
                continue
            self.samples.append({"tap": tap_number, "time": self.now(), "process": program,
                                 "pid": int(found.group(1)), "threads": int(found.group(2)),
                                 "handles": int(found.group(3)), "private_bytes": memory})

    # ----- chaos -----

    def schedule(self, rng, taps):
        """At least one event of each kind, then about one for every 25 taps; none in the first
        and last few taps, so that each round starts and ends with every part up."""
        count = len(taps)
        kinds = list(CHAOS_KINDS) + [rng.choice(CHAOS_KINDS) for _ in range(max(0, count // 25 - len(CHAOS_KINDS)))]
        rng.shuffle(kinds)
        first, last = min(5, count - 1), max(0, count - 5)
        if last <= first:
            return []
        spots = sorted(rng.sample(range(first, last), min(len(kinds), last - first)))
        events = []
        for kind, spot in zip(kinds, spots):
            # About half land while the tap just made is on its way; one in ten stays down longer
            # than a card may wait.
            offset = rng.uniform(0.0, 0.3) if rng.random() < 0.5 else rng.uniform(0.3, 2.5)
            downtime = rng.uniform(8.0, 12.0) if rng.random() < 0.1 else rng.uniform(0.5, 4.0)
            events.append(Event(kind, taps[spot].number, offset, downtime))
        # And so does at least one of the service's outages in each round.
        stops = [event for event in events if event.kind in ("service_stop", "service_kill")]
        if stops:
            rng.choice(stops).downtime = rng.uniform(8.0, 12.0)
        return events

    def run_chaos(self, events, stop):
        for event in events:
            # `stop` comes when the taps ended early: an event after the last tap made never runs.
            with self.taps_made:
                while self.made <= event.after_tap and not stop.is_set():
                    self.taps_made.wait(0.2)
                if self.made <= event.after_tap:
                    return
            made_at = self.taps[event.after_tap].at
            time.sleep(max(0.0, made_at + event.offset - time.monotonic()))
            event.start = time.monotonic()
            try:
                getattr(self, "chaos_" + event.kind)(event)
            except Exception as error:  # a part that did not come back: a fault of the run
                event.error = str(error)
                self.faults.append("%s at %.1f s: %s" % (event.kind, event.start - self.began, error))
                say("  FAULT %s: %s" % (event.kind, error))
                self.recover()
            event.end = time.monotonic()
            say("  %7.1f s  %-16s down %.1f s, back after %.1f s%s" % (
                event.start - self.began, event.kind, event.downtime, event.end - event.start,
                "" if not event.error else " (FAULT)"))

    def service_back(self, mark, quillon_mark, logonui_mark):
        """Waits until the service runs again with both readers and the provider connected."""
        self.tail.wait_for(log_line("I", "Opened COM1"), mark, RECOVERY_LIMIT)
        self.tail.wait_for(log_line("I", "USB reader %s is open" % USB_READER), mark, RECOVERY_LIMIT)
        self.quillon.wait_for("^client connected$", RECOVERY_LIMIT, quillon_mark, "the service did not reconnect to "
                                                                                  "the display application")
        self.logonui.wait_for(r"^\[I\] Service connected$", RECOVERY_LIMIT, logonui_mark,
                              "the provider did not reconnect")

    def start_service(self):
        starter = self.start_wine("starter", "system_probe.exe", "start-service", "velmora_credential_service")
        starter.wait_for("^running$", RECOVERY_LIMIT, what="the service did not report running")

    def marks(self):
        return self.tail.poll(), self.quillon.mark(), self.logonui.mark()

    def chaos_service_stop(self, event):
        marks = self.marks()
        self.stop_service()
        time.sleep(event.downtime)
        self.start_service()
        self.service_back(*marks)

    def chaos_service_kill(self, event):
        marks = self.marks()
        pid = linux_pid(self.prefix, SERVICE_EXE)
        check(pid is not None, "no service process to end")
        os.kill(pid, signal.SIGKILL)
        deadline = time.monotonic() + RECOVERY_LIMIT
        while os.path.exists("/proc/%d" % pid):
            check(time.monotonic() < deadline, "the service's process did not end")
            time.sleep(0.05)
        # Wine keeps no recovery actions: the soak plays the service manager's restart. (Wine's
        # service manager still says RUNNING for a killed service, but starts it again.)
        time.sleep(event.downtime)
        self.start_service()
        self.service_back(*marks)

    def chaos_quillon_restart(self, event):
        with self.parts:
            old, self.quillon = self.quillon, None
        old.stop()
        time.sleep(event.downtime)
        quillon = self.start_display_application()
        with self.parts:
            self.quillon = quillon

    def chaos_logonui_restart(self, event):
        self.logonui.stop()
        time.sleep(event.downtime)
        self.logonui = self.start_logon_screen()

    def chaos_com1_unplug(self, event):
        mark = self.tail.poll()
        with self.parts:
            for attempt in range(1, 4):
                self.com1.remove()
                try:
                    self.tail.wait_for(log_line("I", "Closed COM1"), mark, 3)
                    break
                except Failure:
                    # The reader was between two reads; the device is still there.
                    if attempt == 3:
                        raise
                    self.com1.restore()
            self.com1.release()
        time.sleep(event.downtime)
        mark = self.tail.poll()
        with self.parts:
            self.com1.plug()
        self.tail.wait_for(log_line("I", "Opened COM1"), mark, RECOVERY_LIMIT)

    def chaos_pcscd_restart(self, event):
        # Ending the daemon ends the tags on its readers: a card on the reader is gone with it.
        mark = self.tail.poll()
        with self.usb_lock:
            self.stack.stop_daemon()
            self.usb_tap = None
        time.sleep(event.downtime)
        with self.usb_lock:
            self.stack.start_daemon()
        self.tail.wait_for(log_line("I", "USB reader %s is open" % USB_READER), mark, RECOVERY_LIMIT)

    def chaos_junk_flood(self, event):
        # 64 KiB in a few writes over about half a second; then a moment for the reader to get through.
        for _ in range(8):
            with self.parts:
                if self.quillon is not None:
                    self.quillon.send("junk 8192")
            time.sleep(0.06)
        self.quillon.wait_for("^junk sent 8192$", 10, max(0, self.quillon.mark() - 16))
        time.sleep(1.0)

    def recover(self):
        """Brings every part back after a fault, so that the run can go on and be judged."""
        try:
            with self.usb_lock:
                if self.stack.daemon is None or self.stack.daemon.poll() is not None:
                    self.stack.daemon = None
                    self.usb_tap = None
                    self.stack.start_daemon()
            if linux_pid(self.prefix, SERVICE_EXE) is None:
                self.start_service()
            with self.parts:
                if self.com1.master is None:
                    self.com1.plug()
                if self.quillon is None or not self.quillon.running():
                    self.quillon = self.start_display_application()
            if not self.logonui.running():
                self.logonui = self.start_logon_screen()
            time.sleep(3)
        except Exception as error:
            self.faults.append("could not bring the parts back: %s" % error)

    # ----- a round -----

    def round(self, round_number, seed, count, deadline):
        rng = random.Random(seed)
        say("== Round %d, seed %d: %d taps%s" % (round_number, seed, count,
                                                  " (or until the time is up)" if deadline else ""))
        taps = self.make_cards(round_number, rng, count, len(self.taps))
        self.taps += taps
        events = self.schedule(rng, taps)
        self.events += events
        say("  %d cards written (%d legacy, %d site-keyed); %d chaos events: %s" % (
            len(taps), sum(tap.kind == "legacy" for tap in taps), sum(tap.kind == "v2" for tap in taps), len(events),
            ", ".join("%s %d" % (kind, sum(event.kind == kind for event in events)) for kind in CHAOS_KINDS)))
        stop = threading.Event()
        chaos = threading.Thread(target=self.run_chaos, args=(events, stop), daemon=True)
        chaos.start()
        low, high = self.options.interval
        for index, tap in enumerate(taps):
            if deadline and time.monotonic() >= deadline:
                say("  time is up after %d taps of this round" % index)
                del self.taps[self.taps.index(tap):]
                break
            self.tap(tap)
            if (index + 1) % self.options.sample_every == 0:
                self.sample(tap.number)
            if (tap.number + 1) % 100 == 0:
                say("  %7.1f s  %d taps made" % (self.now(), tap.number + 1))
            time.sleep(rng.uniform(low, high))
        stop.set()
        chaos.join()

    # ----- judging -----

    def collect_logons(self):
        by_user = {tap.user: tap for tap in self.taps}
        pattern = re.compile(r'^logon type=(\d+) domain="([^"]*)" user="([^"]*)" password_length=(\d+)$')
        strays = []
        for process in self.processes:
            if not process.name.startswith("logonui"):
                continue
            for at, text in process.matching("^logon "):
                found = pattern.match(text)
                tap = by_user.get("%s/%s" % (found.group(2), found.group(3))) if found else None
                if tap is None or tap.at is None or at < tap.at or found.group(1) != "2":
                    strays.append(text)
                    continue
                tap.logons.append((at - tap.at, int(found.group(4))))
        return strays

    def judge(self):
        outages = [(event.start, event.end, AFFECTS[event.kind]) for event in self.events if event.start is not None]
        for tap in self.taps:
            if tap.at is None:
                continue
            window_end = tap.at + ALL_UP_LIMIT
            tap.outage = any(start <= window_end and end >= tap.at and tap.channel in affects
                             for start, end, affects in outages)
            limit = OUTAGE_LIMIT if tap.outage else ALL_UP_LIMIT
            if any(length != len(tap.password.encode("utf-8")) for _, length in tap.logons):
                tap.verdict = "wrong"
            elif len(tap.logons) > 1:
                tap.verdict = "twice"
            elif len(tap.logons) == 1 and tap.logons[0][0] > limit:
                tap.verdict = "late"
            elif len(tap.logons) == 1:
                tap.verdict = "once"
            else:
                tap.verdict = "not" if tap.outage else "missed"

    def growth(self):
        """For each process and count: first, last and largest value, and the most it grew within
        one process's life (a restart starts it afresh)."""
        report = {}
        for program in (SERVICE_EXE, PROVIDER_HOST):
            rows = [row for row in self.samples if row["process"] == program]
            if not rows:
                continue
            for name in ("threads", "handles", "private_bytes"):
                grown = 0
                for pid in {row["pid"] for row in rows}:
                    values = [row[name] for row in rows if row["pid"] == pid]
                    grown = max(grown, values[-1] - values[0])
                report[(program, name)] = {"first": rows[0][name], "last": rows[-1][name],
                                           "largest": max(row[name] for row in rows), "grown": grown,
                                           "too_much": grown > GROWTH_BOUNDS[name]}
        return report

    def scan_for_secrets(self, extra_files):
        files = [path for folder in (self.logs.folder, self.out) if folder.is_dir() for path in folder.iterdir()]
        if self.stack:
            files += sorted(Path(self.stack.work_dir).glob("*.log"))
        files += [path for path in extra_files if path.exists()]
        found = set()
        needles = []
        for secret in self.secrets:
            needles += [secret.encode("utf-8"), secret.encode("utf-16-le")]
        if self.card_key:
            needles += [self.card_key, self.card_key.hex().encode()]
        for path in files:
            content = path.read_bytes()
            if any(needle in content for needle in needles):
                found.add(path.name)
        return sorted(found), len(files)

    def summary(self, growth):
        def count(verdict, outage=None):
            return sum(1 for tap in self.taps if tap.verdict == verdict and (outage is None or tap.outage == outage))

        made = [tap for tap in self.taps if tap.at is not None]
        up = sum(1 for tap in made if not tap.outage)

        def counts(program):
            parts = []
            for name, label in (("threads", "threads"), ("handles", "handles"), ("private_bytes", "private bytes")):
                row = growth.get((program, name))
                if row is None:
                    continue
                show = (lambda value: "%.1f MiB" % (value / 1048576)) if name == "private_bytes" else str
                parts.append("%s %s→%s (largest %s)" % (label, show(row["first"]), show(row["last"]),
                                                         show(row["largest"])))
            return ", ".join(parts)

        grows = [("%s %s" % ("service" if program == SERVICE_EXE else "provider host", name))
                 for (program, name), row in growth.items() if row["too_much"]]
        return ("%d taps: %d logged on once while all was up, %d missed; %d during outages: %d logged on once, "
                "%d not; %d twice, %d wrong user, %d late; %s; service %s; provider host %s; %s" % (
                    len(made), count("once", False), count("missed"), len(made) - up, count("once", True),
                    count("not"), count("twice"), count("wrong"), count("late"), self.by_reader(),
                    counts(SERVICE_EXE), counts(PROVIDER_HOST), "growing: " + ", ".join(grows) if grows else
                    "no growth"))

    def by_reader(self):
        """Each reader's share: its taps, those while all was up and how many of them logged on once,
        and those during its outages and how many of them logged on once."""
        parts = []
        for channel in CHANNELS:
            made = [tap for tap in self.taps if tap.at is not None and tap.channel == channel]
            up = [tap for tap in made if not tap.outage]
            down = [tap for tap in made if tap.outage]
            parts.append("%s %d (all up %d, %d once; outage %d, %d once)" % (
                READER_NAMES[channel], len(made), len(up), sum(tap.verdict == "once" for tap in up), len(down),
                sum(tap.verdict == "once" for tap in down)))
        return "by reader: " + ", ".join(parts)

    def write_results(self, path, seeds, summary, strays, growth):
        def at(value):
            return None if value is None else round(value - self.began, 3)

        results = {
            "seeds": seeds, "summary": summary, "faults": self.faults, "strays": len(strays),
            "taps": [{"number": tap.number, "round": tap.round, "user": tap.user, "channel": tap.channel,
                      "reader": READER_NAMES[tap.channel],
                      "kind": tap.kind, "at": at(tap.at), "sent": tap.sent, "outage": tap.outage,
                      "verdict": tap.verdict, "latencies": [round(latency, 3) for latency, _ in tap.logons]}
                     for tap in self.taps],
            "events": [{"kind": event.kind, "after_tap": event.after_tap, "start": at(event.start),
                        "end": at(event.end), "downtime": round(event.downtime, 2), "error": event.error}
                       for event in self.events],
            "samples": self.samples,
            "growth": [{"process": program, "count": name, **row} for (program, name), row in growth.items()],
        }
        path.write_text(json.dumps(results, indent=1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, type=Path)
    parser.add_argument("--dll", required=True, type=Path, help="the tests' winscard.dll (the USB reader's stack)")
    parser.add_argument("--work", required=True, type=Path)
    parser.add_argument("--taps", type=int, default=None, help="taps in each round (default 1000)")
    parser.add_argument("--minutes", type=float, default=None, help="stop tapping after this long")
    parser.add_argument("--seed", action="append", default=None,
                        help="one round per seed; 'random' draws one (default: one random round)")
    parser.add_argument("--interval", type=float, nargs=2, default=[0.2, 3.0], metavar=("LOW", "HIGH"))
    parser.add_argument("--sample-every", type=int, default=50)
    args = parser.parse_args()
    seeds = [random.SystemRandom().randrange(1, 2 ** 31) if seed == "random" else int(seed)
             for seed in (args.seed or ["random"])]
    # The seeds come first, so that a run that breaks off can still be replayed.
    say("Seed%s %s" % ("s" if len(seeds) > 1 else "", " ".join(map(str, seeds))))
    # With only a time limit: cards enough for the taps of that many minutes at the mean interval.
    taps = args.taps if args.taps is not None else \
        int(args.minutes * 60 / (sum(args.interval) / 2)) + 10 if args.minutes else 1000
    args.work.mkdir(parents=True, exist_ok=True)

    soak = Soak(args.bin.resolve(), (args.work / "run").resolve(), args)

    def on_signal(number, _frame):
        raise Failure("stopped by signal %d" % number)

    signal.signal(signal.SIGTERM, on_signal)
    began = time.monotonic()
    ok = False
    try:
        soak.setup(pipe_cards={}, second_port=False)
        soak.setup_usb_reader(args.dll.resolve())
        soak.set_card_key()
        threading.Thread(target=soak.lift_usb_tags, daemon=True).start()
        soak.quillon = soak.start_display_application()
        soak.logonui = soak.start_logon_screen()
        soak.began = time.monotonic()
        deadline = soak.began + args.minutes * 60 if args.minutes else None
        for number, seed in enumerate(seeds, 1):
            soak.round(number, seed, taps, deadline)
        say("== Waiting %g s for the last taps" % (OUTAGE_LIMIT + 1))
        time.sleep(OUTAGE_LIMIT + 1)
        strays = soak.collect_logons()
        soak.judge()
        soak.sample(len(soak.taps))
        growth = soak.growth()
        summary = soak.summary(growth)
        results = args.work / "results.json"
        soak.write_results(results, seeds, summary, strays, growth)
        subprocess.run(["/usr/bin/python3", str(Path(__file__).with_name("plot-soak.py")), str(results),
                        str(args.work / "soak.png")], check=False)
        leaked, scanned = soak.scan_for_secrets([results])
        bad = [tap for tap in soak.taps if tap.verdict in ("missed", "twice", "wrong", "late")]
        for tap in bad[:20]:
            say("  tap %d (%s, %s, %s, at %.1f s): %s, logons after %s" % (
                tap.number, READER_NAMES[tap.channel], tap.kind, "outage" if tap.outage else "all up",
                tap.at - soak.began, tap.verdict, ", ".join("%.2f s" % latency for latency, _ in tap.logons) or "none"))
        for text in strays[:5]:
            say("  a logon of no tap of this run: " + text)
        say("  %d log and output files scanned for %d passwords and card texts and the card key: %s" % (
            scanned, len(soak.secrets), "found in " + ", ".join(leaked) if leaked else "none found"))
        for fault in soak.faults:
            say("  fault: " + fault)
        say("== Summary (%.0f s)" % (time.monotonic() - began))
        say(summary)
        say("Results in %s, the plot in %s" % (results, args.work / "soak.png"))
        ok = not bad and not strays and not leaked and not soak.faults and \
            not any(row["too_much"] for row in growth.values())
    except Exception as failure:
        say("FAILED: %s" % failure)
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        soak.teardown()
    say("Soak %s; seeds %s" % ("passed" if ok else "FAILED", " ".join(map(str, seeds))))
    if ok:
        soak.drop_prefix()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
