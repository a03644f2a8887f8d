#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "shared/PipeMessage.h"
#include "shared/WipingAllocator.h"

// Hands channel messages from the pipe thread to a thread of the tile's own. The pipe thread
// dispatches with the channel's locks held; acting on a message there would call LogonUI's sink
// under them, and a sink that waits for LogonUI's thread while that thread waits for one of them
// (Advise, UnAdvise, CreateInstance) deadlocks LogonUI. Lock order: the channel's, then this one.
class MessageRelay {
public:
    // Copies the message (the bytes its size field counts) into the queue and wakes take(). The
    // copy may hold a password, so it lives in wiping memory.
    void post(const PipeMessage* message);

    // Waits until a message is queued or `deadline` has passed; gives every queued message in
    // the order posted (none at the deadline).
    std::vector<SecureBytes> take(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex lock_;
    std::condition_variable posted_;
    std::vector<SecureBytes> queue_;
};
