#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "shared/CallbackList.h"
#include "shared/DataBuffer.h"

// One open connection of a Pipe. It lives on the stack of the thread that serves it and is in the
// pipe's connection set while its IO loop runs, so writers can queue bytes for it.
struct PipeConnection {
    PipeConnection(void* connectedHandle, CallbackList<const DataBuffer&>* data, CallbackList<bool>* state)
        : handle(connectedHandle), dataCallbacks(data), stateCallbacks(state) {}

    void* handle;                          // the connected Windows pipe handle; the serving thread owns it
    std::mutex queueLock;                  // guards writeQueue
    std::vector<std::uint8_t> writeQueue;  // bytes waiting to go out on this connection
    CallbackList<const DataBuffer&>* dataCallbacks;  // the owning pipe's lists
    CallbackList<bool>* stateCallbacks;
};
