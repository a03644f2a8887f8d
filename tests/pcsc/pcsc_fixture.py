"""A PC/SC stack for tests of Windows programs under Wine: the Linux PC/SC daemon with two
virtual readers, the bridge that the tests' winscard.dll talks to, and virtual tags put on and
taken off the readers. Every process is started here and ended by its id, also when a test fails:

    with PcscStack(work_dir) as stack:
        stack.install_dll(folder_of_the_program)     # or run with stack.wine_env()
        stack.put_tag(0, "ntag215", text=...)
        ...
        stack.take_tag(0)
        stack.tag_text(0)                            # what the tag holds now

The daemon's socket path is fixed (/run/pcscd). So that tests of other worktrees on the same
machine do not meet each other's daemon, the stack runs in a mount namespace of its own (the
calling process joins it, with every process it starts afterwards) with a fresh /run/pcscd; where
that is not allowed it uses the machine's, and ctest's resource lock "pcsc" keeps this build's
tests apart. Needs Debian's /usr/bin/python3 (pyscard) and root for the namespace.
"""

import ctypes
import json
import os
import shutil
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
READERS = ("Virtual PCD 00 00", "Virtual PCD 00 01")
PNP_NOTIFICATION = "\\\\?PnP?\\Notification"

sys.path.insert(0, HERE)
import virtual_tags  # noqa: E402

_CLONE_NEWNS = 0x00020000
_MS_REC = 0x4000
_MS_PRIVATE = 1 << 18
_isolated = None


def isolate_daemon_socket():
    """Gives this process (and what it starts later) a /run/pcscd of its own. True when done."""
    global _isolated
    if _isolated is not None:
        return _isolated
    libc = ctypes.CDLL(None, use_errno=True)
    _isolated = (libc.unshare(_CLONE_NEWNS) == 0 and
                 libc.mount(b"none", b"/", None, _MS_REC | _MS_PRIVATE, None) == 0)
    if _isolated:
        os.makedirs("/run/pcscd", exist_ok=True)
        _isolated = libc.mount(b"tmpfs", b"/run/pcscd", b"tmpfs", 0, b"mode=0755") == 0
    return _isolated


def _port_free(port):
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("0.0.0.0", port))
        except OSError:
            return False
    return True


def _free_port_pair():
    """A port whose next port is free too: the reader driver takes one per reader."""
    for _ in range(100):
        with socket.socket() as probe:
            probe.bind(("0.0.0.0", 0))
            port = probe.getsockname()[1]
        if port < 65535 and _port_free(port) and _port_free(port + 1):
            return port
    raise RuntimeError("no two free ports in a row")


