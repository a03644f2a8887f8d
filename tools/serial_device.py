"""The display's serial card reader on a pseudo-terminal, for Wine's COM1, with a removal that
Wine reports the way Windows reports a removed adapter: a failing read.

Closing the pseudo-terminal is no removal under Wine: it reads the hung-up terminal as an endless
stream of empty reads (the reading process then spins at full load and ReadFile never fails). A
line discipline without reads (n_null) makes the next read fail instead. Wine only reads again
after data arrived, so a removal first sends a line feed and waits until the reader has taken it.
While the device is away the link points at a folder, which no one can open as a port: a link to
nothing would make Wine fall back to its default device for COM1, /dev/ttyS0.
"""
import fcntl
import os
import struct
import termios
import time
import tty

N_TTY = 0
N_NULL = 27


class SerialDevice:
    def __init__(self, link):
        self.link = link
        self.nothing = link + ".removed"
        os.makedirs(self.nothing, exist_ok=True)
        self.master = None
        self.slave = None

    def plug(self):
        """A new device behind the link; gives its path."""
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        path = os.ttyname(self.slave)
        self._point_to(path)
        return path

    def _point_to(self, target):
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.symlink(target, self.link)

    def write(self, data):
        os.write(self.master, data)

    def pending(self):
        """Bytes written and not yet read by the other side."""
        return struct.unpack("i", fcntl.ioctl(self.slave, termios.TIOCINQ, b"\0\0\0\0"))[0]

    def remove(self, timeout=5):
        """Takes the device away: reopening finds no port, and the reader's next read fails.
        Raises OSError when the kernel has no n_null line discipline. The device's ends stay open
        until release(), after the reader has closed its handle; if the reader has not noticed,
        restore() and remove() again."""
        self._point_to(self.nothing)
        # The line feed ends the reader's current read (it reads an empty line). The terminal
        # hands written bytes to the reading side a moment later, so the check for them being
        # taken waits for that first.
        self.write(b"\n")
        time.sleep(0.02)
        deadline = time.monotonic() + timeout
        while self.pending() > 0 and time.monotonic() < deadline:
            time.sleep(0.001)
        fcntl.ioctl(self.slave, termios.TIOCSETD, struct.pack("i", N_NULL))

    def restore(self):
        """Undoes a removal the reader did not notice."""
        fcntl.ioctl(self.slave, termios.TIOCSETD, struct.pack("i", N_TTY))

    def release(self):
        for end in (self.master, self.slave):
            if end is not None:
                os.close(end)
        self.master = self.slave = None
