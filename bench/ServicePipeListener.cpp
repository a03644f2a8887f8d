/*
 * Opens its own connection to the service pipe and, on a detached thread, reads it with blocking
 * calls, rebuilding the byte stream into frames that begin with the message marker. Each whole
 * frame is erased as soon as it is complete; only the counter value of the read that completed it
 * and its size are kept. frameAfter and lastFrameSize read these under the same mutex the thread
 * writes them under, and they hold nothing until start has succeeded.
 */
#include "bench/ServicePipeListener.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "bench/Ticks.h"
#include "shared/CommunicationChannel.h"
#include "shared/MessagePipe.h"
#include "shared/SecureWipe.h"

namespace {

constexpr std::size_t kMarkerSize = sizeof(MessagePipe::kMessageHeader);
// A frame's message begins with its 16-bit id and its 16-bit total size.
constexpr std::size_t kSizeOffset = kMarkerSize + 2;

}  // namespace

bool ServicePipeListener::start(std::string& problem) {
    pipe_.reset(CreateFileA(CommunicationChannel::kServicePipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!pipe_) {
        problem = "cannot open the service pipe (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // The thread captures `this` and runs until a ReadFile fails, for instance when the service
    // closes the pipe.
    std::thread([this] { run(); }).detach();
    return true;
}

std::size_t ServicePipeListener::lastFrameSize() const {
    std::lock_guard guard(lock_);
    return lastFrameSize_;
}

std::int64_t ServicePipeListener::frameAfter(std::int64_t after) const {
    std::lock_guard guard(lock_);
    // Stamps are appended in read order from one counter, so they stay sorted and upper_bound
    // finds the first stamp strictly after `after`.
    const auto found = std::upper_bound(stamps_.begin(), stamps_.end(), after);
    return found == stamps_.end() ? 0 : *found;
}

void ServicePipeListener::run() {
    std::vector<std::uint8_t> received;
    std::uint8_t buffer[4096];
    for (;;) {
        DWORD count = 0;
        if (!ReadFile(pipe_.get(), buffer, sizeof(buffer), &count, nullptr)) {
            break;
        }
        // Every frame completed by this read gets this one stamp, taken as soon as ReadFile
        // returns.
        const std::int64_t now = Ticks::now();
        received.insert(received.end(), buffer, buffer + count);
        secureWipe(buffer, count);
        while (received.size() >= kSizeOffset + 2) {
            // Bytes before a marker are dropped one at a time until the buffer starts with a
            // marker.
            if (!std::equal(received.begin(), received.begin() + kMarkerSize, MessagePipe::kMessageHeader)) {
                secureEraseFront(received, 1);
                continue;
            }
            std::uint16_t size = 0;
            std::memcpy(&size, received.data() + kSizeOffset, sizeof(size));
            // The size field counts the message from its id onward, so a frame spans the marker
            // plus that size; an incomplete frame stays buffered for the next read.
            if (received.size() < kMarkerSize + size) {
                break;
            }
            secureEraseFront(received, kMarkerSize + size);
            std::lock_guard guard(lock_);
            stamps_.push_back(now);
            lastFrameSize_ = kMarkerSize + size;
        }
    }
    secureEraseFront(received, received.size());
}
