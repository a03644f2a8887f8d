#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "shared/CallbackList.h"
#include "shared/DataBuffer.h"
#include "shared/ErrorBudget.h"
#include "shared/WipingAllocator.h"

// One open connection of a Pipe. It lives on the stack of the thread that serves it and is in the
// pipe's connection set while its IO loop runs, so writers can queue bytes for it.
struct PipeConnection {
    PipeConnection(void* connectedHandle, std::optional<std::uint32_t> session, std::function<void()> wakeThread,
                   CallbackList<const DataBuffer&>* data, CallbackList<bool>* state)
        : handle(connectedHandle),
          peerSession(session),
          wake(std::move(wakeThread)),
          dataCallbacks(data),
          stateCallbacks(state) {}

    void* handle;                   // the connected Windows pipe handle; the serving thread owns it
    const std::optional<std::uint32_t> peerSession;  // the peer's Windows session, where known
    std::atomic<bool> dropped{false};  // set, then the thread woken, to end the connection
    std::function<void()> wake;     // wakes the serving thread after bytes were queued
    std::mutex queueLock;           // guards writeQueue
    SecureBytes writeQueue;         // bytes waiting to go out on this connection: frames with passwords
    CallbackList<const DataBuffer&>* dataCallbacks;  // the owning pipe's lists
    CallbackList<bool>* stateCallbacks;
    // Reads and writes that keep failing would repeat their line on every retry; the serving thread
    // uses these and reports what it held back when the connection ends.
    ErrorBudget readErrors{"failed pipe reads"};
    ErrorBudget writeErrors{"failed pipe writes"};
};
