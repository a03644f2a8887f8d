"""Virtual NFC tags and cards for the card emulator, as a USB reader would present them over PC/SC.

- Type 2 tags (NTAG213/215/216 sizes, a 48-byte one that is too small, a locked one) answer the
  reader's storage-card commands: FF CA (UID), FF B0 (16 bytes from a 4-byte page), FF D6 (write
  one page). Page 3 holds the capability container, the NDEF TLV starts at page 4.
- Type 4 tags answer SELECT of the NDEF application, of its capability container (E103) and of
  its NDEF file (E104), READ BINARY and UPDATE BINARY; a read-only one refuses the update.
- A contact smart card that is no NFC tag answers 6A82 to every select.

Each tag's memory can be given and read back (`memory()` / `load()`), so a test can check what a
program wrote. Nothing here logs what it holds.
"""

import hashlib
import sys
import types

# Debian 12 installs the emulator where Python does not look, and without PyCrypto it falls back
# to the Python 2 module "sha", which only its cryptography (unused by these tags) needs.
sys.path.append("/usr/lib/python3/site-packages/virtualsmartcard")
if "sha" not in sys.modules:
    _sha = types.ModuleType("sha")
    _sha.new = hashlib.sha1
    sys.modules["sha"] = _sha

from virtualsmartcard.VirtualSmartcard import SmartcardOS  # noqa: E402

OK = b"\x90\x00"
WRONG_LENGTH = b"\x67\x00"
NOT_FOUND = b"\x6a\x82"
WRONG_OFFSET = b"\x6b\x00"
UNKNOWN_INSTRUCTION = b"\x6d\x00"
UNKNOWN_CLASS = b"\x6e\x00"
NOT_ALLOWED = b"\x69\x82"
INCOMPATIBLE = b"\x69\x81"
WRITE_FAILED = b"\x63\x00"
END_OF_FILE = b"\x62\x82"

NDEF_APPLICATION = bytes.fromhex("D2760000850101")


def text_record(text, language="en"):
    """One NDEF message holding one NFC Forum Text record (UTF-8)."""
    payload = bytes([len(language)]) + language.encode("ascii") + text.encode("utf-8")
    if len(payload) < 256:
        return bytes([0xD1, 0x01, len(payload)]) + b"T" + payload
    return bytes([0xC1, 0x01]) + len(payload).to_bytes(4, "big") + b"T" + payload


def first_text(message):
    """The text of the message's first Text record, or None when there is none."""
    at = 0
    while at + 3 <= len(message):
        header = message[at]
        short = header & 0x10
        type_length = message[at + 1]
        at += 2
        if short:
            payload_length = message[at]
            at += 1
        else:
            payload_length = int.from_bytes(message[at:at + 4], "big")
            at += 4
        id_length = 0
        if header & 0x08:
            id_length = message[at]
            at += 1
        record_type = message[at:at + type_length]
        at += type_length + id_length
        payload = message[at:at + payload_length]
        at += payload_length
        if header & 0x07 == 0x01 and record_type == b"T" and payload:
            language_length = payload[0] & 0x3F
            return payload[1 + language_length:].decode("utf-8")
        if header & 0x40:
            break
    return None


