#include <windows.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "shared/Log.h"
#include "shared/Pipe.h"
#include "shared/PipeConnection.h"
#include "shared/SecureWipe.h"
#include "shared/UniqueHandle.h"

namespace {

using Clock = std::chrono::steady_clock;

// One overlapped call on a connection's handle at a time, with the event that tells its end. A
// call still in flight when this goes is cancelled and waited for, so the system never writes into
// a buffer that is gone: declare the buffer a call uses before the call.
class OverlappedCall {
public:
    explicit OverlappedCall(HANDLE handle)
        : handle_(handle), event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~OverlappedCall() {
        if (pending) {
            CancelIoEx(handle_, &overlapped_);
            DWORD count = 0;
            GetOverlappedResult(handle_, &overlapped_, &count, TRUE);
        }
    }
    OverlappedCall(const OverlappedCall&) = delete;
    OverlappedCall& operator=(const OverlappedCall&) = delete;

    bool ready() const { return static_cast<bool>(event_); }
    HANDLE event() const { return event_.get(); }

    // A fresh OVERLAPPED for the next call.
    OVERLAPPED* start() {
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_.get();
        return &overlapped_;
    }
    // The outcome of the call in flight once its event is set, as GetOverlappedResult gives it.
    bool finish(std::uint32_t& count) {
        DWORD transferred = 0;
        const BOOL done = GetOverlappedResult(handle_, &overlapped_, &transferred, FALSE);
        count = transferred;
        if (done || GetLastError() != ERROR_IO_INCOMPLETE) {
            pending = false;
        }
        return done != FALSE;
    }

