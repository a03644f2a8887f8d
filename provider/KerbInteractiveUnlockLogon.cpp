/*
 * Builds and packs the logon the NFC tile submits, on plain types. Init checks the domain, user
 * name and password in that order and stops at the first failure. It then maps the usage scenario
 * to a message type and writes the caller's logon only when every step has passed. Pack sizes one
 * buffer as the header plus the three texts. It writes the message type and each text's lengths
 * and offset into the header, then copies the texts after the header in order.
 */
#include "provider/KerbInteractiveUnlockLogon.h"

#include <cstring>

namespace {

// Eight bytes of MessageType and padding, then three 16-byte UNICODE_STRINGs (8 + 48 = 56), then
// an eight-byte LogonId.
constexpr std::size_t kHeaderSize = 64;
// A UNICODE_STRING counts bytes in 16 bits.
constexpr std::size_t kMaxTextBytes = 0xFFFF;

std::int32_t initText(const std::optional<std::u16string_view>& text, KerbLogonText& out) {
    if (!text) {
        return ResultCode::kInvalidArgument;
    }
    // 0xFFFF / 2 = 32,767 code units is the most whose byte count fits in 16 bits: 32,767 gives
    // 65,534 bytes, while 32,768 is refused.
    if (text->size() > kMaxTextBytes / sizeof(char16_t)) {
        return ResultCode::kArithmeticOverflow;
    }
    const auto bytes = static_cast<std::uint16_t>(text->size() * sizeof(char16_t));
    out = KerbLogonText{bytes, bytes, text->data()};
    return ResultCode::kOk;
}

bool messageTypeFor(int usageScenario, std::int32_t& messageType) {
    constexpr int kLogon = 1;
    constexpr int kUnlockWorkstation = 2;
    constexpr int kCredUi = 4;
    switch (usageScenario) {
    case kLogon:
        messageType = 2;
        return true;
    case kUnlockWorkstation:
        messageType = 7;
        return true;
    case kCredUi:
        messageType = 0;
        return true;
    default:
        return false;
    }
}

void putLittleEndian(std::uint8_t* at, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace

std::int32_t kerbInteractiveUnlockLogonInit(std::optional<std::u16string_view> domain,
                                            std::optional<std::u16string_view> userName,
                                            std::optional<std::u16string_view> password,
                                            int usageScenario, KerbUnlockLogon& logon) {
    // Filled in a local, so a failure part way through leaves the caller's logon untouched.
    KerbUnlockLogon filled;
    std::int32_t result = initText(domain, filled.logonDomainName);
    if (result == ResultCode::kOk) {
        result = initText(userName, filled.userName);
    }
    if (result == ResultCode::kOk) {
        result = initText(password, filled.password);
    }
    if (result != ResultCode::kOk) {
        return result;
    }
    if (!messageTypeFor(usageScenario, filled.messageType)) {
        return ResultCode::kFail;
    }
    logon = filled;
    return ResultCode::kOk;
}

std::int32_t kerbInteractiveUnlockLogonPack(const KerbUnlockLogon& logon, KerbAllocate allocate,
                                            std::uint8_t*& buffer, std::uint32_t& size) {
    const std::size_t total =
        kHeaderSize + logon.logonDomainName.length + logon.userName.length + logon.password.length;
    auto* packed = static_cast<std::uint8_t*>(allocate(total));
    if (packed == nullptr) {
        return ResultCode::kOutOfMemory;
    }
    // Padding and LogonId are zero, so no stale heap bytes travel with the logon.
    std::memset(packed, 0, kHeaderSize);
    putLittleEndian(packed, static_cast<std::uint32_t>(logon.messageType), 4);
    // Texts start right after the header, and the first UNICODE_STRING sits at offset 8, after the
    // four-byte type and four bytes of padding.
    std::size_t next = kHeaderSize;
    std::size_t field = 8;  // each UNICODE_STRING takes 16 bytes: lengths, padding, Buffer
    for (const KerbLogonText* text : {&logon.logonDomainName, &logon.userName, &logon.password}) {
        putLittleEndian(packed + field, text->length, 2);
        putLittleEndian(packed + field + 2, text->length, 2);
        // Buffer holds an offset, not a pointer: with texts of 8, 10 and 12 bytes the offsets are
        // 64, 72 and 82, and the total is 94.
        putLittleEndian(packed + field + 8, next, 8);
        if (text->length != 0) {
            std::memcpy(packed + next, text->buffer, text->length);
        }
        next += text->length;
        field += 16;
    }
    buffer = packed;
    size = static_cast<std::uint32_t>(total);
    return ResultCode::kOk;
}
