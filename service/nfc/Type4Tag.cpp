/*
 * Reads and writes the NDEF file of a Type 4 tag with ISO 7816 APDUs. Each operation first runs
 * open, which selects the application, reads and checks the capability container, and leaves the
 * NDEF file selected, so later READ and UPDATE BINARY commands act on that file. The file holds a
 * two-byte big-endian length followed by the message. Transfers are split into pieces no larger
 * than both the container's limit and 255 bytes. Each helper gives ok, failed (an error status) or
 * lost (no answer), which the public functions map onto the shared result types.
 */
#include "service/nfc/Type4Tag.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "service/nfc/TagMessage.h"
#include "service/nfc/Type4Capabilities.h"

namespace {

constexpr std::uint16_t kCapabilityFile = 0xE103;
constexpr std::size_t kLengthSize = 2;
// Short commands: at most 255 bytes each way (an Le of 0 would mean 256, which not every reader
// takes), and offsets of 15 bits.
constexpr std::size_t kMaxShortData = 0xFF;
constexpr std::size_t kMaxOffset = 0x7FFF;

enum class Step { ok, failed, lost };

Step send(ApduChannel& channel, std::span<const std::uint8_t> command, ApduResponse& response) {
    if (!channel.transmit(command, response)) {
        return Step::lost;
    }
    return response.succeeded() ? Step::ok : Step::failed;
}

Step selectApplication(ApduChannel& channel) {
    static constexpr std::array<std::uint8_t, 13> kSelect{0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2, 0x76,
                                                          0x00, 0x00, 0x85, 0x01, 0x01, 0x00};
    ApduResponse response;
    return send(channel, kSelect, response);
}

Step selectFile(ApduChannel& channel, std::uint16_t file) {
    const std::array<std::uint8_t, 7> command{0x00, 0xA4, 0x00, 0x0C, 0x02, static_cast<std::uint8_t>(file >> 8),
                                              static_cast<std::uint8_t>(file)};
    ApduResponse response;
    return send(channel, command, response);
}

// Reads `count` bytes at `offset` of the selected file into `into`, in pieces of `piece` bytes at
// most. A tag that answers with fewer bytes than asked is asked again for the rest; one that answers
// with none, or with an error, fails.
Step readBinary(ApduChannel& channel, std::size_t offset, std::size_t count, std::size_t piece, SecureBytes& into) {
    while (count > 0) {
        const std::size_t asked = std::min(count, piece);
        // `asked` fits its byte because the piece is at most 255; the offset fills the two
        // parameter bytes.
        const std::array<std::uint8_t, 5> command{0x00, 0xB0, static_cast<std::uint8_t>(offset >> 8),
                                                  static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(asked)};
        ApduResponse response;
        const Step step = send(channel, command, response);
        if (step != Step::ok) {
            return step;
        }
        if (response.data.empty()) {
            return Step::failed;
        }
        // A longer answer is cut to what was asked, so `into` never grows past `count`. If 10
        // bytes are asked and 6 come back, the next command asks for 4 at offset + 6.
        const std::size_t got = std::min(asked, response.data.size());
        into.insert(into.end(), response.data.begin(), response.data.begin() + static_cast<std::ptrdiff_t>(got));
        offset += got;
        count -= got;
    }
    return Step::ok;
}

Step updateBinary(ApduChannel& channel, std::size_t offset, std::span<const std::uint8_t> bytes, std::size_t piece) {
    while (!bytes.empty()) {
        // The piece is at least 1, since parse rejects a container whose MLc is 0, so the loop
        // always advances.
        const std::size_t sent = std::min(bytes.size(), piece);
        SecureBytes command{0x00, 0xD6, static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset),
                            static_cast<std::uint8_t>(sent)};
        command.insert(command.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(sent));
        ApduResponse response;
        const Step step = send(channel, command, response);
        if (step != Step::ok) {
            return step;
        }
        offset += sent;
        bytes = bytes.subspan(sent);
    }
    return Step::ok;
}

enum class Opened { ok, notNfcForum, malformed, lost };

