#pragma once

#include <cstdint>
#include <string_view>

// Every message begins with these two fields; concrete messages add their own fields after them.
// Packed and little-endian: a received message lies where it was read, at any address.
#pragma pack(push, 1)
struct PipeMessage {
    std::uint16_t id;    // messageId of the message's name
    std::uint16_t size;  // whole message in bytes, these four included
};
#pragma pack(pop)

static_assert(sizeof(PipeMessage) == 4);
static_assert(alignof(PipeMessage) == 1);

// The id of a message name: 64-bit FNV-1a of the name's bytes, folded to 16 bits (bits 0-15 XOR
// bits 16-31). Both deliverables derive the same id from the same name, so no table is shared.
constexpr std::uint16_t messageId(std::string_view name) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char character : name) {
        hash ^= static_cast<std::uint8_t>(character);
        hash *= 0x100000001b3ULL;
    }
    return static_cast<std::uint16_t>((hash ^ (hash >> 16)) & 0xFFFFU);
}
