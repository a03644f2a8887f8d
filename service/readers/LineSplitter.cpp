/*
 * Splits the serial stream into lines ended by line feeds, keeping the unterminated tail in a
 * PendingInput between chunks and capping its length.
 */
#include "service/readers/LineSplitter.h"

#include <algorithm>

#include "shared/Log.h"

void splitLines(PendingInput& pending, const DataBuffer& data, PendingInput::Clock::time_point now,
                ErrorBudget& fullQueue, const std::function<void(const DataBuffer&)>& onLine) {
    pending.append(data, now);

    const SecureBytes& buffer = pending.bytes();
    std::size_t lineStart = 0;
    for (auto feed = std::find(buffer.begin(), buffer.end(), '\n'); feed != buffer.end();
         feed = std::find(feed + 1, buffer.end(), '\n')) {
        const auto feedIndex = static_cast<std::size_t>(feed - buffer.begin());
        onLine(DataBuffer(buffer.data() + lineStart, static_cast<std::uint32_t>(feedIndex - lineStart)));
        // For "ab\ncd" the line "ab" is given and lineStart becomes 3, so "cd" stays pending.
        lineStart = feedIndex + 1;
    }
    pending.consume(lineStart);

    if (pending.bytes().size() > kMaxPendingLineBytes) {
        // Dropping from the front keeps the newest kMaxPendingLineBytes bytes of the tail.
        pending.consume(pending.bytes().size() - kMaxPendingLineBytes);
        if (fullQueue.take()) {
            Log::error("Data queue is full");
        }
    }
}
