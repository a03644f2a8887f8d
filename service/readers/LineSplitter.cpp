#include "service/readers/LineSplitter.h"

#include "shared/Log.h"
#include "shared/SecureWipe.h"

namespace {

void dropFront(std::string& buffer, std::size_t count) {
    secureWipe(buffer.data(), count);
    buffer.erase(0, count);
}

}  // namespace

void splitLines(std::string& buffer, const DataBuffer& data,
                const std::function<void(const DataBuffer&)>& onLine) {
    buffer.append(reinterpret_cast<const char*>(data.data), data.size);

    std::size_t lineStart = 0;
    for (std::size_t feed = buffer.find('\n'); feed != std::string::npos;
         feed = buffer.find('\n', lineStart)) {
        onLine(DataBuffer(reinterpret_cast<const std::uint8_t*>(buffer.data()) + lineStart,
                          static_cast<std::uint32_t>(feed - lineStart)));
        lineStart = feed + 1;
    }
    dropFront(buffer, lineStart);

    if (buffer.size() > kMaxPendingLineBytes) {
        dropFront(buffer, buffer.size() - kMaxPendingLineBytes);
        Log::error("Data queue is full");
    }
}
