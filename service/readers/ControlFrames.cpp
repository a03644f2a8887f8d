/*
 * Parses and builds the length-prefixed frames of the display control pipe: incoming bytes collect
 * in a PendingInput, each complete frame's body goes to a callback and is then removed, and
 * outgoing bodies get the three-byte header.
 */
#include "service/readers/ControlFrames.h"

#include <algorithm>

#include "shared/Log.h"

void takeControlFrames(PendingInput& pending, const DataBuffer& data, PendingInput::Clock::time_point now,
                       ErrorBudget& invalidHeaders, const std::function<void(const DataBuffer&)>& onBody) {
    pending.append(data, now);
    const SecureBytes& buffer = pending.bytes();
    while (buffer.size() > kControlFrameHeaderSize) {
        if (buffer[0] != kControlFrameMarker) {
            // A run of junk goes in one step (a flood would otherwise move the buffer once per
            // byte), but each of its bytes still counts as one invalid header, as it always did.
            const auto marker = std::find(buffer.begin(), buffer.end(), kControlFrameMarker);
            // The min always leaves a header's worth of bytes: 10 bytes with no marker drop 7, and
            // the 3 left end the loop and wait for more data.
            const std::size_t junk = std::min(static_cast<std::size_t>(marker - buffer.begin()),
                                              buffer.size() - kControlFrameHeaderSize);
            for (std::size_t index = 0; index < junk; ++index) {
                if (invalidHeaders.take()) {
                    Log::error("Invalid header. Skipping data!");
                }
            }
            pending.consume(junk);
            continue;
        }
        // Little-endian: length bytes 0x05 0x01 give 5 + 256 = 261 body bytes.
        const std::size_t length = buffer[1] | (static_cast<std::size_t>(buffer[2]) << 8);
        if (buffer.size() < kControlFrameHeaderSize + length) {
            // A frame whose body has not fully arrived stays pending until a later chunk completes
            // it.
            return;
        }
        onBody(DataBuffer(buffer.data() + kControlFrameHeaderSize, static_cast<std::uint32_t>(length)));
        pending.consume(kControlFrameHeaderSize + length);
    }
}

std::vector<std::uint8_t> frameControlMessage(const std::string& body) {
    if (body.size() > kMaxControlBodySize) {
        return {};
    }
    std::vector<std::uint8_t> frame;
    frame.reserve(kControlFrameHeaderSize + body.size());
    frame.push_back(kControlFrameMarker);
    // Low byte first, then high byte; the size check above keeps body.size() >> 8 within one byte.
    frame.push_back(static_cast<std::uint8_t>(body.size() & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}