class Type2Tag(SmartcardOS):
    """A Type 2 tag behind a PC/SC reader. `pages` is the whole memory in 4-byte pages; user
    data runs from page 4 up to `data_pages` more pages; the capability container announces it."""

    ATR = bytes.fromhex("3B8F8001804F0CA0000003060300030000000068")

    def __init__(self, pages, data_pages, uid=bytes.fromhex("04A1B2C3D4E5F6"), message=b"",
                 locked=False):
        self.pages = pages
        self.data_pages = data_pages
        self.uid = uid
        self.memory_bytes = bytearray(4 * pages)
        m = self.memory_bytes
        m[0:3] = uid[0:3]
        m[3] = 0x88 ^ uid[0] ^ uid[1] ^ uid[2]
        m[4:8] = uid[3:7]
        m[8] = uid[3] ^ uid[4] ^ uid[5] ^ uid[6]
        # Capability container: NDEF magic, version 1.0, data size / 8, write access.
        m[12:16] = bytes([0xE1, 0x10, data_pages * 4 // 8, 0x0F if locked else 0x00])
        if locked:
            m[10:12] = b"\xff\xff"
        self.set_message(message)

    def set_message(self, message):
        tlv = bytes([0x03, len(message)]) if len(message) < 0xFF else \
            b"\x03\xff" + len(message).to_bytes(2, "big")
        data = tlv + message + b"\xfe"
        if len(data) > 4 * self.data_pages:
            raise ValueError("message larger than the tag")
        self.memory_bytes[16:16 + len(data)] = data

    def memory(self):
        return bytes(self.memory_bytes)

    def load(self, memory):
        if len(memory) == len(self.memory_bytes):
            self.memory_bytes[:] = memory

    def message(self):
        """The NDEF message of the first NDEF TLV in the data area, or None."""
        data = self.memory_bytes[16:16 + 4 * self.data_pages]
        at = 0
        while at < len(data):
            t = data[at]
            if t == 0x00:
                at += 1
                continue
            if t == 0xFE:
                return None
            length = data[at + 1]
            at += 2
            if length == 0xFF:
                length = int.from_bytes(data[at:at + 2], "big")
                at += 2
            if t == 0x03:
                return bytes(data[at:at + length])
            at += length
        return None

    def _write_locked(self, page):
        if page < 3:
            return True
        if self.memory_bytes[15] != 0x00:
            return True
        return page > 3 + self.data_pages

    def getATR(self):
        return self.ATR

    def execute(self, msg):
        if len(msg) < 4:
            return WRONG_LENGTH
        cla, ins, p1, p2 = msg[0], msg[1], msg[2], msg[3]
        if cla != 0xFF:
            return NOT_FOUND if ins == 0xA4 else UNKNOWN_CLASS
        if ins == 0xCA and p1 == 0x00:
            return self.uid + OK
        if ins == 0xB0:
            page = (p1 << 8) | p2
            wanted = msg[4] if len(msg) > 4 and msg[4] else 16
            if page >= self.pages or wanted > 16:
                return NOT_FOUND
            # Reads past the last page roll over to page 0, as the tag's READ does.
            doubled = self.memory_bytes + self.memory_bytes
            return bytes(doubled[4 * page:4 * page + wanted]) + OK
        if ins == 0xD6:
            page = (p1 << 8) | p2
            if len(msg) != 9 or msg[4] != 4:
                return WRONG_LENGTH
            if page >= self.pages:
                return NOT_FOUND
            if self._write_locked(page):
                return WRITE_FAILED
            data = msg[5:9]
            if page == 3:
                # The capability container is one-time programmable: bits can only be set.
                data = bytes(a | b for a, b in zip(self.memory_bytes[12:16], data))
            self.memory_bytes[4 * page:4 * page + 4] = data
            return OK
        return UNKNOWN_INSTRUCTION


def ntag213(**kwargs):
    return Type2Tag(pages=45, data_pages=36, **kwargs)


def ntag215(**kwargs):
    return Type2Tag(pages=135, data_pages=126, **kwargs)


def ntag216(**kwargs):
    return Type2Tag(pages=231, data_pages=222, **kwargs)


def small_type2(**kwargs):
    """48 bytes of user data: too small for a card's text."""
    return Type2Tag(pages=16, data_pages=12, **kwargs)


def locked_type2(**kwargs):
    return Type2Tag(pages=45, data_pages=36, locked=True, **kwargs)


class Type4Tag(SmartcardOS):
    """A Type 4 tag behind a PC/SC reader: the NDEF application with its capability container
    and an NDEF file of `file_size` bytes (two length bytes, then the message)."""

    ATR = bytes.fromhex("3B80800101")
    MAX_READ = 0x3B
    MAX_WRITE = 0x34

    def __init__(self, file_size=1024, uid=bytes.fromhex("04C1D2E3F4A5B6"), message=b"",
                 read_only=False):
        self.uid = uid
        self.read_only = read_only
        self.cc = (bytes.fromhex("000F20") + self.MAX_READ.to_bytes(2, "big") +
                   self.MAX_WRITE.to_bytes(2, "big") + bytes.fromhex("0406E104") +
                   file_size.to_bytes(2, "big") + bytes([0x00, 0xFF if read_only else 0x00]))
        self.ndef_file = bytearray(file_size)
        self.set_message(message)
        self.application_selected = False
        self.selected = None

    def set_message(self, message):
        if len(message) + 2 > len(self.ndef_file):
            raise ValueError("message larger than the tag")
        self.ndef_file[0:2] = len(message).to_bytes(2, "big")
        self.ndef_file[2:2 + len(message)] = message

    def memory(self):
        return bytes(self.ndef_file)

    def load(self, memory):
        if len(memory) == len(self.ndef_file):
            self.ndef_file[:] = memory

    def message(self):
        length = int.from_bytes(self.ndef_file[0:2], "big")
        return bytes(self.ndef_file[2:2 + length]) if length else None

    def getATR(self):
        return self.ATR

    def powerUp(self):
        self.application_selected = False
        self.selected = None

    def reset(self):
        self.powerUp()

    def _select(self, p1, data):
        if p1 == 0x04:
            self.application_selected = data == NDEF_APPLICATION
            self.selected = None
            return OK if self.application_selected else NOT_FOUND
        if p1 == 0x00 and self.application_selected and data in (b"\xe1\x03", b"\xe1\x04"):
            self.selected = self.cc if data == b"\xe1\x03" else self.ndef_file
            return OK
        return NOT_FOUND

    def execute(self, msg):
        if len(msg) < 4:
            return WRONG_LENGTH
        cla, ins, p1, p2 = msg[0], msg[1], msg[2], msg[3]
        if cla == 0xFF:
            # The reader answers these itself: the UID, and no storage-card reads of this tag.
            if ins == 0xCA and p1 == 0x00:
                return self.uid + OK
            return INCOMPATIBLE
        if cla != 0x00:
            return UNKNOWN_CLASS
        if ins == 0xA4:
            if len(msg) < 5 or len(msg) < 5 + msg[4]:
                return WRONG_LENGTH
            return self._select(p1, bytes(msg[5:5 + msg[4]]))
        if ins in (0xB0, 0xD6) and self.selected is None:
            return NOT_ALLOWED
        offset = (p1 << 8) | p2
        if ins == 0xB0:
            wanted = msg[4] if len(msg) > 4 and msg[4] else 256
            if offset > len(self.selected):
                return WRONG_OFFSET
            data = bytes(self.selected[offset:offset + wanted])
            return data + (OK if len(data) == wanted else END_OF_FILE)
        if ins == 0xD6:
            if len(msg) < 5 or len(msg) != 5 + msg[4]:
                return WRONG_LENGTH
            if self.selected is not self.ndef_file or self.read_only:
                return NOT_ALLOWED
            if offset + msg[4] > len(self.ndef_file):
                return WRONG_OFFSET
            self.ndef_file[offset:offset + msg[4]] = msg[5:]
            return OK
        return UNKNOWN_INSTRUCTION


def type4(**kwargs):
    return Type4Tag(**kwargs)


def read_only_type4(**kwargs):
    return Type4Tag(read_only=True, **kwargs)


class ContactCard(SmartcardOS):
    """A contact smart card of another use (a logon or bank card): knows none of the NFC files."""

    ATR = bytes.fromhex("3B021450")

    def getATR(self):
        return self.ATR

    # It keeps nothing a program could write, so its memory is empty.
    def memory(self):
        return b""

    def load(self, data):
        pass

    def execute(self, msg):
        if len(msg) < 4:
            return WRONG_LENGTH
        if msg[0] == 0xFF:
            return UNKNOWN_CLASS
        return NOT_FOUND if msg[1] == 0xA4 else UNKNOWN_INSTRUCTION


KINDS = {
    "ntag213": ntag213,
    "ntag215": ntag215,
    "ntag216": ntag216,
    "type2-small": small_type2,
    "type2-locked": locked_type2,
    "type4": type4,
    "type4-readonly": read_only_type4,
    "contact": ContactCard,
}


def make(kind, text=None, blank=False):
    """A tag of `kind` holding one Text record with `text`, an empty NDEF message when `blank`,
    or (Type 2, neither given) an empty message too: a formatted tag as it comes."""
    factory = KINDS[kind]
    if factory is ContactCard:
        return ContactCard()
    message = b"" if blank or text is None else text_record(text)
    return factory(message=message)
