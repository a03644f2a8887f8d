#!/usr/bin/env python3
"""Events as ReportEventW receives them under Wine, on its eventlog debug channel.

Wine keeps no event log that can be read back, but its ReportEventW prints the call (type, id,
number of strings) on the advapi fixme channel and each string on the eventlog channel. The probe
makes every event once; this script checks the ids, types and strings, that every id has a text in
the message file with as many inserts as strings given, and that no password got into any event.
Then, for each EventLogLevel in the prefix's registry, the probe starts as the service does and a
card is tapped on the serial reader: only level 1 reports it.
Usage: event_log_test.py <wine-run> <event_log_probe.exe> <VelmoraEvents.mc>
"""
import os
import re
import subprocess
import sys

INFORMATION, WARNING, ERROR = 4, 2, 1
# (id, type, strings) in the order the probe makes them; ann's card is left out at the errors level.
EXPECTED = [
    (1000, INFORMATION, ["9.8.7"]),
    (1100, INFORMATION, ["COM4"]),
    (1101, WARNING, ["COM4"]),
    (1102, INFORMATION, ["COM4"]),
    (1103, WARNING, ["COM9", "the port does not exist on this machine"]),
    (1200, INFORMATION, ["COM4", "CORP/bea"]),
    (1300, WARNING, ["display application pipe", "it cannot be decoded"]),
    (1400, ERROR, ["CORP\\bea", "0xC000006D", "wrong user name or password"]),
    (1500, ERROR, ["\\\\.\\pipe\\VelmoraCredentialService"]),
    (1600, ERROR, ["C:\\ProgramData\\Velmora is a link"]),
    (1700, WARNING, ["Users may read it"]),
    (1800, WARNING, ["SerialPort", "Group Policy", "COM1"]),
    (1001, INFORMATION, []),
]
CHANNEL = {INFORMATION: "trace", WARNING: "warn", ERROR: "err"}


def message_inserts(mc_path):
    """Message id -> the highest %n of its text, from the message text file."""
    texts = {}
    current = None
    lines = []
    with open(mc_path, encoding="utf-8") as source:
        for line in source:
            line = line.rstrip("\n")
            match = re.match(r"MessageId=(\d+)$", line)
            if match:
                current = int(match.group(1))
            elif line.startswith("Language=") and current is not None:
                lines = []
            elif line == "." and current is not None:
                texts[current] = "\n".join(lines)
                current = None
            elif current is not None:
                lines.append(line)
    return {key: max([int(n) for n in re.findall(r"%(\d+)", text)] or [0]) for key, text in texts.items()}


def unescape(text):
    return text.encode("latin-1").decode("unicode_escape")


LOCAL_KEY = r"HKLM\SOFTWARE\Velmora\CredentialProvider"
# EventLogLevel -> (the service's log line of it, the events of one accepted card on the serial reader)
LEVELS = {
    0: ("[I] EventLogLevel: errors (local setting)", []),
    1: ("[I] EventLogLevel: errors and accepted cards (local setting)",
        [(1200, INFORMATION, ["COM1", "CORP/cleo"])]),
}


def run_probe(wine_run, probe, *args):
    """Runs the probe; gives its exit code, its output and the events it reported, each as
    [id, type, [(channel, string)], announced number of strings]."""
    environment = dict(os.environ, WINEDEBUG="-all,fixme+advapi,+eventlog")
    result = subprocess.run([wine_run, probe, *args], capture_output=True, env=environment, timeout=90)
    output = (result.stdout + result.stderr).decode("utf-8", errors="replace")
    events = []
    for line in output.splitlines():
        call = re.search(r"fixme:advapi:ReportEventW \([0-9A-Fa-f]+,0x([0-9a-f]{4}),0x[0-9a-f]{4},0x([0-9a-f]{8}),"
                         r"[0-9A-Fa-f]+,0x([0-9a-f]{4}),", line)
        if call:
            events.append([int(call.group(2), 16), int(call.group(1), 16), [], int(call.group(3), 16)])
            continue
        text = re.search(r"(trace|warn|err):eventlog:ReportEventW L\"(.*)\"$", line)
        if text and events:
            events[-1][2].append((text.group(1), unescape(text.group(2))))
    return result.returncode, output, events


def check_levels(wine_run, probe, failures):
    """Each level in the registry, as the service reads it at its start."""
    for level, (line, expected) in LEVELS.items():
        subprocess.run([wine_run, "reg", "add", LOCAL_KEY, "/v", "EventLogLevel", "/t", "REG_DWORD", "/d",
                        str(level), "/f"], capture_output=True, timeout=60, check=True)
        try:
            status, output, events = run_probe(wine_run, probe, "tap")
        finally:
            subprocess.run([wine_run, "reg", "delete", LOCAL_KEY, "/v", "EventLogLevel", "/f"],
                           capture_output=True, timeout=60)
        got = [(event_id, kind, [s for _, s in strings]) for event_id, kind, strings, _ in events]
        if status != 0 or "tapped" not in output:
            failures.append("level %d: the card was not taken (exit code %d)" % (level, status))
        if line not in output:
            failures.append("level %d: the probe did not read it from the registry: %r" % (level, output))
        if got != expected:
            failures.append("level %d: events %r, expected %r" % (level, got, expected))
        if "Planted-Secret" in output:
            failures.append("level %d: a password appeared in the output" % level)
        if not failures:
            print("EventLogLevel %d: %d event(s) for an accepted card" % (level, len(got)))


def main():
    wine_run, probe, mc_path = sys.argv[1:4]
    status, output, events = run_probe(wine_run, probe)
    failures = []
    if status != 0 or "reported" not in output:
        failures.append("the probe failed with exit code %d" % status)
    if "Planted-Secret" in output:
        failures.append("a password appeared in the output")

    got = [(event_id, kind, [s for _, s in strings]) for event_id, kind, strings, _ in events]
    if got != EXPECTED:
        failures.append("events %r, expected %r" % (got, EXPECTED))
    for event_id, kind, strings, count in events:
        if count != len(strings) or any(channel != CHANNEL.get(kind) for channel, _ in strings):
            failures.append("event %d: %d strings announced, %d printed on the %s channel" %
                            (event_id, count, len(strings), CHANNEL.get(kind)))

    inserts = message_inserts(mc_path)
    for event_id, _, strings in EXPECTED:
        if event_id not in inserts:
            failures.append("event %d has no text in the message file" % event_id)
        elif inserts[event_id] != len(strings):
            failures.append("event %d: its text inserts %d strings, the service gives %d" %
                            (event_id, inserts[event_id], len(strings)))
    if sorted(inserts) != sorted(event_id for event_id, _, _ in EXPECTED):
        failures.append("the message file's ids %s are not the events' ids" % sorted(inserts))

    check_levels(wine_run, probe, failures)

    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        for event_id, kind, strings in got:
            print("event %d (%s): %s" % (event_id, CHANNEL[kind], " | ".join(strings)))
        print("every event reached ReportEventW with its id, type and strings")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
