/*
 * Reads and writes the NDEF message of a Type 2 tag through the reader's storage-card READ BINARY
 * and UPDATE BINARY commands. Both directions first read the capability container on page 3, which
 * gives the data area's size and its read and write access. Reading fetches 16-byte blocks from
 * page 4 on into one growing buffer. After each block it asks Type2Tlv where the NDEF block lies,
 * and it stops once the whole message is held. Writing builds the full area image with Type2Tlv
 * and passes it to TagMessage::writeLengthLast in page-sized writes.
 */
#include "service/nfc/Type2Tag.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "service/nfc/TagMessage.h"
#include "service/nfc/Type2Tlv.h"

namespace {

constexpr std::size_t kPageSize = 4;
constexpr std::size_t kBlockSize = 16;
constexpr std::uint16_t kCapabilityPage = 3;
constexpr std::uint16_t kFirstDataPage = 4;
constexpr std::uint8_t kMagic = 0xE1;
constexpr std::uint8_t kAccessGranted = 0x0;

struct Capabilities {
    std::size_t dataAreaSize = 0;
    bool readable = false;
    bool writable = false;
};

enum class CapabilityResult { ok, notNfcForum, lost };

// READ BINARY of a storage card: 16 bytes from `page`.
bool readBlock(ApduChannel& channel, std::uint16_t page, ApduResponse& response) {
    const std::array<std::uint8_t, 5> command{0xFF, 0xB0, static_cast<std::uint8_t>(page >> 8),
                                              static_cast<std::uint8_t>(page), kBlockSize};
    return channel.transmit(command, response);
}

CapabilityResult readCapabilities(ApduChannel& channel, Capabilities& capabilities) {
    ApduResponse response;
    if (!readBlock(channel, kCapabilityPage, response)) {
        return CapabilityResult::lost;
    }
    const SecureBytes& cc = response.data;
    // Major version 1 is the only one defined; a later one may lay the area out differently.
    if (!response.succeeded() || cc.size() < kPageSize || cc[0] != kMagic || (cc[1] >> 4) != 1 || cc[2] == 0) {
        return CapabilityResult::notNfcForum;
    }
    // The third byte counts the data area in 8-byte units: 0x12 gives 144 bytes. Zero was rejected
    // above, so the size is at least 8 and at most 2040.
    capabilities.dataAreaSize = static_cast<std::size_t>(cc[2]) * 8;
    // High nibble for reading, low nibble for writing, and only 0 grants access: a fourth byte of
    // 0x0F allows reading but not writing.
    capabilities.readable = (cc[3] >> 4) == kAccessGranted;
    capabilities.writable = (cc[3] & 0x0F) == kAccessGranted;
    return CapabilityResult::ok;
}

TagWriteResult writePage(ApduChannel& channel, std::uint16_t page, std::span<const std::uint8_t> bytes) {
    // The fifth byte is the data length, so each UPDATE BINARY carries exactly one 4-byte page.
    SecureBytes command{0xFF, 0xD6, static_cast<std::uint8_t>(page >> 8), static_cast<std::uint8_t>(page), kPageSize};
    command.insert(command.end(), bytes.begin(), bytes.end());
    ApduResponse response;
    if (!channel.transmit(command, response)) {
        return TagWriteResult::lost;
    }
    return response.succeeded() ? TagWriteResult::written : TagWriteResult::failed;
}

// Writes whole pages of the data area from `offset` on, a page at a time.
TagWriteResult writeArea(ApduChannel& channel, std::size_t offset, std::span<const std::uint8_t> bytes) {
    // `bytes` comes from ndefArea, which pads to whole pages, so each subspan is a full page. With
    // offset 4 and done 8, the page written is 4 + 12/4 = 7.
    for (std::size_t done = 0; done < bytes.size(); done += kPageSize) {
        const auto page = static_cast<std::uint16_t>(kFirstDataPage + (offset + done) / kPageSize);
        const TagWriteResult result = writePage(channel, page, bytes.subspan(done, kPageSize));
        if (result != TagWriteResult::written) {
            return result;
        }
    }
    return TagWriteResult::written;
}

}  // namespace

