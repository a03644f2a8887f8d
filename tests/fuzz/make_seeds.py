#!/usr/bin/env python3
"""Writes the seed corpora under corpus/<target>/ from the cases of the unit tests, and the kept
inputs under regressions/<target>/: the smallest input that reaches each error line of a target,
which run-fuzzers.sh runs once after fuzzing.

The chunked targets read their first byte as the number of read sizes that follow; a size byte s
stands for a read of s + 1 bytes, and with no sizes the stream arrives in one read."""
import base64
import json
import pathlib
import shutil
import struct

HERE = pathlib.Path(__file__).resolve().parent
ALICE_JSON = b'{"u":"alice","p":"secret"}'
ALICE_PAYLOAD = b"N2wDlAYt5yccYKQCQAfh/i/SfXGOZNf+h1Mk6SvYYQM="
V2_CARD = (b"V2:oKGio6SlpqeoqaqrnToJD3/pQfAwNaiyaxOju1KAe2CwjWA46WJP9lKcWEazBCOawQAui9ioIeYT97dJ2JEhr5xOOg==")
MARKER = bytes([0x01, 0x94, 0x29])
CREDENTIALS_ID = 0x20E3


def chunked(stream, sizes=()):
    return bytes([len(sizes)]) + bytes(sizes) + stream


def pipe_frame(message_id, body, size=None):
    size = 4 + len(body) if size is None else size
    return MARKER + struct.pack("<HH", message_id, size) + body


def credentials(user, password, timestamp):
    body = user.ljust(1024, b"\0") + password.ljust(1024, b"\0") + bytes(4) + struct.pack("<q", timestamp)
    return pipe_frame(CREDENTIALS_ID, body)


def control_frame(body):
    return b"#" + struct.pack("<H", len(body)) + body


def nfc_message(*elements):
    return json.dumps({"source": "Quillon", "message": list(elements)}, separators=(",", ":")).encode()


def ndef_record(header, record_type, payload):
    """One NDEF record; the header's SR bit (0x10) picks a one- or four-byte payload length."""
    length = bytes([len(payload)]) if header & 0x10 else struct.pack(">I", len(payload))
    return bytes([header, len(record_type)]) + length + record_type + payload


def text_payload(text, language=b"en"):
    return bytes([len(language)]) + language + text


def ndef_block(message):
    length = bytes([len(message)]) if len(message) < 0xFF else b"\xff" + struct.pack(">H", len(message))
    return b"\x03" + length + message + b"\xfe"


def type4_container(file_size, max_read=0x3B, max_update=0x34, write_access=0):
    return struct.pack(">HBHHBBHHBB", 15, 0x20, max_read, max_update, 4, 6, 0xE104, file_size, 0, write_access)


TEXT_RECORD = ndef_record(0xD1, b"T", text_payload(V2_CARD))
LONG_TEXT_RECORD = ndef_record(0xC1, b"T", text_payload(b"x" * 300))
URI_RECORD = ndef_record(0x91, b"U", b"\x04example.com")
CHUNKED_TEXT = (ndef_record(0xB1, b"T", text_payload(ALICE_PAYLOAD)[:5]) +
                ndef_record(0x36, b"", text_payload(ALICE_PAYLOAD)[5:20]) +
                ndef_record(0x56, b"", text_payload(ALICE_PAYLOAD)[20:]))

CARD = {"type": "nfc", "datatype": "text", "text": ALICE_PAYLOAD.decode()}
CORP_ALICE = credentials(b"CORP/alice", b"secret", 17_000_000_000_000_000)

