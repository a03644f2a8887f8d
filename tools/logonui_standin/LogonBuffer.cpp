/*
 * Reads the 64-byte header of a packed logon: a message type at byte 0, then three 16-byte
 * UNICODE_STRING entries at bytes 8, 24 and 40, each with a byte length at +0 and an offset at +8.
 * Every offset is checked before any text is copied, and the first bad text is named in the
 * problem.
 */
#include "tools/logonui_standin/LogonBuffer.h"

#include <cstring>

namespace {

constexpr std::size_t kHeaderSize = 64;

// Reads through memcpy, so values at unaligned offsets in the buffer are read without alignment
// faults.
template <typename T>
T read(const std::uint8_t* buffer, std::size_t offset) {
    T value{};
    std::memcpy(&value, buffer + offset, sizeof(value));
    return value;
}

// The text whose UNICODE_STRING starts at `header`: its byte length and its offset in the buffer.
bool locate(const std::uint8_t* buffer, std::size_t size, std::size_t header, std::size_t& offset,
            std::size_t& length) {
    length = read<std::uint16_t>(buffer, header);
    const std::uint64_t at = read<std::uint64_t>(buffer, header + 8);
    offset = static_cast<std::size_t>(at);
    // Rejects an odd length, an offset inside the header or past the end, and a text running past
    // the end; at <= size is tested first so size - at cannot wrap. Example: size 100, at 90,
    // length 12 fails because 12 > 10.
    return length % 2 == 0 && at >= kHeaderSize && at <= size && length <= size - at;
}

std::wstring textAt(const std::uint8_t* buffer, std::size_t offset, std::size_t length) {
    std::wstring text(length / 2, L'\0');
    std::memcpy(text.data(), buffer + offset, length);
    return text;
}

}  // namespace

LogonBuffer unpackLogon(const std::uint8_t* buffer, std::size_t size) {
    LogonBuffer logon;
    if (buffer == nullptr || size < kHeaderSize) {
        logon.problem = "shorter than its header";
        return logon;
    }
    std::size_t offsets[3] = {};
    std::size_t lengths[3] = {};
    const char* names[3] = {"domain", "user name", "password"};
    for (int index = 0; index < 3; ++index) {
        if (!locate(buffer, size, 8 + 16 * static_cast<std::size_t>(index), offsets[index], lengths[index])) {
            logon.problem = std::string(names[index]) + " lies outside the buffer";
            return logon;
        }
    }
    logon.valid = true;
    logon.messageType = read<std::uint32_t>(buffer, 0);
    logon.domain = textAt(buffer, offsets[0], lengths[0]);
    logon.userName = textAt(buffer, offsets[1], lengths[1]);
    // Characters, not bytes: a 16-byte password gives 8.
    logon.passwordLength = lengths[2] / 2;
    return logon;
}
