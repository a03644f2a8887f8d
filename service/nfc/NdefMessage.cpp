/*
 * Parses and builds NDEF messages. `firstText` walks the records one after another with
 * `readRecord`. Each record is checked for the begin and end flags and, through `typeFitsFormat`,
 * for the type rules of its format. Chunked records are joined, and the first Text record is
 * decoded through NdefTextPayload. Checking continues to the end record even after a text is
 * found. `textMessage` goes the other way, wrapping one encoded Text payload in a single-record
 * message.
 */
#include "service/nfc/NdefMessage.h"

#include <cstddef>

#include "service/nfc/NdefTextPayload.h"

namespace {

constexpr std::uint8_t kMessageBegin = 0x80;
constexpr std::uint8_t kMessageEnd = 0x40;
constexpr std::uint8_t kChunk = 0x20;
constexpr std::uint8_t kShortRecord = 0x10;
constexpr std::uint8_t kIdLength = 0x08;
constexpr std::uint8_t kTypeNameFormat = 0x07;

// Formats 2 to 4 are not named here; `typeFitsFormat` treats them as needing a non-empty type.
enum Tnf : std::uint8_t { empty = 0, wellKnown = 1, unknown = 5, unchanged = 6, reserved = 7 };

// One record's header fields and where its parts are in the message.
struct Record {
    std::uint8_t flags = 0;
    std::uint8_t tnf = 0;
    std::span<const std::uint8_t> type;
    std::span<const std::uint8_t> payload;
};

// Reads the record at `offset` and moves `offset` past it; false when it runs past the message.
bool readRecord(std::span<const std::uint8_t> message, std::size_t& offset, Record& record) {
    const auto take = [&](std::size_t count, std::span<const std::uint8_t>& part) {
        // `offset` never passes the message size, because it only advances after this check
        // passes, so the subtraction cannot wrap.
        if (message.size() - offset < count) {
            return false;
        }
        part = message.subspan(offset, count);
        offset += count;
        return true;
    };
    std::span<const std::uint8_t> header;
    if (!take(2, header)) {
        return false;
    }
    record.flags = header[0];
    record.tnf = header[0] & kTypeNameFormat;
    const std::size_t typeLength = header[1];
    std::span<const std::uint8_t> field;
    std::size_t payloadLength = 0;
    if (record.flags & kShortRecord) {
        if (!take(1, field)) {
            return false;
        }
        payloadLength = field[0];
    } else {
        if (!take(4, field)) {
            return false;
        }
        // A long record's payload length is four bytes, most significant first: 00 00 01 2C gives
        // 300.
        payloadLength = static_cast<std::size_t>(field[0]) << 24 | static_cast<std::size_t>(field[1]) << 16 |
                        static_cast<std::size_t>(field[2]) << 8 | field[3];
    }
    std::size_t idLength = 0;
    if (record.flags & kIdLength) {
        if (!take(1, field)) {
            return false;
        }
        idLength = field[0];
    }
    std::span<const std::uint8_t> id;
    // The fields follow the order type, identifier, payload; the identifier is read only to step
    // past it.
    return take(typeLength, record.type) && take(idLength, id) && take(payloadLength, record.payload);
}

// The rules on type and identifier that depend on the type name format.
bool typeFitsFormat(const Record& record, bool continuesChunk) {
    // The reserved format is refused in every position, including continuation chunks.
    if (record.tnf == reserved) {
        return false;
    }
    if (continuesChunk) {
        // Every chunk after the first: no type, no identifier, format "unchanged".
        return record.tnf == unchanged && record.type.empty() && !(record.flags & kIdLength);
    }
    if (record.tnf == unchanged) {
        return false;
    }
    if (record.tnf == empty) {
        return record.type.empty() && record.payload.empty() && !(record.flags & kIdLength);
    }
    if (record.tnf == unknown) {
        return record.type.empty();
    }
    // Format 1 (well-known) and formats 2 to 4 need a non-empty type.
    return !record.type.empty();
}

bool isText(const Record& record) {
    return record.tnf == wellKnown && record.type.size() == 1 && record.type[0] == 'T';
}

}  // namespace

namespace NdefMessage {

TextResult firstText(std::span<const std::uint8_t> message, SecureString& text) {
    text.clear();
    // A text found before a later record breaks the message is not handed out.
    const auto malformed = [&text] {
        text.clear();
        return TextResult::malformed;
    };
    if (message.empty()) {
        return TextResult::none;
    }
    std::size_t offset = 0;
    bool first = true;
    bool inChunk = false;
    bool textFound = false;
    bool chunkIsText = false;
    SecureBytes chunked;
    while (true) {
        Record record;
        if (!readRecord(message, offset, record)) {
            return malformed();
        }
        const bool begins = (record.flags & kMessageBegin) != 0;
        const bool ends = (record.flags & kMessageEnd) != 0;
        const bool chunk = (record.flags & kChunk) != 0;
        // Only the first record may carry "message begin", and a record cannot both end the
        // message and announce more chunks.
        if (begins != first || !typeFitsFormat(record, inChunk) || (ends && chunk)) {
            return malformed();
        }
        first = false;
        std::span<const std::uint8_t> payload;
        bool recordIsText = false;
        if (chunk || inChunk) {
            if (!inChunk) {
                // The first chunk decides whether the chain is collected. Only a Text record
                // chunk, before any text has been found, has its payload gathered. The chunks that
                // follow are type-less and checked only for format.
                chunkIsText = isText(record) && !textFound;
                chunked.clear();
            }
            if (chunkIsText) {
                chunked.insert(chunked.end(), record.payload.begin(), record.payload.end());
            }
            // The chain closes at the first record without the chunk flag. Only then does the
            // joined payload go to decoding.
            inChunk = chunk;
            if (!inChunk && chunkIsText) {
                payload = chunked;
                recordIsText = true;
            }
        } else if (isText(record) && !textFound) {
            payload = record.payload;
            recordIsText = true;
        }
        if (recordIsText) {
            if (!NdefTextPayload::decode(payload, text)) {
                return malformed();
            }
            textFound = true;
        }
        // Parsing stops at the record marked "message end"; any bytes after it are not read.
        if (ends) {
            break;
        }
    }
    return textFound ? TextResult::found : TextResult::none;
}

SecureBytes textMessage(std::string_view text) {
    const SecureBytes payload = NdefTextPayload::encode(text);
    SecureBytes message;
    message.reserve(payload.size() + 7);
    // The payload holds the status byte, "en" and the text, so text of up to 252 bytes gives the
    // one-byte length. For "ab" the message is D1 01 05 'T' 02 'e' 'n' 'a' 'b', nine bytes.
    const bool isShort = payload.size() <= 0xFF;
    message.push_back(kMessageBegin | kMessageEnd | (isShort ? kShortRecord : 0) | wellKnown);
    message.push_back(1);
    if (isShort) {
        message.push_back(static_cast<std::uint8_t>(payload.size()));
    } else {
        for (int shift = 24; shift >= 0; shift -= 8) {
            message.push_back(static_cast<std::uint8_t>(payload.size() >> shift));
        }
    }
    message.push_back('T');
    message.insert(message.end(), payload.begin(), payload.end());
    return message;
}

}  // namespace NdefMessage
