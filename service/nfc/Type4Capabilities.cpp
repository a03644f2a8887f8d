/*
 * Checks the first 15 bytes of a Type 4 capability container field by field. It fills
 * `capabilities` only when every check passes, so a failed parse leaves the caller's values as
 * they were.
 */
#include "service/nfc/Type4Capabilities.h"

namespace {

// Big-endian 16-bit value: bytes 01 2C give 300. The caller must have checked that offset + 1 is
// inside `bytes`.
std::uint16_t word(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

constexpr std::uint8_t kNdefFileControl = 0x04;
constexpr std::uint8_t kAccessGranted = 0x00;

// File ids the format keeps for itself (the container files, the master file, RFU).
bool isReservedFileId(std::uint16_t id) {
    return id == 0x0000 || id == 0xE102 || id == 0xE103 || id == 0x3F00 || id == 0x3FFF || id == 0xFFFF;
}

}  // namespace

bool Type4Capabilities::parse(std::span<const std::uint8_t> file, Type4Capabilities& capabilities) {
    if (file.size() < kFileSize) {
        return false;
    }
    const std::uint16_t length = word(file, 0);
    const std::uint8_t major = file[2] >> 4;
    const std::uint16_t maxRead = word(file, 3);
    const std::uint16_t maxUpdate = word(file, 5);
    const std::uint16_t ndefFile = word(file, 9);
    const std::uint16_t maxNdefSize = word(file, 11);
    // Byte 7 must be the NDEF file control block's tag and byte 8 its length. A control block of
    // any other kind in this place fails the parse, as does a mapping major version outside 1 to
    // 3.
    if (length < kFileSize || major < 1 || major > 3 || maxRead < 0x000F || maxUpdate < 0x0001 ||
        file[7] != kNdefFileControl || file[8] != 0x06 || isReservedFileId(ndefFile) || maxNdefSize < 0x0005 ||
        maxNdefSize == 0xFFFF) {
        return false;
    }
    capabilities.maxRead = maxRead;
    capabilities.maxUpdate = maxUpdate;
    capabilities.ndefFile = ndefFile;
    capabilities.maxNdefSize = maxNdefSize;
    // Only an access byte of exactly 0 counts as granted; any other value denies.
    capabilities.readable = file[13] == kAccessGranted;
    capabilities.writable = file[14] == kAccessGranted;
    return true;
}