SEEDS = {
    "payload_fuzzer": {
        "alice-payload": ALICE_PAYLOAD,
        "empty-json-payload": b"6dx8Bg4UHmk=",
        "one-block-payload": b"iVoLU61y/tHp3HwGDhQeaQ==",
        "payload-with-trailing-text": ALICE_PAYLOAD + b" trailing text",
        "alice-json": ALICE_JSON,
        "escaped-json": '{"u":"Zo\\u00eb","p":"J\\u00e9r\\u00f4me \\"q\\" \\\\ \\/"}'.encode(),
        "extra-members": b'\t{"p":"x","u":"CORP/bob","n":1,"list":[]}\r\n',
        "u-not-a-string": b'{"u":5,"p":"b"}',
        "p-missing": b'{"u":"a"}',
        "array-root": b'["u","p"]',
        # Site-keyed cards under the fuzz target's key (bytes 0 to 31), made with Python's AESGCM.
        "v2-card": V2_CARD,
        "v2-card-cut": V2_CARD[:-8],
        "v2-prefix-only": b"V2:",
        "v2-nonce-and-tag-only": b"V2:" + base64.b64encode(bytes(28)),
    },
    "message_pipe_fuzzer": {
        "credentials-one-read": chunked(CORP_ALICE),
        "credentials-in-256-byte-reads": chunked(CORP_ALICE, [255]),
        "junk-then-frame-byte-by-byte": chunked(b"\x55\x01" + pipe_frame(0x1234, bytes(range(5))), [0]),
        "empty-body-and-two-frames": chunked(pipe_frame(0xEBF7, b"") + pipe_frame(0x1234, b"ab") + MARKER, [2, 6]),
        "short-credentials-message": chunked(pipe_frame(CREDENTIALS_ID, b"alice\0secret\0")),
        "size-below-four-then-frame": chunked(pipe_frame(0x1234, b"", size=2) + pipe_frame(0x4321, b"xyz")),
    },
    "control_pipe_fuzzer": {
        "nfc-card": chunked(control_frame(nfc_message(CARD))),
        "nfc-card-in-7-byte-reads": chunked(control_frame(nfc_message(CARD)), [6]),
        "junk-and-two-frames": chunked(b"xy" + control_frame(b'{"first":true}') + control_frame(b'{"second":[]}')),
        "other-elements-skipped": chunked(control_frame(nfc_message(1, "nfc", None, {"type": "display"}, CARD))),
        "not-json-and-empty-body": chunked(control_frame(b'{"message":[') + control_frame(b"") + b"#"),
        "identification": chunked(control_frame(
            b'{"message":[{"path":"C:\\\\Program Files\\\\Velmora\\\\velmora_credential_service.exe",'
            b'"type":"credential_provider"}],"source":"Velmora Credential Provider"}')),
    },
    "line_splitter_fuzzer": {
        "alice-line-split": chunked(ALICE_JSON + b"\n", [8]),
        "lines-and-tail": chunked(b"A\nB\nCD\n", [4]),
        "empty-lines-and-cr": chunked(b"x\r\n\n\nA\n\0\n"),
        "overlong-line": chunked(bytes(ord("a") + i % 26 for i in range(3000)) + b"\n", [255]),
        "credentials-and-junk": chunked(b'{"u":"CORP/bob","p":"x","n":1}\r\n{"u":"a"}\nnot json\n{"u":"c",', [15, 3]),
    },
    # The first byte: 0 an NDEF message, 1 a Type 2 tag (capability size byte, data area), 2 a Type 4
    # tag (capability container file, NDEF file).
    "ndef_fuzzer": {
        "message-short-text": b"\x00" + TEXT_RECORD,
        "message-uri-then-text": b"\x00" + URI_RECORD + ndef_record(0x51, b"T", text_payload(b"two")),
        "message-utf16-text": b"\x00" + ndef_record(0xD1, b"T", b"\x82en\xff\xfeA\x00\x3d\xd8\x00\xde"),
        "message-chunked-text": b"\x00" + CHUNKED_TEXT,
        "message-long-text": b"\x00" + LONG_TEXT_RECORD,
        "type2-short-text": b"\x01\x12" + ndef_block(TEXT_RECORD),
        "type2-controls-then-long-text": b"\x01\x3e" + b"\x01\x03\xa0\x0c\x34\x00" + ndef_block(LONG_TEXT_RECORD),
        "type2-empty": b"\x01\x06\x03\x00\xfe",
        "type2-length-past-capacity": b"\x01\x06\x03\xff\x01\x00" + TEXT_RECORD,
        "type4-short-text": b"\x02" + type4_container(0x100) + struct.pack(">H", len(TEXT_RECORD)) + TEXT_RECORD,
        "type4-long-text-small-pieces": b"\x02" + type4_container(0x800, 0x0F, 0x10) +
                                        struct.pack(">H", len(LONG_TEXT_RECORD)) + LONG_TEXT_RECORD,
        "type4-length-past-file": b"\x02" + type4_container(0x20) + b"\x01\x00" + TEXT_RECORD,
    },
}

# Named after the line each input makes the code under test log.
REGRESSIONS = {
    "payload_fuzzer": {
        "invalid-des-data-length": b"abc",
        "failed-to-parse-credential-data": b"QUJDREVGR0g=",
        "invalid-root-data-format": b"[]",
        "invalid-u-data-position": b"{}",
        "invalid-u-data-format": b'{"u":1}',
        "invalid-p-data-position": b'{"u":""}',
        "invalid-p-data-format": b'{"u":"","p":1}',
    },
    "message_pipe_fuzzer": {
        "invalid-message-header": chunked(b"\x55" * 7),
        "skipped-bytes-of-invalid-data": chunked(b"\x55" * 17 + pipe_frame(0x1234, b"")),
        "ignored-message-from-the-pipe": chunked(pipe_frame(0xEBF7, b"")),
        "size-below-four": chunked(pipe_frame(0x1234, b"", size=3) + pipe_frame(0x1234, b"")),
    },
    "control_pipe_fuzzer": {
        "invalid-header": chunked(b"xxxx"),
        "failed-to-parse-pipe-data": chunked(control_frame(b"{")),
        "received-nfc-text-invalid-des-data-length": chunked(control_frame(nfc_message(
            {"type": "nfc", "datatype": "text", "text": "abc"}))),
        "received-nfc-text-failed-to-parse-credential-data": chunked(control_frame(nfc_message(
            {"type": "nfc", "datatype": "text", "text": "QUJDREVGR0g="}))),
        "a-header-claiming-60000-bytes": chunked(b"#\x60\xea" + control_frame(nfc_message(CARD)), [0]),
    },
    "line_splitter_fuzzer": {
        "data-queue-is-full": chunked(b"a" * 2049),
        "failed-to-parse-credential-data": chunked(b"\n"),
        "invalid-root-data-format": chunked(b"[]\n"),
        "invalid-u-data-position": chunked(b"{}\n"),
        "invalid-u-data-format": chunked(b'{"u":1}\n'),
        "invalid-p-data-position": chunked(b'{"u":""}\n'),
        "invalid-p-data-format": chunked(b'{"u":"","p":1}\n'),
    },
}

for kind, inputs in (("corpus", SEEDS), ("regressions", REGRESSIONS)):
    for target, seeds in inputs.items():
        folder = HERE / kind / target
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        for name, content in seeds.items():
            (folder / name).write_bytes(content)
