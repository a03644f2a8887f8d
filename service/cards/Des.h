#pragma once

#include <array>
#include <cstdint>

// Single DES (FIPS 46-3) on one 8-byte block at a time. Bits are numbered from the most
// significant bit of the first byte, as in the standard. Parity bits of the key are ignored.
namespace Des {

using Key = std::array<std::uint8_t, 8>;
using Block = std::array<std::uint8_t, 8>;
// One 48-bit round key, most significant bit first.
using RoundKey = std::array<std::uint8_t, 6>;
// The 16 round keys, first round first.
using KeySchedule = std::array<RoundKey, 16>;

KeySchedule makeKeySchedule(const Key& key);

Block encryptBlock(const Block& block, const KeySchedule& schedule);
// Runs the rounds with the round keys in reverse order.
Block decryptBlock(const Block& block, const KeySchedule& schedule);

}  // namespace Des