    bool pending = false;
    // While a call that failed waits out its pause, no new one starts before this time.
    Clock::time_point pausedUntil{};

private:
    HANDLE handle_;
    UniqueHandle event_;
    OVERLAPPED overlapped_{};
};

// The peer closed its end (109), or the host disconnected this one (233, what Wine gives after
// DisconnectNamedPipe): either way this connection is over and no call will ever succeed on it
// again. Both ends serve only connected handles, so 233 never means "not yet connected" here.
bool isEndOfConnection(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

// A write that fails because the peer is going: the pending read reports the end.
bool isPeerClosing(DWORD error) {
    return error == ERROR_NO_DATA || isEndOfConnection(error);
}

}  // namespace

void Pipe::serveConnection(void* handle, std::optional<std::uint32_t> peerSession) {
    // Set when bytes were queued for the connection; auto-reset, so one wait takes each setting.
    const UniqueHandle queued(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!queued) {
        Log::error("Failed to create an event for pipe %s: %lu", name_.c_str(), GetLastError());
        return;
    }
    PipeConnection connection(handle, peerSession, [event = queued.get()] { SetEvent(event); }, &dataCallbacks_,
                              &stateCallbacks_);
    {
        std::lock_guard guard(connectionsLock_);
        if (!acceptsConnections()) {
            return;
        }
        connections_.insert(&connection);
    }
    try {
        runConnection(connection, queued.get());
    } catch (const std::exception& error) {
        // From a callback told of the end; the connection must still leave the set before its
        // memory goes.
        Log::error("A connection of pipe %s ended by an error: %s", name_.c_str(), error.what());
    }
    {
        std::lock_guard guard(connectionsLock_);
        connections_.erase(&connection);
    }
    std::lock_guard guard(connection.queueLock);
    secureEraseFront(connection.writeQueue, connection.writeQueue.size());
}

void Pipe::runConnection(PipeConnection& connection, void* queued) {
    // The queue is not emptied here: it began empty, and whatever was queued since the connection
    // joined the set was counted as taken by it, so it is written out first.
    Log::debug("Pipe connected");

    // The buffers come before the calls that use them, so the calls end first.
    std::uint8_t buffer[kReadSize];
    SecureBytes outgoing;  // the piece of the queue the write in flight carries
    const HANDLE handle = connection.handle;
    try {
        // Inside the try, and to every callback even when one throws: a callback that counts
        // connections must hear of this one's end below once it may have heard of its start.
        connection.stateCallbacks->invokeAll(true);

        // Ends with the peer's end, or at once when the calls have no events to signal them.
        OverlappedCall reading(handle);
        OverlappedCall writing(handle);
        bool open = reading.ready() && writing.ready();
        if (!open) {
            Log::error("Failed to create an event for pipe %s: %lu", name_.c_str(), GetLastError());
        }

        // Hands on what a read brought; false once the peer's end was seen.
        const auto readDone = [&](bool done, std::uint32_t count) {
            if (done) {
                if (count > 0) {
                    connection.dataCallbacks->invoke(DataBuffer(buffer, count));
                    secureWipe(buffer, count);
                }
                return true;
            }
            const DWORD error = GetLastError();
            if (isEndOfConnection(error)) {
                return false;
            }
            // 232 is the peer going away: its end follows. Anything else keeps its line, within bounds.
            if (error != ERROR_NO_DATA && connection.readErrors.take()) {
                Log::error("ReadFile failed with unexpected error: %lu", error);
            }
            reading.pausedUntil = Clock::now() + kFailedCallPause;
            return true;
        };
        // Takes what a write carried off the queue. A failed write leaves the queue as it was, so
        // the peer never sees a frame cut short or one that went missing.
        const auto writeDone = [&](bool done, std::uint32_t count) {
            if (done) {
                std::lock_guard guard(connection.queueLock);
                secureEraseFront(connection.writeQueue, std::min<std::size_t>(count, connection.writeQueue.size()));
            } else {
                const DWORD error = GetLastError();
                if (!isPeerClosing(error) && connection.writeErrors.take()) {
                    Log::error("WriteFile failed with unexpected error: %lu", error);
                }
                writing.pausedUntil = Clock::now() + kFailedCallPause;
            }
            secureEraseFront(outgoing, outgoing.size());
        };

        // A dropped connection ends as one whose peer went: its calls are cancelled below.
        while (open && !connection.dropped) {
            const auto now = Clock::now();
            // Reads that complete at once are handed on in a row, up to a limit.
            bool moreToRead = false;
            for (int read = 0; open && !reading.pending && now >= reading.pausedUntil; ++read) {
                if (read == kReadsPerPass) {
                    moreToRead = true;
                    break;
                }
                std::uint32_t count = 0;
                const bool done = readSome(handle, buffer, kReadSize, count, reading.start());
                if (!done && GetLastError() == ERROR_IO_PENDING) {
                    reading.pending = true;
                } else {
                    open = readDone(done, count);
                }
            }
            while (open && !writing.pending && now >= writing.pausedUntil) {
                {
                    std::lock_guard guard(connection.queueLock);
                    const auto& queue = connection.writeQueue;
                    const std::size_t piece = std::min(kWriteChunk, queue.size());
                    outgoing.assign(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(piece));
                }
                if (outgoing.empty()) {
                    break;
                }
                std::uint32_t count = 0;
                const bool done = writeSome(handle, outgoing.data(), static_cast<std::uint32_t>(outgoing.size()),
                                            count, writing.start());
                if (!done && GetLastError() == ERROR_IO_PENDING) {
                    writing.pending = true;
                } else {
                    writeDone(done, count);
                }
            }

            if (!open) {
                break;
            }
            // Sleeps until a call ends, bytes are queued, or a paused call may try again.
            HANDLE events[3] = {queued};
            DWORD eventCount = 1;
            if (reading.pending) {
                events[eventCount++] = reading.event();
            }
            if (writing.pending) {
                events[eventCount++] = writing.event();
            }
            DWORD timeout = INFINITE;
            if (moreToRead) {
                timeout = 0;
            } else {
                for (const OverlappedCall* paused : {&reading, &writing}) {
                    if (!paused->pending && paused->pausedUntil > now) {
                        const auto left = std::chrono::ceil<std::chrono::milliseconds>(paused->pausedUntil - Clock::now());
                        timeout = std::min<DWORD>(timeout, static_cast<DWORD>(std::max<long long>(left.count(), 0)));
                    }
                }
            }
            WaitForMultipleObjects(eventCount, events, FALSE, timeout);

            if (reading.pending && WaitForSingleObject(reading.event(), 0) == WAIT_OBJECT_0) {
                std::uint32_t count = 0;
                const bool done = reading.finish(count);
                if (!reading.pending) {
                    open = readDone(done, count);
                }
            }
            if (open && writing.pending && WaitForSingleObject(writing.event(), 0) == WAIT_OBJECT_0) {
                std::uint32_t count = 0;
                const bool done = writing.finish(count);
                if (!writing.pending) {
                    writeDone(done, count);
                }
            }
        }
    } catch (const std::exception& error) {
        // A callback gave up (no memory, most likely): end the connection so the peer starts
        // afresh, and still report its end below.
        Log::error("A connection of pipe %s ended by an error: %s", name_.c_str(), error.what());
        secureWipe(buffer, sizeof(buffer));
    }
    finishConnection(connection);
}

void Pipe::finishConnection(PipeConnection& connection) {
    // The counts of held-back errors come before the end is reported, so they belong to it.
    connection.readErrors.finish();
    connection.writeErrors.finish();
    Log::debug("Pipe disconnected");
    connection.stateCallbacks->invokeAll(false);
    Log::debug("Pipe IO stopped");
}
