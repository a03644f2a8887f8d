#!/usr/bin/env python3
"""Events as ReportEventW receives them under Wine, on its eventlog debug channel.

Wine keeps no event log that can be read back, but its ReportEventW prints the call (type, id,
number of strings) on the advapi fixme channel and each string on the eventlog channel. The probe
makes every event once; this script checks the ids, types and strings, that every id has a text in
the message file with as many inserts as strings given, and that no password got into any event.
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
    (1200, INFORMATION, ["COM4", "CORP/bea"]),
    (1300, WARNING, ["display application pipe", "it cannot be decoded"]),
    (1400, ERROR, ["CORP\\bea", "0xC000006D", "wrong user name or password"]),
    (1500, ERROR, ["\\\\.\\pipe\\VelmoraCredentialService"]),
    (1600, ERROR, ["C:\\ProgramData\\Velmora is a link"]),
    (1700, WARNING, ["Users may read it"]),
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


def main():
    wine_run, probe, mc_path = sys.argv[1:4]
    environment = dict(os.environ, WINEDEBUG="-all,fixme+advapi,+eventlog")
    result = subprocess.run([wine_run, probe], capture_output=True, env=environment, timeout=90)
    output = (result.stdout + result.stderr).decode("utf-8", errors="replace")
    failures = []
    if result.returncode != 0 or "reported" not in output:
        failures.append("the probe failed with exit code %d" % result.returncode)
    if "Planted-Secret" in output:
        failures.append("a password appeared in the output")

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

    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        for event_id, kind, strings in got:
            print("event %d (%s): %s" % (event_id, CHANNEL[kind], " | ".join(strings)))
        print("every event reached ReportEventW with its id, type and strings")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
