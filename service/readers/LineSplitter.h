#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "shared/DataBuffer.h"

// Most bytes of an unterminated line kept between chunks of the serial stream.
inline constexpr std::size_t kMaxPendingLineBytes = 2048;

// Appends `data` to `buffer`, then calls `onLine` with every complete line in `buffer`, in order,
// without its line feed (a carriage return before it stays). The unterminated tail stays in
// `buffer`; if it is longer than kMaxPendingLineBytes, its oldest bytes are dropped and
// "Data queue is full" is logged. Consumed bytes are zeroed before they are released, as lines
// carry passwords in clear.
void splitLines(std::string& buffer, const DataBuffer& data,
                const std::function<void(const DataBuffer&)>& onLine);
