#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "service/cards/Des.h"

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> fromHex(const std::string& hex) {
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N; ++i) {
        bytes[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return bytes;
}

// Published known answers (FIPS 46-3 worked example, NIST SP 800-17 and classic test sets).
TEST(Des, MatchesPublishedVectors) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        // Same key with every parity bit flipped: parity bits do not take part.
        {"123556789ABDDEF0", "0123456789ABCDEF", "85E813540F0AB405"},
        {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
        {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
        {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},
        {"0101010101010101", "0000000000000000", "8CA64DE9C1B123A7"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "7359B2163E4EDC58"},
        {"3000000000000000", "1000000000000001", "958E6E627A05557B"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
        {"10316E028C8F3B4A", "0000000000000000", "82DCBAFBDEAB6602"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.plain);
        const Des::KeySchedule schedule = Des::makeKeySchedule(fromHex<8>(c.key));
        EXPECT_EQ(Des::encryptBlock(fromHex<8>(c.plain), schedule), fromHex<8>(c.cipher));
        EXPECT_EQ(Des::decryptBlock(fromHex<8>(c.cipher), schedule), fromHex<8>(c.plain));
    }
}

// The worked example's round keys K1 and K16: stored first round first, most significant bit
// first.
TEST(Des, KeyScheduleHoldsRoundKeysInOrder) {
    const Des::KeySchedule schedule = Des::makeKeySchedule(fromHex<8>("133457799BBCDFF1"));
    EXPECT_EQ(schedule.front(), fromHex<6>("1B02EFFC7072"));
    EXPECT_EQ(schedule.back(), fromHex<6>("CB3D8B0E17F5"));
}

}  // namespace