// Selects the application and the capability container, reads and checks the container, and
// selects the NDEF file.
Opened open(ApduChannel& channel, Type4Capabilities& capabilities) {
    // A card without the application refuses the select, which means not NFC Forum rather than
    // malformed.
    Step step = selectApplication(channel);
    if (step != Step::ok) {
        return step == Step::lost ? Opened::lost : Opened::notNfcForum;
    }
    SecureBytes file;
    if ((step = selectFile(channel, kCapabilityFile)) == Step::ok) {
        // The container is read as a single 15-byte piece, just the bytes parse checks.
        step = readBinary(channel, 0, Type4Capabilities::kFileSize, Type4Capabilities::kFileSize, file);
    }
    if (step == Step::lost) {
        return Opened::lost;
    }
    // Once the application has answered, a refused container or a bad value in it counts as
    // malformed.
    if (step != Step::ok || !Type4Capabilities::parse(file, capabilities)) {
        return Opened::malformed;
    }
    step = selectFile(channel, capabilities.ndefFile);
    if (step != Step::ok) {
        return step == Step::lost ? Opened::lost : Opened::malformed;
    }
    return Opened::ok;
}

std::size_t usableFileSize(const Type4Capabilities& capabilities) {
    // Caps the file at 0x8000 bytes so every offset fits a short command: a maxNdefSize of 0xFFFE
    // gives 32768.
    return std::min(capabilities.maxNdefSize, kMaxOffset + 1);
}

}  // namespace

namespace Type4Tag {

TagReadResult readText(ApduChannel& channel, SecureString& text) {
    text.clear();
    Type4Capabilities capabilities;
    switch (open(channel, capabilities)) {
        case Opened::lost:
            return TagReadResult::lost;
        case Opened::notNfcForum:
            return TagReadResult::notNfcForum;
        case Opened::malformed:
            return TagReadResult::malformed;
        case Opened::ok:
            break;
    }
    if (!capabilities.readable) {
        return TagReadResult::notNfcForum;
    }
    // At least 15, since parse rejects a smaller MLe.
    const std::size_t piece = std::min(capabilities.maxRead, kMaxShortData);
    SecureBytes length;
    Step step = readBinary(channel, 0, kLengthSize, piece, length);
    if (step != Step::ok) {
        return step == Step::lost ? TagReadResult::lost : TagReadResult::malformed;
    }
    // readBinary returned ok, so both length bytes are present.
    const std::size_t messageLength = static_cast<std::size_t>(length[0]) << 8 | length[1];
    if (messageLength == 0) {
        return TagReadResult::noText;
    }
    // The length bytes plus the message must fit the capped size: with 32768 usable, messages up
    // to 32766 bytes pass.
    if (kLengthSize + messageLength > usableFileSize(capabilities)) {
        return TagReadResult::malformed;
    }
    SecureBytes message;
    message.reserve(messageLength);
    step = readBinary(channel, kLengthSize, messageLength, piece, message);
    if (step != Step::ok) {
        return step == Step::lost ? TagReadResult::lost : TagReadResult::malformed;
    }
    return TagMessage::firstText(message, text);
}

TagWriteResult writeMessage(ApduChannel& channel, std::span<const std::uint8_t> message) {
    Type4Capabilities capabilities;
    switch (open(channel, capabilities)) {
        case Opened::lost:
            return TagWriteResult::lost;
        case Opened::notNfcForum:
        // A refused select and a broken container both mean the tag can't take the message, so
        // both are reported as not formatted.
        case Opened::malformed:
            return TagWriteResult::notNfcForum;
        case Opened::ok:
            break;
    }
    if (!capabilities.writable) {
        return TagWriteResult::locked;
    }
    if (kLengthSize + message.size() > usableFileSize(capabilities)) {
        return TagWriteResult::tooSmall;
    }
    // At least 1, as MLc is checked in parse, so no update is empty.
    const std::size_t piece = std::min(capabilities.maxUpdate, kMaxShortData);
    const std::array<std::uint8_t, kLengthSize> zero{0, 0};
    const std::array<std::uint8_t, kLengthSize> length{static_cast<std::uint8_t>(message.size() >> 8),
                                                       static_cast<std::uint8_t>(message.size())};
    // Zero length at offset 0, the message at offset 2 right after it, then the real length. A
    // failure after the first step leaves a zero length, which reads back as noText.
    return TagMessage::writeLengthLast(
        [&](std::size_t offset, std::span<const std::uint8_t> part) {
            switch (updateBinary(channel, offset, part, piece)) {
                case Step::ok:
                    return TagWriteResult::written;
                case Step::lost:
                    return TagWriteResult::lost;
                case Step::failed:
                    break;
            }
            return TagWriteResult::failed;
        },
        zero, length, message);
}

}  // namespace Type4Tag
