/*
 * A mutex-guarded queue: post copies a message in and wakes one waiter. take waits until the
 * deadline and then empties the queue.
 */
#include "provider/MessageRelay.h"

#include <utility>

void MessageRelay::post(const PipeMessage* message) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(message);
    const std::uint16_t size = message->size;
    SecureBytes copy(bytes, bytes + size);
    {
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(copy));
    }
    posted_.notify_one();
}

std::vector<SecureBytes> MessageRelay::take(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(lock_);
    // The predicate rides out spurious wakeups.
    posted_.wait_until(guard, deadline, [this] { return !queue_.empty(); });
    return std::exchange(queue_, {});
}
