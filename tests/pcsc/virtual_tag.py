#!/usr/bin/python3
"""Puts one virtual tag on a virtual reader: connects to the reader driver's port as the card
emulator does and answers its commands until the driver goes or this process is ended (the tag
taken off).

Usage: virtual_tag.py PORT DESCRIPTION_FILE MEMORY_FILE
DESCRIPTION_FILE is JSON: {"kind": <a virtual_tags.KINDS name>, "text": <text record or absent>,
"blank": <bool>}. MEMORY_FILE holds the tag's memory: loaded at the start when it exists (a tag
put back keeps what was written to it) and written anew after every command that changes it.
"""

import json
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import virtual_tags  # noqa: E402

POWER_OFF, POWER_ON, RESET, GET_ATR = 0, 1, 2, 4


def save(tag, path):
    with open(path + ".tmp", "wb") as out:
        out.write(tag.memory())
    os.replace(path + ".tmp", path)


def receive_exactly(sock, size):
    chunks = []
    while size:
        # The driver sends each command's length and body in two writes; without a quick
        # acknowledgement every command waits for the delayed ACK (about 40 ms).
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
        chunk = sock.recv(size)
        if not chunk:
            return None
        chunks.append(chunk)
        size -= len(chunk)
    return b"".join(chunks)


def serve(sock, tag, memory_file=None):
    """Answers the driver's commands on `sock` as `tag` until either side closes the connection;
    with `memory_file`, writes the tag's memory there after every command that changes it."""
    while True:
        header = receive_exactly(sock, 2)
        if header is None:
            return 0
        size = struct.unpack("!H", header)[0]
        message = receive_exactly(sock, size) if size else b""
        if message is None:
            return 0
        if size == 1:
            control = message[0]
            if control == GET_ATR:
                answer = tag.getATR()
            else:
                if control == POWER_ON:
                    tag.powerUp()
                elif control == RESET:
                    tag.reset()
                elif control == POWER_OFF:
                    tag.powerDown()
                continue
        else:
            before = tag.memory()
            answer = tag.execute(message)
            if memory_file and tag.memory() != before:
                save(tag, memory_file)
        sock.sendall(struct.pack("!H", len(answer)) + answer)


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: virtual_tag.py PORT DESCRIPTION_FILE MEMORY_FILE\n")
        return 2
    port, description_file, memory_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    with open(description_file) as description_in:
        description = json.load(description_in)
    tag = virtual_tags.make(description["kind"], description.get("text"), description.get("blank", False))
    if os.path.exists(memory_file):
        with open(memory_file, "rb") as memory_in:
            tag.load(memory_in.read())
    save(tag, memory_file)

    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return serve(sock, tag, memory_file)


if __name__ == "__main__":
    sys.exit(main())
