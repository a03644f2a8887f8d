#include "service/readers/PendingInput.h"

#include "shared/Log.h"
#include "shared/SecureWipe.h"

void PendingInput::append(const DataBuffer& data, Clock::time_point now) {
    if (!bytes_.empty() && now - lastAdded_ >= kStaleAfter) {
        drop("no byte for 2 s");
    }
    bytes_.insert(bytes_.end(), data.data, data.data + data.size);
    lastAdded_ = now;
}

void PendingInput::drop(const char* why) {
    if (bytes_.empty()) {
        return;
    }
    Log::info("Dropped %zu bytes of an unfinished %s: %s", bytes_.size(), what_, why);
    // The allocator wipes the block when it is freed; the bytes also go at once, not at the next
    // growth.
    secureWipe(bytes_.data(), bytes_.size());
    bytes_.clear();
}

void PendingInput::consume(std::size_t count) {
    secureEraseFront(bytes_, count);
}
