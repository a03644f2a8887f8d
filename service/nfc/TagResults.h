#pragma once

// What reading a tag's text gave.
enum class TagReadResult {
    text,         // the first text record's text
    noText,       // an NFC Forum tag with no text record: empty, or other records only
    notNfcForum,  // not an NFC Forum tag: a contact card, a bank card, an unformatted tag
    malformed,    // an NFC Forum tag whose contents break their own rules (lengths, records)
    lost,         // the card stopped answering: taken away, or the reader went away
};

// What writing a text onto a tag gave.
enum class TagWriteResult {
    written,
    locked,       // the tag's capability container forbids writing
    tooSmall,     // the message does not fit the tag's NDEF area
    notNfcForum,  // not formatted for NFC Forum data: no capability container, no NDEF application
    failed,       // the tag answered an error to a write
    lost,
};

// Short English names for log lines and messages; never any of the tag's contents.
const char* describe(TagReadResult result);
const char* describe(TagWriteResult result);
