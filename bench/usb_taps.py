#!/usr/bin/python3
"""The bench's USB reader: runs the tests' PC/SC stack (tests/pcsc: pcscd with two virtual
readers, and the bridge that the tests' winscard.dll beside the installed service talks to) and
puts a virtual tag on the first reader whenever velmora_bench asks, over a loopback connection.
Every step is stamped with time.monotonic_ns(), the clock of the bridge's timing lines too; the
bench relates it to its own clock with the `clock` command.

  usb_taps.py --work DIR --install DIR --dll FILE --port-file FILE

Commands, one line each, each answered with one line:
  clock       the time now
  put TEXT    puts an NTAG215 holding TEXT (a card text) on the reader; the time its connection to
              the reader driver was made, which is the tag's arrival
  take        takes the tag off and returns once the service's wait has seen it go; the time the
              service's wait first returned with that tag present, or "none"
Runs until SIGTERM, then ends the stack's processes by their ids. Never prints a card text.
"""
import argparse
import os
import signal
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "pcsc"))
import virtual_tag  # noqa: E402
import virtual_tags  # noqa: E402
from pcsc_fixture import READERS, PcscStack  # noqa: E402

READER = 0
TAG_KIND = "ntag215"
# pcsclite's event state bits.
STATE_CHANGED, STATE_EMPTY, STATE_PRESENT = 0x2, 0x10, 0x20
SERVICE_TIMEOUT_S = 30


class Tag:
    """One tag on the reader, answering the driver on a thread of this process, so the moment of
    its arrival is known here to the microsecond (a process per tag would add its start-up)."""

    def __init__(self, port, text):
        tag = virtual_tags.make(TAG_KIND, text, False)
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.arrived = time.monotonic_ns()
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.thread = threading.Thread(target=self._serve, args=(tag,), daemon=True)
        self.thread.start()

    def _serve(self, tag):
        try:
            virtual_tag.serve(self.sock, tag)
        except OSError:
            pass  # taken off while answering

    def remove(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(5)
        self.sock.close()


class WaitReturns:
    """The bridge's timing lines: when the service's waits for reader changes returned, and with
    what state of the bench's reader."""

    def __init__(self, path):
        self.path = path

    def _returns(self):
        if not os.path.exists(self.path):
            return
        with open(self.path) as lines:
            for line in lines:
                fields = line.rstrip("\n").split("\t")
                states = dict(field.rsplit("=", 1) for field in fields[1:] if "=" in field)
                if READERS[READER] in states:
                    yield int(fields[0]), int(states[READERS[READER]], 16)

    def first(self, after, wanted):
        for stamp, state in self._returns():
            if stamp >= after and state & STATE_CHANGED and state & wanted:
                return stamp
        return None

    def wait_for(self, after, wanted, timeout):
        deadline = time.monotonic() + timeout
        while True:
            stamp = self.first(after, wanted)
            if stamp is not None or time.monotonic() > deadline:
                return stamp
            time.sleep(0.005)

    def reader_watched(self):
        return any(True for _ in self._returns())


class Session:
    def __init__(self, stack, returns):
        self.stack = stack
        self.returns = returns
        self.tag = None

    def answer(self, line):
        command, _, argument = line.partition(" ")
        if command == "clock":
            return str(time.monotonic_ns())
        if command == "put" and argument and self.tag is None:
            # A tag put before the service watches the reader would be "already there" to it.
            deadline = time.monotonic() + SERVICE_TIMEOUT_S
            while not self.returns.reader_watched():
                if time.monotonic() > deadline:
                    return "error: the service does not watch %s" % READERS[READER]
                time.sleep(0.05)
            self.tag = Tag(self.stack.base_port + READER, argument)
            return str(self.tag.arrived)
        if command == "take" and self.tag is not None:
            seen = self.returns.first(self.tag.arrived, STATE_PRESENT)
            taken = time.monotonic_ns()
            self.tag.remove()
            self.tag = None
            # The next tag must be a new tap to the service: it has to have seen this one go.
            if self.returns.wait_for(taken, STATE_EMPTY, 5) is None:
                return "error: the service did not see the tag go"
            return "none" if seen is None else str(seen)
        return "error: unexpected command"

    def serve(self, connection):
        with connection, connection.makefile("rb") as requests:
            for request in requests:
                reply = self.answer(request.decode("ascii", errors="replace").strip())
                connection.sendall((reply + "\n").encode())
        if self.tag is not None:
            self.tag.remove()
            self.tag = None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True)
    parser.add_argument("--install", required=True, help="the installed service's folder")
    parser.add_argument("--dll", required=True, help="the tests' winscard.dll")
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    os.makedirs(args.work, exist_ok=True)
    times = os.path.join(os.path.abspath(args.work), "wait-returns.txt")
    # The bridge, started by the stack, inherits this.
    os.environ["VELMORA_PCSC_BRIDGE_TIMES"] = times
    with PcscStack(args.work) as stack, socket.socket() as server:
        stack.install_dll(args.dll, args.install)
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        with open(args.port_file + ".tmp", "w") as out:
            out.write("%d\n" % server.getsockname()[1])
        os.replace(args.port_file + ".tmp", args.port_file)
        session = Session(stack, WaitReturns(times))
        while True:
            connection, _ = server.accept()
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            session.serve(connection)


if __name__ == "__main__":
    sys.exit(main())
