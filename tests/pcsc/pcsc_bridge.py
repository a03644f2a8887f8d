#!/usr/bin/python3
"""The Linux side of the tests' winscard.dll: takes each smart-card call the DLL forwards over a
loopback socket and makes it against the PC/SC daemon (pyscard), answering with the daemon's
result in Windows' terms.

Usage: pcsc_bridge.py PORT_FILE
Listens on 127.0.0.1 at a free port and writes the port number to PORT_FILE once it accepts.

Every message is a little-endian u32 length, then the body. A request's body is a u32 operation
and its fields; an answer's body is a u32 result code and its fields. Each connection is served
by its own thread, so a call that blocks (a wait for a reader change) never holds up a cancel
sent on another connection.

With VELMORA_PCSC_BRIDGE_TIMES naming a file, appends a line there each time a wait for reader
changes returns: time.monotonic_ns(), then each reader's name and event state, tab-separated (the
bench times a tag's arrival at the program with it). Never logs what a card sends or receives.
"""

import os
import socket
import socketserver
import struct
import sys
import threading
import time

from smartcard import scard

ESTABLISH, RELEASE, LIST, STATUS_CHANGE, CANCEL, CONNECT, STATUS, TRANSMIT, DISCONNECT, \
    BEGIN, END = range(1, 12)

SCARD_S_SUCCESS = 0
SCARD_E_INVALID_PARAMETER = 0x80100004
# pcsclite names "unsupported feature" 0x8010001F, which is "unexpected" on Windows.
PCSCLITE_E_UNSUPPORTED_FEATURE = 0x8010001F
WINDOWS_E_UNSUPPORTED_FEATURE = 0x80100022
# A daemon that went away: pcsclite ends a wait with a communication error and refuses its
# contexts as "no service"; Windows names both "service stopped", and the program must establish
# a new context.
SCARD_E_NO_SERVICE = 0x8010001D
SCARD_F_COMM_ERROR = 0x80100013
SCARD_E_SERVICE_STOPPED = 0x8010001E

# pcsclite reports SCardStatus' state as flags; Windows as one value, the highest state reached.
_STATUS_FLAGS_TO_WINDOWS = [(0x40, 6), (0x20, 5), (0x10, 4), (0x08, 3), (0x04, 2), (0x02, 1)]
# T=0 and T=1 agree; the raw protocol does not.
PCSCLITE_PROTOCOL_RAW = 0x4
WINDOWS_PROTOCOL_RAW = 0x10000


def windows_result(code, on_context=True):
    code &= 0xFFFFFFFF
    if code == PCSCLITE_E_UNSUPPORTED_FEATURE:
        return WINDOWS_E_UNSUPPORTED_FEATURE
    if on_context and code in (SCARD_E_NO_SERVICE, SCARD_F_COMM_ERROR):
        return SCARD_E_SERVICE_STOPPED
    return code


def windows_status_state(flags):
    for flag, value in _STATUS_FLAGS_TO_WINDOWS:
        if flags & flag:
            return value
    return 0


def windows_protocol(protocol):
    if protocol & PCSCLITE_PROTOCOL_RAW:
        return (protocol & ~PCSCLITE_PROTOCOL_RAW) | WINDOWS_PROTOCOL_RAW
    return protocol


def pcsclite_protocol(protocol):
    if protocol & WINDOWS_PROTOCOL_RAW:
        return (protocol & ~WINDOWS_PROTOCOL_RAW) | PCSCLITE_PROTOCOL_RAW
    return protocol


class Reader:
    def __init__(self, body):
        self.body = body
        self.at = 0

    def take(self, size):
        if self.at + size > len(self.body):
            raise ValueError("short request")
        part = self.body[self.at:self.at + size]
        self.at += size
        return part

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def data(self):
        return bytes(self.take(self.u32()))

    def text(self):
        return self.data().decode("utf-8")


class Writer:
    def __init__(self, result, on_context=True):
        self.parts = [struct.pack("<I", windows_result(result, on_context))]

    def u32(self, value):
        self.parts.append(struct.pack("<I", value & 0xFFFFFFFF))
        return self

    def u64(self, value):
        self.parts.append(struct.pack("<Q", value & 0xFFFFFFFFFFFFFFFF))
        return self

    def data(self, value):
        self.parts.append(struct.pack("<I", len(value)) + bytes(value))
        return self

    def text(self, value):
        return self.data(value.encode("utf-8"))

    def body(self):
        return b"".join(self.parts)


