/*
 * Fake cards that answer APDUs from in-memory state. FakeCard::transmit logs each command, applies
 * the answersLeft countdown and passes the bytes to the subclass's answer, which returns a status
 * word and fills the response data. FakeType2Tag serves 16-byte reads and 4-byte page writes from
 * one flat memory vector, which formatted builds with a capability container in page 3.
 * FakeType4Tag keeps files by two-byte ID, and READ BINARY or UPDATE BINARY reach a file only
 * after the application and then that file have been selected. Tests may read or edit memory,
 * files and commands directly between calls.
 */
#include "tests/nfc/FakeTags.h"

#include <algorithm>

namespace {

// Status words returned in ApduResponse::status. kOk is the only one any fake returns on success.
constexpr std::uint16_t kOk = 0x9000;
constexpr std::uint16_t kWrongLength = 0x6700;
constexpr std::uint16_t kNotAllowed = 0x6982;
constexpr std::uint16_t kNotFound = 0x6A82;
constexpr std::uint16_t kWrongParameters = 0x6B00;
constexpr std::uint16_t kNoInstruction = 0x6D00;
constexpr std::uint16_t kNoClass = 0x6E00;

// True when command begins with every byte of prefix. A command shorter than the prefix never
// matches, so callers index past the prefix only after their own size checks.
bool starts(std::span<const std::uint8_t> command, std::initializer_list<std::uint8_t> prefix) {
    return command.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), command.begin());
}

}  // namespace

const std::vector<std::uint8_t> kType2Atr{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                                          0x03, 0x06, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x68};
const std::vector<std::uint8_t> kType4Atr{0x3B, 0x80, 0x80, 0x01, 0x01};

bool FakeCard::transmit(std::span<const std::uint8_t> command, ApduResponse& response) {
    // The command is logged before the countdown is checked, so commands also holds the one that
    // finds the card gone.
    commands.emplace_back(command.begin(), command.end());
    // answersLeft counts the answers still to be given: 0 fails this and every later transmit, and
    // a negative value never runs out. With 2, the first two commands are answered and the third
    // fails.
    if (answersLeft == 0) {
        return false;
    }
    if (answersLeft > 0) {
        --answersLeft;
    }
    std::vector<std::uint8_t> data;
    // Data comes back through a local vector, so response.data is replaced even when answer adds
    // nothing.
    response.status = answer(command, data);
    response.data.assign(data.begin(), data.end());
    return true;
}

FakeType2Tag FakeType2Tag::formatted(std::size_t dataAreaSize, std::vector<std::uint8_t> area, std::uint8_t access) {
    // Four header pages (16 bytes) come before the data area. The area starts zeroed, so any part
    // not covered by area reads as zeros.
    std::vector<std::uint8_t> memory(16 + dataAreaSize, 0);
    memory[0] = 0x04;
    memory[12] = 0xE1;
    memory[13] = 0x10;
    // The container's size byte is the data area in units of 8 bytes, rounded down: 144 gives 18,
    // and 496 gives 62.
    memory[14] = static_cast<std::uint8_t>(dataAreaSize / 8);
    memory[15] = access;
    // area is cut to the data area when it is longer.
    std::copy_n(area.begin(), std::min(area.size(), dataAreaSize), memory.begin() + 16);
    return FakeType2Tag(std::move(memory));
}

std::uint16_t FakeType2Tag::answer(std::span<const std::uint8_t> command, std::vector<std::uint8_t>& data) {
    if (starts(command, {0xFF, 0xCA, 0x00, 0x00})) {
        data = uid;
        return kOk;
    }
    // Only whole pages count, so a memory size not divisible by 4 leaves its last bytes outside
    // every page number.
    const std::size_t pages = memory.size() / 4;
    if (starts(command, {0xFF, 0xB0}) && command.size() == 5 && command[4] == 0x10) {
        const std::size_t page = static_cast<std::size_t>(command[2]) << 8 | command[3];
        if (page >= pages) {
            return kWrongParameters;
        }
        // The index is taken modulo the memory size, so reads wrap: with 64 bytes (16 pages), page
        // 14 returns bytes 56 to 63 and then 0 to 7.
        for (std::size_t index = 0; index < 16; ++index) {
            data.push_back(memory[(page * 4 + index) % memory.size()]);
        }
        return kOk;
    }
    // A write must carry exactly one 4-byte page after the 5-byte header, 9 bytes in all.
    if (starts(command, {0xFF, 0xD6}) && command.size() == 9 && command[4] == 0x04) {
        const std::size_t page = static_cast<std::size_t>(command[2]) << 8 | command[3];
        // Pages 0 to 3 (the header and the container) cannot be written, and neither can any page
        // past the memory.
        if (page < 4 || page >= pages) {
            return kWrongParameters;
        }
        std::copy_n(command.begin() + 5, 4, memory.begin() + static_cast<std::ptrdiff_t>(page * 4));
        return kOk;
    }
    // An empty command or an unknown class byte gives kNoClass. The storage-card class byte with
    // an unknown instruction gives kNoInstruction.
    return command.empty() || command[0] != 0xFF ? kNoClass : kNoInstruction;
}

