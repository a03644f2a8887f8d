"""A USB card reader for the main command: the tests' PC/SC stack (the PC/SC daemon with two
virtual readers, and the bridge the tests' winscard.dll talks to), driven by lines on standard
input so that a shell script can put tags on the first reader and take them off.

    reader_standin.py WORK_DIR WINSCARD_DLL PROGRAM_FOLDER

Puts the DLL and the bridge's port into PROGRAM_FOLDER, prints "ready", then answers each line:
    put KIND [blank]   a tag of that kind (virtual_tags.KINDS) on reader 0: "put" once the daemon
                       sees it; without "blank" it holds what the last tag of that kind held
    take               takes it off: "taken" once the daemon sees it gone
Ends every process of the stack, by its id, at the end of its input or on an error.
"""

import signal
import sys

from pcsc_fixture import PcscStack


def main():
    # Ended by its caller: the stack still ends its processes on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    work_dir, dll, folder = sys.argv[1:4]
    with PcscStack(work_dir) as stack:
        stack.install_dll(dll, folder)
        print("ready", flush=True)
        for line in sys.stdin:
            words = line.split()
            if words[:1] == ["put"] and len(words) in (2, 3):
                stack.put_tag(0, words[1], blank=words[2:] == ["blank"])
                print("put", flush=True)
            elif words == ["take"]:
                stack.take_tag(0)
                print("taken", flush=True)
            elif words:
                print("unknown command: %s" % words[0], file=sys.stderr, flush=True)
                return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
