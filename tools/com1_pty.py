#!/usr/bin/env python3
"""Plays the display's serial card reader on a pseudo-terminal, for Wine's COM1.

  com1_pty.py <link>

Creates a pseudo-terminal and points the symbolic link <link> at its device; register <link> as
COM1 of a Wine prefix (HKLM\\Software\\Wine\\Ports, value COM1) before Wine starts. Then reads
commands from standard input, one per line:

  line <text>   writes <text> and a line feed, as the reader does for a card
  raw <hex>     writes the bytes given in hexadecimal
  unplug        takes the device away: the reader's next read fails, as with a removed adapter
  plug          puts a new device behind the same link
  quit          ends

Answers "ready <device>" after each plug and "ok" after every other command, flushed.
"""
import sys

from serial_device import SerialDevice


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    device = SerialDevice(argv[1])
    print("ready", device.plug(), flush=True)
    plugged = True
    for command in sys.stdin:
        verb, _, argument = command.rstrip("\n").partition(" ")
        if verb in ("line", "raw") and not plugged:
            answer = "unplugged"
        elif verb == "line":
            device.write(argument.encode() + b"\n")
            answer = "ok"
        elif verb == "raw":
            device.write(bytes.fromhex(argument))
            answer = "ok"
        elif verb == "unplug":
            if plugged:
                device.remove()
                plugged = False
            answer = "ok"
        elif verb == "plug":
            device.release()
            answer = "ready " + device.plug()
            plugged = True
        elif verb == "quit":
            break
        else:
            answer = "unknown command"
        print(answer, flush=True)
    device.release()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