_times_path = os.environ.get("VELMORA_PCSC_BRIDGE_TIMES")
_times_lock = threading.Lock()


def _note_wait_return(events):
    if not _times_path:
        return
    now = time.monotonic_ns()
    line = "%d\t%s\n" % (now, "\t".join("%s=%x" % (name, event) for name, event, _ in events))
    with _times_lock, open(_times_path, "a") as out:
        out.write(line)


def handle(request):
    """Makes one call; returns the answer's body."""
    r = Reader(request)
    op = r.u32()
    if op == ESTABLISH:
        result, context = scard.SCardEstablishContext(r.u32())
        # Without a daemon there is no context to lose: "no service" stays.
        return Writer(result, on_context=False).u64(context if result == SCARD_S_SUCCESS else 0).body()
    if op == RELEASE:
        return Writer(scard.SCardReleaseContext(r.u64())).body()
    if op == LIST:
        result, readers = scard.SCardListReaders(r.u64(), [])
        w = Writer(result).u32(len(readers) if result == SCARD_S_SUCCESS else 0)
        for name in readers if result == SCARD_S_SUCCESS else []:
            w.text(name)
        return w.body()
    if op == STATUS_CHANGE:
        context, timeout, count = r.u64(), r.u32(), r.u32()
        states = []
        for _ in range(count):
            name, current, atr = r.text(), r.u32(), r.data()
            states.append((name, current, list(atr)) if atr else (name, current))
        result, events = scard.SCardGetStatusChange(context, timeout, states)
        if result == SCARD_S_SUCCESS:
            _note_wait_return(events)
        w = Writer(result).u32(len(events))
        for _, event, atr in events:
            w.u32(event).data(bytes(atr))
        return w.body()
    if op == CANCEL:
        return Writer(scard.SCardCancel(r.u64())).body()
    if op == CONNECT:
        context, name, share, protocols = r.u64(), r.text(), r.u32(), r.u32()
        result, card, active = scard.SCardConnect(context, name, share, pcsclite_protocol(protocols))
        ok = result == SCARD_S_SUCCESS
        return Writer(result).u64(card if ok else 0).u32(windows_protocol(active) if ok else 0).body()
    if op == STATUS:
        result, name, state, protocol, atr = scard.SCardStatus(r.u64())
        if result != SCARD_S_SUCCESS:
            return Writer(result).text("").u32(0).u32(0).data(b"").body()
        return (Writer(result).text(name).u32(windows_status_state(state))
                .u32(windows_protocol(protocol)).data(bytes(atr)).body())
    if op == TRANSMIT:
        card, protocol, command = r.u64(), r.u32(), r.data()
        result, response = scard.SCardTransmit(card, pcsclite_protocol(protocol), list(command))
        return Writer(result).data(bytes(response) if result == SCARD_S_SUCCESS else b"").body()
    if op == DISCONNECT:
        card, disposition = r.u64(), r.u32()
        return Writer(scard.SCardDisconnect(card, disposition)).body()
    if op == BEGIN:
        return Writer(scard.SCardBeginTransaction(r.u64())).body()
    if op == END:
        card, disposition = r.u64(), r.u32()
        return Writer(scard.SCardEndTransaction(card, disposition)).body()
    return Writer(SCARD_E_INVALID_PARAMETER).body()


def receive_exactly(sock, size):
    chunks = []
    while size:
        chunk = sock.recv(size)
        if not chunk:
            return None
        chunks.append(chunk)
        size -= len(chunk)
    return b"".join(chunks)


class Connection(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        while True:
            header = receive_exactly(self.request, 4)
            if header is None:
                return
            body = receive_exactly(self.request, struct.unpack("<I", header)[0])
            if body is None:
                return
            try:
                answer = handle(body)
            except (ValueError, UnicodeDecodeError):
                answer = Writer(SCARD_E_INVALID_PARAMETER).body()
            self.request.sendall(struct.pack("<I", len(answer)) + answer)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: pcsc_bridge.py PORT_FILE\n")
        return 2
    with Server(("127.0.0.1", 0), Connection) as server:
        # Written whole under a temporary name, so a reader never sees half a number.
        port_file = sys.argv[1]
        with open(port_file + ".tmp", "w") as out:
            out.write(str(server.server_address[1]))
        os.replace(port_file + ".tmp", port_file)
        server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
