#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/PipeMessage.h"

// From the service to the provider: whether any card reader of this machine is open, so the tile
// can tell a tap that cannot arrive from one that did nothing. Sent to a provider when it connects
// and to every eligible provider when the state changes. A provider that does not know the id
// ignores it, as every peer does with an id it does not know.
#pragma pack(push, 1)
struct MessageReaderState : PipeMessage {
    std::uint8_t readersOpen;  // 1 while at least one reader is open, 0 while none is
    std::uint8_t reserved[3];
};
#pragma pack(pop)

inline constexpr std::uint16_t kMessageReaderStateId = messageId("MessageReaderState");

static_assert(sizeof(MessageReaderState) == 8);
static_assert(alignof(MessageReaderState) == 1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(MessageReaderState, readersOpen) == 4);
#pragma GCC diagnostic pop