FakeType4Tag FakeType4Tag::formatted(std::size_t fileSize, std::vector<std::uint8_t> message, std::uint16_t maxRead,
                                     std::uint16_t maxUpdate, std::uint8_t writeAccess) {
    FakeType4Tag tag;
    tag.maxRead = maxRead;
    tag.maxUpdate = maxUpdate;
    // Container layout: bytes 3-4 hold maxRead, bytes 5-6 maxUpdate, bytes 11-12 the NDEF file's
    // size (cut to 16 bits), and byte 14 the write access byte that answer checks before each
    // update.
    tag.files[0xE103] = {0x00, 0x0F, 0x20, static_cast<std::uint8_t>(maxRead >> 8), static_cast<std::uint8_t>(maxRead),
                         static_cast<std::uint8_t>(maxUpdate >> 8), static_cast<std::uint8_t>(maxUpdate), 0x04, 0x06,
                         0xE1, 0x04, static_cast<std::uint8_t>(fileSize >> 8), static_cast<std::uint8_t>(fileSize),
                         0x00, writeAccess};
    std::vector<std::uint8_t> file(fileSize, 0);
    // The two length bytes hold the whole message size even when the copy below is cut to fileSize
    // - 2 bytes.
    file[0] = static_cast<std::uint8_t>(message.size() >> 8);
    file[1] = static_cast<std::uint8_t>(message.size());
    std::copy_n(message.begin(), std::min(message.size(), fileSize - 2), file.begin() + 2);
    tag.files[0xE104] = file;
    return tag;
}

std::uint16_t FakeType4Tag::answer(std::span<const std::uint8_t> command, std::vector<std::uint8_t>& data) {
    static constexpr std::uint8_t kApplication[] = {0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x01};
    // Selecting by name resets the file selection whether or not it succeeds. It succeeds only
    // with hasApplication set and the seven name bytes right after the 5-byte header.
    if (starts(command, {0x00, 0xA4, 0x04, 0x00, 0x07})) {
        applicationSelected_ = hasApplication && command.size() >= 12 &&
                               std::equal(std::begin(kApplication), std::end(kApplication), command.begin() + 5);
        selected_ = nullptr;
        return applicationSelected_ ? kOk : kNotFound;
    }
    if (starts(command, {0x00, 0xA4, 0x00, 0x0C, 0x02}) && command.size() == 7) {
        // Selecting a file needs the application selected first, and an ID not in files gives
        // kNotFound. selected_ points into the map node, which stays valid while other files are
        // inserted.
        const auto file = files.find(static_cast<std::uint16_t>(command[5] << 8 | command[6]));
        if (!applicationSelected_ || file == files.end()) {
            return kNotFound;
        }
        selected_ = &file->second;
        return kOk;
    }
    // Every command from here on needs at least a 5-byte header with class byte 0x00. P1 and P2
    // form the offset, high byte first.
    if (command.size() < 5 || command[0] != 0x00) {
        return kNoClass;
    }
    const std::size_t offset = static_cast<std::size_t>(command[2]) << 8 | command[3];
    if (starts(command, {0x00, 0xB0}) && command.size() == 5) {
        // An Le of 0 asks for 256 bytes. The checks run in this order: no file selected, then Le
        // above maxRead, then offset outside the file.
        const std::size_t asked = command[4] == 0 ? 256 : command[4];
        if (selected_ == nullptr) {
            return kNotAllowed;
        }
        if (asked > maxRead) {
            return kWrongLength;
        }
        if (offset >= selected_->size()) {
            return kWrongParameters;
        }
        // A read past the end is shortened: a 0x800-byte file read at 0x7F8 with Le 0x3B gives 8
        // bytes.
        const std::size_t count = std::min(asked, selected_->size() - offset);
        data.assign(selected_->begin() + static_cast<std::ptrdiff_t>(offset),
                    selected_->begin() + static_cast<std::ptrdiff_t>(offset + count));
        return kOk;
    }
    if (starts(command, {0x00, 0xD6})) {
        const std::size_t length = command[4];
        // Updates are refused on the container itself and whenever container byte 14 is not 0x00.
        // files[0xE103] inserts an empty container if it was erased, and that empty container also
        // refuses.
        if (selected_ == nullptr || selected_ == &files[0xE103] || files[0xE103].size() < 15 ||
            files[0xE103][14] != 0x00) {
            return kNotAllowed;
        }
        // Lc must match the data actually sent and stay within maxUpdate. The data must also fit
        // inside the file, which never grows.
        if (command.size() != 5 + length || length > maxUpdate) {
            return kWrongLength;
        }
        if (offset + length > selected_->size()) {
            return kWrongParameters;
        }
        std::copy(command.begin() + 5, command.end(), selected_->begin() + static_cast<std::ptrdiff_t>(offset));
        return kOk;
    }
    return kNoInstruction;
}

std::uint16_t FakeOtherCard::answer(std::span<const std::uint8_t> command, std::vector<std::uint8_t>&) {
    // The storage-card class byte is refused and any SELECT gives kNotFound, so neither Type 2 nor
    // Type 4 discovery finds anything here.
    if (!command.empty() && command[0] == 0xFF) {
        return kNoClass;
    }
    if (starts(command, {0x00, 0xA4})) {
        return kNotFound;
    }
    return kNoInstruction;
}
