#include <windows.h>

#include <algorithm>

#include "shared/Log.h"
#include "shared/Pipe.h"
#include "shared/PipeConnection.h"
#include "shared/SecureWipe.h"

namespace {

// Writes out the queue under its lock. A non-blocking write that does not fit the pipe's buffer
// writes nothing (Wine) or only part (Windows); whatever was not written stays queued for the next
// pass, so the peer never sees a frame cut short or one that went missing.
void flushQueue(PipeConnection& connection) {
    std::lock_guard guard(connection.queueLock);
    auto& queue = connection.writeQueue;
    std::size_t written = 0;
    while (written < queue.size()) {
        const auto piece = static_cast<DWORD>(std::min(Pipe::kWriteChunk, queue.size() - written));
        DWORD count = 0;
        if (!WriteFile(connection.handle, queue.data() + written, piece, &count, nullptr)) {
            const DWORD error = GetLastError();
            // A closing peer: the next read reports the end of the connection.
            if (error != ERROR_NO_DATA && error != ERROR_BROKEN_PIPE && error != ERROR_PIPE_NOT_CONNECTED) {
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

}  // namespace

void Pipe::serveConnection(void* handle) {
    PipeConnection connection(handle, &dataCallbacks_, &stateCallbacks_);
    {
        std::lock_guard guard(connectionsLock_);
        connections_.insert(&connection);
    }
    runConnection(connection);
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
    for (;;) {
        std::this_thread::sleep_for(kPollInterval);
        if (!readAvailable(connection, buffer)) {
            Log::debug("Pipe disconnected");
            connection.stateCallbacks->invoke(false);
            Log::debug("Pipe IO stopped");
            return;
        }
        flushQueue(connection);
    }
}

// Reads what the peer has sent and hands it on in pieces of at most kReadSize bytes. A full read
// means more may be waiting: a credentials frame is longer than one read, and leaving its rest for
// the next passes would add two poll intervals to every card. Returns false once the peer closed.
bool Pipe::readAvailable(PipeConnection& connection, std::uint8_t (&buffer)[kReadSize]) {
    for (int read = 0; read < kReadsPerPass; ++read) {
        DWORD count = 0;
        if (!ReadFile(connection.handle, buffer, kReadSize, &count, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE) {
                return false;
            }
            // No data yet, or no peer yet: both only mean there is nothing to read.
            if (error != ERROR_NO_DATA && error != ERROR_PIPE_NOT_CONNECTED) {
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
