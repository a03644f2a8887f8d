/*
 * Tests kerbInteractiveUnlockLogonInit and kerbInteractiveUnlockLogonPack. Init fills a
 * KerbUnlockLogon from a domain, user name, password and scenario, and points at the caller's
 * texts rather than copying them. Pack then lays the logon out in one buffer from the given
 * allocator: a 64-byte header, followed by the three texts as UTF-16. The tests compare packed
 * bytes with the shared example or read header fields back. They also check that each failure
 * leaves the caller's outputs as they were.
 */
#include "provider/KerbInteractiveUnlockLogon.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/provider_core/ProviderCoreFixtures.h"

namespace {

using ProviderCoreFixtures::examplePackedLogon;
using ProviderCoreFixtures::kExamplePassword;
using Text = std::optional<std::u16string_view>;

// These are scenario numbers passed to Init. The cases below expect message types 2, 7 and 0 for
// them, and expect 0, 3, 5 and -1 to be refused.
constexpr int kLogon = 1;
constexpr int kUnlockWorkstation = 2;
constexpr int kCredUi = 4;

std::uint64_t readLittleEndian(const std::vector<std::uint8_t>& bytes, size_t at, size_t width) {
    std::uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value |= std::uint64_t{bytes.at(at + i)} << (8 * i);
    }
    return value;
}

