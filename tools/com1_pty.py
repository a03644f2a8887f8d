#!/usr/bin/env python3
"""Plays the display's serial card reader on a pseudo-terminal, for Wine's COM1.

  com1_pty.py <link>

Creates a pseudo-terminal and points the symbolic link <link> at its device; register <link> as
COM1 of a Wine prefix (HKLM\\Software\\Wine\\Ports, value COM1) before Wine starts. Then reads
commands from standard input, one per line:

  line <text>   writes <text> and a line feed, as the reader does for a card
  raw <hex>     writes the bytes given in hexadecimal
  unplug        closes the device, so reads on COM1 fail
  plug          opens a new device behind the same link
  quit          ends

Answers "ready <device>" after each plug and "ok" after every other command, flushed.
"""
import os
import sys
import tty


class Device:
    def __init__(self, link):
        self.link = link
        self.master = None

    def plug(self):
        self.master, slave = os.openpty()
        tty.setraw(slave)
        path = os.ttyname(slave)
        # The slave stays open here too, so the device survives between two opens by Wine.
        self.slave = slave
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.symlink(path, self.link)
        return path

    def unplug(self):
        if self.master is not None:
            os.close(self.master)
            os.close(self.slave)
            self.master = None
        if os.path.lexists(self.link):
            os.unlink(self.link)

    def write(self, data):
        if self.master is None:
            return False
        os.write(self.master, data)
        return True


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    device = Device(argv[1])
    print("ready", device.plug(), flush=True)
    for command in sys.stdin:
        command = command.rstrip("\n")
        verb, _, argument = command.partition(" ")
        if verb == "line":
            answer = "ok" if device.write(argument.encode() + b"\n") else "unplugged"
        elif verb == "raw":
            answer = "ok" if device.write(bytes.fromhex(argument)) else "unplugged"
        elif verb == "unplug":
            device.unplug()
            answer = "ok"
        elif verb == "plug":
            device.unplug()
            answer = "ready " + device.plug()
        elif verb == "quit":
            break
        else:
            answer = "unknown command"
        print(answer, flush=True)
    device.unplug()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
