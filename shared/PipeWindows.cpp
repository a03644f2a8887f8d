#include <windows.h>

#include <algorithm>
#include <exception>
#include <thread>

#include "shared/Log.h"
#include "shared/Pipe.h"
#include "shared/PipeConnection.h"
#include "shared/SecureWipe.h"

// Writes out the queue under its lock. A non-blocking write that does not fit the pipe's buffer
// writes nothing (Wine) or only part (Windows); whatever was not written stays queued for the next
// pass, so the peer never sees a frame cut short or one that went missing.
void Pipe::flushQueue(PipeConnection& connection) {
    std::lock_guard guard(connection.queueLock);
    auto& queue = connection.writeQueue;
    std::size_t written = 0;
    while (written < queue.size()) {
        const auto piece = static_cast<std::uint32_t>(std::min(kWriteChunk, queue.size() - written));
        std::uint32_t count = 0;
        if (!writeSome(connection.handle, queue.data() + written, piece, count)) {
            const DWORD error = GetLastError();
            // A closing peer: the next read reports the end of the connection.
            if (error != ERROR_NO_DATA && error != ERROR_BROKEN_PIPE && error != ERROR_PIPE_NOT_CONNECTED &&
                connection.writeErrors.take()) {
                Log::error("WriteFile failed with unexpected error: %lu", error);
            }
            break;
        }
        written += count;
        if (count < piece) {
            break;
        }
    }
    secureEraseFront(queue, written);
}

void Pipe::serveConnection(void* handle) {
    PipeConnection connection(handle, &dataCallbacks_, &stateCallbacks_);
    {
        std::lock_guard guard(connectionsLock_);
        connections_.insert(&connection);
    }
    try {
        runConnection(connection);
    } catch (const std::exception& error) {
        // From a state callback; the connection must still leave the set before its memory goes.
        Log::error("A connection of pipe %s ended by an error: %s", name_.c_str(), error.what());
    }
    {
        std::lock_guard guard(connectionsLock_);
        connections_.erase(&connection);
    }
    std::lock_guard guard(connection.queueLock);
    secureEraseFront(connection.writeQueue, connection.writeQueue.size());
}

void Pipe::runConnection(PipeConnection& connection) {
    Log::debug("Pipe connected");
    {
        // Bytes queued before the connection was up belong to nobody on it.
        std::lock_guard guard(connection.queueLock);
        secureEraseFront(connection.writeQueue, connection.writeQueue.size());
    }
    connection.stateCallbacks->invoke(true);

    std::uint8_t buffer[kReadSize];
    try {
        for (;;) {
            std::this_thread::sleep_for(kPollInterval);
            if (!readAvailable(connection, buffer)) {
                break;
            }
            flushQueue(connection);
        }
    } catch (const std::exception& error) {
        // A data callback gave up on the stream (no memory, most likely): end the connection so
        // the peer starts afresh, and still report its end below.
        Log::error("A connection of pipe %s ended by an error: %s", name_.c_str(), error.what());
        secureWipe(buffer, sizeof(buffer));
    }
    // The counts of held-back errors come before the end is reported, so they belong to it.
    connection.readErrors.finish();
    connection.writeErrors.finish();
    Log::debug("Pipe disconnected");
    connection.stateCallbacks->invoke(false);
    Log::debug("Pipe IO stopped");
}

// Reads what the peer has sent and hands it on in pieces of at most kReadSize bytes. A full read
// means more may be waiting: a credentials frame is longer than one read, and leaving its rest for
// the next passes would add two poll intervals to every card. Returns false once the peer closed.
bool Pipe::readAvailable(PipeConnection& connection, std::uint8_t (&buffer)[kReadSize]) {
    for (int read = 0; read < kReadsPerPass; ++read) {
        std::uint32_t count = 0;
        if (!readSome(connection.handle, buffer, kReadSize, count)) {
            const DWORD error = GetLastError();
            // The peer closed its end (109), or the host disconnected this one (233, what Wine gives
            // after DisconnectNamedPipe): either way this connection is over and no read will ever
            // succeed on it again. Both ends serve only connected handles, so 233 never means "not
            // yet connected" here.
            if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
                return false;
            }
            // No data yet.
            if (error != ERROR_NO_DATA && connection.readErrors.take()) {
                Log::error("ReadFile failed with unexpected error: %lu", error);
            }
            return true;
        }
        if (count > 0) {
            connection.dataCallbacks->invoke(DataBuffer(buffer, count));
            secureWipe(buffer, count);
        }
        if (count < kReadSize) {
            return true;
        }
    }
    return true;
}
