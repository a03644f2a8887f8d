#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/PipeMessage.h"

// From the service to the provider: a card was read and refused, and why. Carries the reason
// only: never the card, its user or the key. Sent to the providers a card would have gone to.
#pragma pack(push, 1)
struct MessageCardRefused : PipeMessage {
    std::uint16_t reason;  // a CardRefusal value; a value the provider does not know reads as unreadable
    std::uint8_t reserved[2];
    std::int64_t timestamp;  // system time in 100-ns units since 1970-01-01 UTC, as the credentials'
};
#pragma pack(pop)

// The codes are the wire format: never renumber one.
enum class CardRefusal : std::uint16_t {
    otherSite = 1,    // a site-keyed card of another site's key, or a damaged one
    legacyOff = 2,    // a legacy card while legacy cards are turned off
    unreadable = 3,   // not a card text this system can decode, or cut off
    noCardKey = 4,    // a site-keyed card while this machine has no card key
};

inline constexpr std::uint16_t kMessageCardRefusedId = messageId("MessageCardRefused");

static_assert(sizeof(MessageCardRefused) == 16);
static_assert(alignof(MessageCardRefused) == 1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(MessageCardRefused, reason) == 4);
static_assert(offsetof(MessageCardRefused, timestamp) == 8);
#pragma GCC diagnostic pop
