#!/usr/bin/env python3
"""Runs the serial end-to-end test with a pseudo-terminal as a COM port of the Wine prefix.

  serial_pty_test.py <wine-run> <wine prefix> <readers_end_to_end_test.exe>

Wine opens \\\\.\\COM<n> through the prefix's dosdevices/com<n> link, so a high port number that
Wine's mount manager leaves alone is linked to the pseudo-terminal for the length of the test.
When the test prints "ready for the card", a card's credential line is written, split in two.
"""
import os
import subprocess
import sys
import tempfile
import time
import tty

PORT = 57
READY = b"ready for the card"
LINE = (b'{"u":"serial-user",', b'"p":"Serial-pw-5521"}\r\n')


def main():
    wine_run, prefix, test = sys.argv[1:4]
    master, slave = os.openpty()
    tty.setraw(slave)
    link = os.path.join(prefix, "dosdevices", "com%d" % PORT)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(slave), link)
    env = dict(os.environ, VELMORA_TEST_COM_PORT=str(PORT))
    try:
        # Output goes to a file: a wineserver started here inherits it and may outlive the test.
        with tempfile.TemporaryFile() as output:
            process = subprocess.Popen([wine_run, test, "--gtest_filter=*ASerialLineReachesTheProvider"],
                                       stdout=output, stderr=subprocess.STDOUT, env=env)
            written = False
            deadline = time.monotonic() + 120
            while process.poll() is None and time.monotonic() < deadline:
                time.sleep(0.1)
                output.seek(0)
                if not written and READY in output.read():
                    os.write(master, LINE[0])
                    time.sleep(0.2)
                    os.write(master, LINE[1])
                    written = True
            if process.poll() is None:
                process.kill()
            status = process.wait()
            output.seek(0)
            sys.stdout.write(output.read().decode(errors="replace"))
            if not written:
                print("the test never asked for the card")
                return 1
            return status
    finally:
        os.unlink(link)
        os.close(master)
        os.close(slave)


if __name__ == "__main__":
    sys.exit(main())