def _end(process, timeout=5):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class PcscStack:
    def __init__(self, work_dir):
        self.work_dir = os.path.abspath(work_dir)
        os.makedirs(self.work_dir, exist_ok=True)
        self.daemon = None
        self.bridge = None
        self.bridge_port = None
        self.tags = {}
        self.isolated = False
        self.base_port = None
        self._logs = []

    # --- the whole stack -----------------------------------------------------------------------
    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self.isolated = isolate_daemon_socket()
        self.base_port = _free_port_pair()
        conf_dir = os.path.join(self.work_dir, "reader.conf.d")
        os.makedirs(conf_dir, exist_ok=True)
        with open(os.path.join(conf_dir, "vpcd"), "w") as conf:
            conf.write('FRIENDLYNAME "Virtual PCD"\n'
                       "DEVICENAME   /dev/null:0x%X\n"
                       "LIBPATH      /usr/lib/pcsc/drivers/serial/libifdvpcd.so\n"
                       "CHANNELID    0x%X\n" % (self.base_port, self.base_port))
        self.start_daemon()
        port_file = os.path.join(self.work_dir, "bridge.port")
        if os.path.exists(port_file):
            os.unlink(port_file)
        self.bridge = self._spawn("bridge", [PYTHON, os.path.join(HERE, "pcsc_bridge.py"), port_file])
        deadline = time.monotonic() + 10
        while not os.path.exists(port_file):
            if self.bridge.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the PC/SC bridge did not start (see %s)" % self._log("bridge"))
            time.sleep(0.02)
        with open(port_file) as port_in:
            self.bridge_port = int(port_in.read())

    def stop(self):
        """Ends every process of the stack, by its id."""
        for reader in list(self.tags):
            self._end_tag(reader)
        _end(self.bridge)
        self.bridge = None
        self.stop_daemon()
        for log in self._logs:
            log.close()
        self._logs = []

    # --- the reader daemon ---------------------------------------------------------------------
    def start_daemon(self, timeout=10):
        """Starts the PC/SC daemon; returns once both virtual readers are listed."""
        if self.daemon is not None and self.daemon.poll() is None:
            return
        started = time.monotonic()
        self.daemon = self._spawn("pcscd", ["pcscd", "--foreground", "--info", "--config",
                                            os.path.join(self.work_dir, "reader.conf.d")])
        while True:
            if self.daemon.poll() is not None:
                raise RuntimeError("pcscd ended at its start (see %s)" % self._log("pcscd"))
            if self.listed_readers() == list(READERS):
                self.daemon_start_seconds = time.monotonic() - started
                return
            if time.monotonic() - started > timeout:
                raise RuntimeError("pcscd did not list its readers (see %s)" % self._log("pcscd"))
            time.sleep(0.05)

    def stop_daemon(self):
        """Ends the daemon: every reader goes, and tags on them are taken off."""
        for reader in list(self.tags):
            self._end_tag(reader)
        _end(self.daemon)
        self.daemon = None

    def listed_readers(self):
        from smartcard import scard
        result, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
        if result != scard.SCARD_S_SUCCESS:
            return []
        try:
            result, readers = scard.SCardListReaders(context, [])
            return list(readers) if result == scard.SCARD_S_SUCCESS else []
        finally:
            scard.SCardReleaseContext(context)

    def card_present(self, reader):
        from smartcard import scard
        result, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
        if result != scard.SCARD_S_SUCCESS:
            return False
        try:
            result, states = scard.SCardGetStatusChange(context, 0, [(READERS[reader], 0)])
            return result == scard.SCARD_S_SUCCESS and bool(states[0][1] & scard.SCARD_STATE_PRESENT)
        finally:
            scard.SCardReleaseContext(context)

    # --- Windows programs ----------------------------------------------------------------------
    def wine_env(self, base=None):
        """The environment for a Windows program that should use the stack: the tests'
        winscard.dll (which must lie beside the program or on WINEDLLPATH) and the bridge's port."""
        env = dict(os.environ if base is None else base)
        overrides = [o for o in env.get("WINEDLLOVERRIDES", "").split(";") if o]
        env["WINEDLLOVERRIDES"] = ";".join(overrides + ["winscard=n"])
        env["VELMORA_PCSC_BRIDGE"] = str(self.bridge_port)
        return env

    def install_dll(self, dll, folder):
        """Puts the tests' winscard.dll into a program's folder with the bridge's port beside it,
        for programs that do not get the test's environment (a service)."""
        shutil.copy(dll, os.path.join(folder, "winscard.dll"))
        with open(os.path.join(folder, "pcsc-bridge.port"), "w") as out:
            out.write(str(self.bridge_port))

    # --- tags ----------------------------------------------------------------------------------
    def put_tag(self, reader, kind, text=None, blank=False, wait=True, timeout=10):
        """Puts a tag (a virtual_tags.KINDS name) on reader 0 or 1, holding a Text record with
        `text`, an empty NDEF message when `blank`. A tag put again on the same reader with the same
        kind keeps its memory; `forget_tag` throws it away. With `wait`, returns once the daemon
        sees the card."""
        if reader in self.tags:
            raise RuntimeError("reader %d already has a tag" % reader)
        description_file, memory_file = self._tag_files(reader)
        with open(description_file, "w") as description:
            json.dump({"kind": kind, "text": text, "blank": blank}, description)
        self.tags[reader] = self._spawn("tag%d" % reader, [
            PYTHON, os.path.join(HERE, "virtual_tag.py"), str(self.base_port + reader),
            description_file, memory_file])
        if wait:
            self._wait_until(lambda: self.card_present(reader), timeout, "the tag to be seen")

    def take_tag(self, reader, wait=True, timeout=10):
        self._end_tag(reader)
        if wait:
            self._wait_until(lambda: not self.card_present(reader), timeout, "the tag to be gone")

    def forget_tag(self, reader):
        for path in self._tag_files(reader):
            if os.path.exists(path):
                os.unlink(path)

    def tag_message(self, reader):
        """The NDEF message the tag last put on `reader` holds now (also after it was taken off),
        or None."""
        description_file, memory_file = self._tag_files(reader)
        with open(description_file) as description_in:
            description = json.load(description_in)
        tag = virtual_tags.make(description["kind"])
        with open(memory_file, "rb") as memory_in:
            tag.load(memory_in.read())
        return tag.message() if hasattr(tag, "message") else None

    def tag_text(self, reader):
        """The text of the first Text record on the tag, or None. Compare it; never print it."""
        message = self.tag_message(reader)
        return virtual_tags.first_text(message) if message else None

    # --- helpers -------------------------------------------------------------------------------
    def _tag_files(self, reader):
        return (os.path.join(self.work_dir, "tag%d.json" % reader),
                os.path.join(self.work_dir, "tag%d.memory" % reader))

    def _end_tag(self, reader):
        _end(self.tags.pop(reader, None))

    def _log(self, name):
        return os.path.join(self.work_dir, name + ".log")

    def _spawn(self, name, argv):
        log = open(self._log(name), "ab")
        self._logs.append(log)
        return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)

    @staticmethod
    def _wait_until(condition, timeout, what):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise RuntimeError("timed out waiting for " + what)
            time.sleep(0.02)
