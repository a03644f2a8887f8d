#pragma once

#include <cstddef>
#include <functional>

#include "service/readers/PendingInput.h"
#include "shared/DataBuffer.h"
#include "shared/ErrorBudget.h"

// Most bytes of an unterminated line kept between chunks of the serial stream.
inline constexpr std::size_t kMaxPendingLineBytes = 2048;

// Appends `data`, read at `now`, to `pending` (which first drops a tail that went stale, see
// PendingInput), then calls `onLine` with every complete line, in order, without its line feed (a
// carriage return before it stays). The unterminated tail stays pending; if it is longer than
// kMaxPendingLineBytes, its oldest bytes are dropped and "Data queue is full" is logged while
// `fullQueue` allows. Consumed bytes are wiped, as lines carry passwords in clear.
void splitLines(PendingInput& pending, const DataBuffer& data, PendingInput::Clock::time_point now,
                ErrorBudget& fullQueue, const std::function<void(const DataBuffer&)>& onLine);
