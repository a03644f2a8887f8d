#include "service/readers/ControlFrames.h"

#include "shared/Log.h"
#include "shared/SecureWipe.h"

void takeControlFrames(std::vector<std::uint8_t>& buffer, const DataBuffer& data,
                       const std::function<void(const DataBuffer&)>& onBody) {
    buffer.insert(buffer.end(), data.data, data.data + data.size);
    while (buffer.size() > kControlFrameHeaderSize) {
        if (buffer[0] != kControlFrameMarker) {
            Log::error("Invalid header. Skipping data!");
            secureEraseFront(buffer, 1);
            continue;
        }
        const std::size_t length = buffer[1] | (static_cast<std::size_t>(buffer[2]) << 8);
        if (buffer.size() < kControlFrameHeaderSize + length) {
            return;
        }
        onBody(DataBuffer(buffer.data() + kControlFrameHeaderSize, static_cast<std::uint32_t>(length)));
        // Frames carry card payloads; nothing of them stays behind in the buffer's spare storage.
        secureEraseFront(buffer, kControlFrameHeaderSize + length);
    }
}

std::vector<std::uint8_t> frameControlMessage(const std::string& body) {
    if (body.size() > kMaxControlBodySize) {
        return {};
    }
    std::vector<std::uint8_t> frame;
    frame.reserve(kControlFrameHeaderSize + body.size());
    frame.push_back(kControlFrameMarker);
    frame.push_back(static_cast<std::uint8_t>(body.size() & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}
