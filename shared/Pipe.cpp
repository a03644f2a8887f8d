/*
 * Keeps callbacks and the name, starts threads behind a guard, and hands bytes to connections
 * without touching the system. write() and dropConnections() walk the connection set under its
 * lock and reach each connection's serving thread only through its queue, its dropped flag and
 * wake(). That thread does the reads and writes itself.
 */
#include "shared/Pipe.h"

#include <exception>
#include <new>
#include <utility>

#include "shared/Log.h"
#include "shared/PipeConnection.h"

void Pipe::addDataCallback(std::function<void(const DataBuffer&)> callback) {
    dataCallbacks_.add(std::move(callback));
}

void Pipe::addStateCallback(std::function<void(bool)> callback) {
    stateCallbacks_.add(std::move(callback));
}

bool Pipe::start(const std::string& name) {
    // Set before the thread exists, so run() and every error line of the pipe see the name.
    name_ = name;
    return startThread("the thread", [this] { run(); });
}

bool Pipe::startThread(const char* what, std::function<void()> body) {
    // Nothing may leave a thread's top: an escaping exception would end the whole process, the
    // service or LogonUI.
    auto guarded = [this, body = std::move(body)] {
        try {
            body();
        } catch (const std::exception& error) {
            Log::error("A thread of pipe %s ended by an error: %s", name_.c_str(), error.what());
        }
    };
    try {
        launchThread(std::move(guarded));
        return true;
    } catch (const std::exception& error) {
        Log::error("Failed to start %s of pipe %s: %s", what, name_.c_str(), error.what());
        return false;
    }
}

std::size_t Pipe::write(const DataBuffer& data, const Recipients& recipients) {
    std::lock_guard connectionsGuard(connectionsLock_);
    if (connections_.empty()) {
        Log::debug("No connection on pipe %s, %u bytes dropped", name_.c_str(), data.size);
        return 0;
    }
    std::size_t taken = 0;
    for (PipeConnection* connection : connections_) {
        // A dropped connection is ending: what it was given would be lost with it.
        if (connection->dropped || (recipients && !recipients(connection->peerSession))) {
            continue;
        }
        std::lock_guard queueGuard(connection->queueLock);
        auto& queue = connection->writeQueue;
        // With 1,048,000 bytes queued, a 600-byte frame makes 1,048,600, over the 1,048,576 limit.
        // It is skipped on this connection only, and the others still take it.
        if (queue.size() + data.size > kWriteQueueLimit) {
            Log::error("Write queue of pipe %s is full, %u bytes dropped", name_.c_str(), data.size);
            continue;
        }
        try {
            queue.insert(queue.end(), data.data, data.data + data.size);
        } catch (const std::bad_alloc&) {
            // insert() leaves the queue as it was: no frame is cut short.
            Log::error("No memory to queue %u bytes on pipe %s, dropped", data.size, name_.c_str());
            continue;
        }
        // Counted and woken only once the whole copy is in the queue, so taken never counts a
        // connection that holds nothing.
        connection->wake();
        ++taken;
    }
    if (taken == 0) {
        Log::debug("No connection on pipe %s took %u bytes", name_.c_str(), data.size);
    }
    return taken;
}

void Pipe::dropConnections() {
    std::lock_guard connectionsGuard(connectionsLock_);
    for (PipeConnection* connection : connections_) {
        // The flag is set before the wake, so the woken thread sees it and ends the connection.
        connection->dropped = true;
        connection->wake();
    }
}
