#include "shared/Pipe.h"

#include <system_error>

#include "shared/Log.h"
#include "shared/PipeConnection.h"

void Pipe::addDataCallback(std::function<void(const DataBuffer&)> callback) {
    dataCallbacks_.add(std::move(callback));
}

void Pipe::addStateCallback(std::function<void(bool)> callback) {
    stateCallbacks_.add(std::move(callback));
}

void Pipe::start(const std::string& name) {
    name_ = name;
    try {
        thread_ = new std::thread(&Pipe::run, this);
    } catch (const std::system_error& error) {
        Log::error("Failed to start the thread of pipe %s: %s", name_.c_str(), error.what());
    }
}

void Pipe::write(const DataBuffer& data) {
    std::lock_guard connectionsGuard(connectionsLock_);
    if (connections_.empty()) {
        Log::debug("No connection on pipe %s, %u bytes dropped", name_.c_str(), data.size);
        return;
    }
    for (PipeConnection* connection : connections_) {
        std::lock_guard queueGuard(connection->queueLock);
        auto& queue = connection->writeQueue;
        if (queue.size() + data.size > kWriteQueueLimit) {
            Log::error("Write queue of pipe %s is full, %u bytes dropped", name_.c_str(), data.size);
            continue;
        }
        queue.insert(queue.end(), data.data, data.data + data.size);
    }
}