// Packs into malloc'ed memory pre-filled with 0xAA, so unwritten bytes show, and returns a copy.
std::vector<std::uint8_t> packed(const KerbUnlockLogon& logon) {
    std::uint8_t* buffer = nullptr;
    std::uint32_t size = 0;
    const auto allocate = [](std::size_t bytes) -> void* {
        void* memory = std::malloc(bytes);
        if (memory != nullptr) {
            std::memset(memory, 0xAA, bytes);
        }
        return memory;
    };
    EXPECT_EQ(kerbInteractiveUnlockLogonPack(logon, allocate, buffer, size), ResultCode::kOk);
    // The bytes are copied before the buffer is freed, so the result outlives the malloc'ed
    // memory.
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// Init leaves the logon pointing at these texts, and they stay alive until packed returns.
std::vector<std::uint8_t> packedFor(Text domain, Text user, Text password, int scenario) {
    KerbUnlockLogon logon;
    EXPECT_EQ(kerbInteractiveUnlockLogonInit(domain, user, password, scenario, logon), ResultCode::kOk);
    return packed(logon);
}

TEST(KerbInteractiveUnlockLogonTest, PacksTheExampleByteForByte) {
    EXPECT_EQ(packedFor(u".", u"alice", kExamplePassword, kLogon), examplePackedLogon());
}

TEST(KerbInteractiveUnlockLogonTest, UnlockAndCredentialUiDifferOnlyInTheMessageType) {
    for (const auto& [scenario, messageType] : {std::pair{kUnlockWorkstation, 7}, std::pair{kCredUi, 0}}) {
        auto expected = examplePackedLogon();
        // Only byte 0 differs from the example: the message type, which is 7 for unlock and 0 for
        // credential UI.
        expected[0] = static_cast<std::uint8_t>(messageType);
        EXPECT_EQ(packedFor(u".", u"alice", kExamplePassword, scenario), expected) << scenario;
    }
}

TEST(KerbInteractiveUnlockLogonTest, EmptyDomainShiftsTheLaterTexts) {
    // "Ω" (U+03A9) shows the byte order of a code unit above 0xFF.
    const auto bytes = packedFor(u"", u"\u03A9bob", u"pw", kLogon);
    // The size is the 64-byte header, plus 0 domain bytes, plus 8 bytes for the four user code
    // units, plus 4 bytes for "pw".
    ASSERT_EQ(bytes.size(), 64u + 0 + 8 + 4);
    struct Field {
        size_t offset;
        size_t width;
        std::uint64_t value;
    };
    // Each text has a 2-byte length, a 2-byte maximum length and an 8-byte offset from the
    // buffer's start. The empty domain and the user both start at 64, because the domain takes no
    // bytes. The password starts at 64 + 8 = 72.
    const Field fields[] = {
        {8, 2, 0}, {10, 2, 0}, {16, 8, 64},   // domain: lengths, offset
        {24, 2, 8}, {26, 2, 8}, {32, 8, 64},  // user name
        {40, 2, 4}, {42, 2, 4}, {48, 8, 72},  // password
    };
    for (const auto& [offset, width, value] : fields) {
        EXPECT_EQ(readLittleEndian(bytes, offset, width), value) << "offset " << offset;
    }
    const std::vector<std::uint8_t> texts(bytes.begin() + 64, bytes.end());
    // The texts are little-endian UTF-16 with no terminators, so Ω packs as A9 03.
    EXPECT_EQ(texts, (std::vector<std::uint8_t>{0xA9, 0x03, 'b', 0, 'o', 0, 'b', 0, 'p', 0, 'w', 0}));
}

TEST(KerbInteractiveUnlockLogonTest, LongestTextsKeepTheirOffsetsBeyondSixteenBits) {
    // 32,767 code units make 65,534 bytes, the longest length the cases accept.
    const std::u16string longest(32'767, u'x');
    const auto bytes = packedFor(longest, longest, longest, kLogon);
    ASSERT_EQ(bytes.size(), 64u + 3 * 65'534);
    // The offsets run 64, then 64 + 65,534 = 65,598, then 65,598 + 65,534 = 131,132. The later two
    // do not fit in 16 bits, so the 8-byte offset fields matter here.
    for (const auto& [field, offset] : {std::pair{8u, 64u}, std::pair{24u, 65'598u}, std::pair{40u, 131'132u}}) {
        EXPECT_EQ(readLittleEndian(bytes, field, 2), 65'534u);
        EXPECT_EQ(readLittleEndian(bytes, field + 8, 8), offset);
    }
    // The last two bytes are the final 'x' with its zero high byte, so the password ends exactly
    // at the buffer's end.
    EXPECT_EQ(bytes.back(), 0);
    EXPECT_EQ(bytes[bytes.size() - 2], 'x');
}

TEST(KerbInteractiveUnlockLogonTest, InitRejectsMissingAndOverlongTextsAndUnknownScenarios) {
    const std::u16string allowed(32'767, u'a');
    const std::u16string tooLong(32'768, u'a');
    // 65,536 units would wrap a 16-bit byte length to zero if it were only truncated.
    const std::u16string wrapsToZero(65'536, u'a');
    struct Case {
        const char* name;
        Text domain;
        Text user;
        Text password;
        int scenario;
        std::int32_t result;
        std::int32_t messageType;
    };
    // The last cases show the order of checks. A null text is reported before an unknown scenario.
    // A too-long domain is reported before a null password.
    const Case cases[] = {
        {"logon", u".", u"alice", u"pw", kLogon, ResultCode::kOk, 2},
        {"unlock", u".", u"alice", u"pw", kUnlockWorkstation, ResultCode::kOk, 7},
        {"credential UI", u".", u"alice", u"pw", kCredUi, ResultCode::kOk, 0},
        {"longest texts", allowed, allowed, allowed, kLogon, ResultCode::kOk, 2},
        {"invalid scenario", u".", u"alice", u"pw", 0, ResultCode::kFail, 0},
        {"change password", u".", u"alice", u"pw", 3, ResultCode::kFail, 0},
        {"PLAP", u".", u"alice", u"pw", 5, ResultCode::kFail, 0},
        {"negative scenario", u".", u"alice", u"pw", -1, ResultCode::kFail, 0},
        {"null domain", std::nullopt, u"alice", u"pw", kLogon, ResultCode::kInvalidArgument, 0},
        {"null user", u".", std::nullopt, u"pw", kLogon, ResultCode::kInvalidArgument, 0},
        {"null password", u".", u"alice", std::nullopt, kLogon, ResultCode::kInvalidArgument, 0},
        {"texts before scenario", std::nullopt, u"alice", u"pw", 0, ResultCode::kInvalidArgument, 0},
        {"domain too long", tooLong, u"alice", u"pw", kLogon, ResultCode::kArithmeticOverflow, 0},
        {"user too long", u".", tooLong, u"pw", kLogon, ResultCode::kArithmeticOverflow, 0},
        {"password too long", u".", u"alice", tooLong, kLogon, ResultCode::kArithmeticOverflow, 0},
        {"password far too long", u".", u"alice", wrapsToZero, kLogon, ResultCode::kArithmeticOverflow, 0},
        {"texts in order", tooLong, u"alice", std::nullopt, kLogon, ResultCode::kArithmeticOverflow, 0},
    };
    for (const auto& c : cases) {
        KerbUnlockLogon logon;
        logon.messageType = 99;  // shows whether a failure wrote anything
        EXPECT_EQ(kerbInteractiveUnlockLogonInit(c.domain, c.user, c.password, c.scenario, logon), c.result)
            << c.name;
        if (c.result != ResultCode::kOk) {
            // A failed Init writes nothing: messageType keeps its marker, and userName.buffer
            // stays at its default null.
            EXPECT_EQ(logon.messageType, 99) << c.name;
            EXPECT_EQ(logon.userName.buffer, nullptr) << c.name;
            continue;
        }
        EXPECT_EQ(logon.messageType, c.messageType) << c.name;
        // The byte length is code units times two, so "alice" gives 10 and 32,767 units give
        // 65,534, which still fits 16 bits.
        const auto bytes = static_cast<std::uint16_t>(c.user->size() * 2);
        EXPECT_EQ(logon.userName.length, bytes) << c.name;
        EXPECT_EQ(logon.userName.maximumLength, bytes) << c.name;
        // The logon holds pointers into the caller's strings, which must therefore outlive it
        // until it is packed.
        EXPECT_EQ(logon.userName.buffer, c.user->data()) << c.name;
        EXPECT_EQ(logon.password.buffer, c.password->data()) << c.name;
    }
}

TEST(KerbInteractiveUnlockLogonTest, FailedAllocationGivesOutOfMemoryAndWritesNothing) {
    KerbUnlockLogon logon;
    ASSERT_EQ(kerbInteractiveUnlockLogonInit(u".", u"alice", u"pw", kLogon, logon), ResultCode::kOk);
    std::uint8_t sentinel = 0;
    std::uint8_t* buffer = &sentinel;
    std::uint32_t size = 7;
    // An allocator that returns null makes Pack report kOutOfMemory.
    EXPECT_EQ(kerbInteractiveUnlockLogonPack(logon, [](std::size_t) -> void* { return nullptr; }, buffer, size),
              ResultCode::kOutOfMemory);
    // Buffer and size keep the values they had before the call, so the outputs are written only on
    // success.
    EXPECT_EQ(buffer, &sentinel);
    EXPECT_EQ(size, 7u);
}

}  // namespace