namespace Type2Tag {

TagReadResult readText(ApduChannel& channel, SecureString& text) {
    text.clear();
    Capabilities capabilities;
    switch (readCapabilities(channel, capabilities)) {
        case CapabilityResult::lost:
            return TagReadResult::lost;
        case CapabilityResult::notNfcForum:
            return TagReadResult::notNfcForum;
        case CapabilityResult::ok:
            break;
    }
    if (!capabilities.readable) {
        return TagReadResult::notNfcForum;
    }
    SecureBytes area;
    area.reserve(capabilities.dataAreaSize + kBlockSize);
    Type2Tlv::Location location;
    while (true) {
        // The search re-scans from the start each round; the area holds at most 2040 bytes.
        location = Type2Tlv::findNdef(area);
        if (location.state == Type2Tlv::Location::State::none) {
            return TagReadResult::noText;
        }
        if (location.state == Type2Tlv::Location::State::found) {
            // A length that runs past the container's data area is rejected before any further
            // read. This also caps how much is ever read.
            if (location.offset + location.length > capabilities.dataAreaSize) {
                return TagReadResult::malformed;
            }
            // Once the whole message is held, the subspan taken after the loop is in range.
            if (area.size() >= location.offset + location.length) {
                break;
            }
        }
        if (area.size() >= capabilities.dataAreaSize) {
            // A data area of NULL bytes and control blocks that ends where its last block ends
            // holds no message; one whose blocks run past its end is broken.
            return location.offset == capabilities.dataAreaSize ? TagReadResult::noText : TagReadResult::malformed;
        }
        ApduResponse response;
        // The area grows in whole pages, so the next read starts at the page right after the bytes
        // held: with 16 bytes held, it reads page 8.
        if (!readBlock(channel, static_cast<std::uint16_t>(kFirstDataPage + area.size() / kPageSize), response)) {
            return TagReadResult::lost;
        }
        // A block the capability container promised but the tag does not have.
        if (!response.succeeded() || response.data.size() < kPageSize) {
            return TagReadResult::malformed;
        }
        // Keeps only whole pages and never goes past the data area. With 144 bytes in the area and
        // 136 held, a 16-byte answer adds only 8; a 10-byte answer would add 8.
        const std::size_t wanted = std::min(response.data.size() / kPageSize * kPageSize,
                                            capabilities.dataAreaSize - area.size());
        area.insert(area.end(), response.data.begin(), response.data.begin() + static_cast<std::ptrdiff_t>(wanted));
    }
    const std::span<const std::uint8_t> message = std::span<const std::uint8_t>(area).subspan(location.offset, location.length);
    return TagMessage::firstText(message, text);
}

TagWriteResult writeMessage(ApduChannel& channel, std::span<const std::uint8_t> message) {
    Capabilities capabilities;
    switch (readCapabilities(channel, capabilities)) {
        case CapabilityResult::lost:
            return TagWriteResult::lost;
        case CapabilityResult::notNfcForum:
            return TagWriteResult::notNfcForum;
        case CapabilityResult::ok:
            break;
    }
    if (!capabilities.writable) {
        return TagWriteResult::locked;
    }
    // The image is padded to whole pages, which writeArea relies on.
    const SecureBytes area = Type2Tlv::ndefArea(message, capabilities.dataAreaSize);
    if (area.empty()) {
        return TagWriteResult::tooSmall;
    }
    const std::span<const std::uint8_t> bytes(area);
    // The block's length sits in its first page.
    SecureBytes emptyFirstPage(bytes.begin(), bytes.begin() + kPageSize);
    // Zeroes the length bytes but keeps the NDEF tag byte. With a 2-byte header, 03 0A m0 m1
    // becomes 03 00 m0 m1; message bytes in this page stay, so the second write of the page
    // changes only the length.
    std::fill(emptyFirstPage.begin() + 1,
              emptyFirstPage.begin() + static_cast<std::ptrdiff_t>(Type2Tlv::headerSize(message.size())), 0);
    // The rest starts at offset 4, the second page. If the write stops after the first page, the
    // tag holds an NDEF block of length zero.
    return TagMessage::writeLengthLast(
        [&](std::size_t offset, std::span<const std::uint8_t> part) { return writeArea(channel, offset, part); },
        emptyFirstPage, bytes.first(kPageSize), bytes.subspan(kPageSize));
}

}  // namespace Type2Tag
