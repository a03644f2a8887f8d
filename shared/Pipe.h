#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "shared/CallbackList.h"
#include "shared/DataBuffer.h"

struct PipeConnection;

// Raw bytes over a Windows named pipe in byte mode, on threads of its own. Every handle is opened
// for overlapped calls and each connection's thread sleeps until something happens: bytes arrive
// (handed to the data callbacks at once), another thread queues bytes (written out at once), a
// write completes, or the peer goes (seen at once, as the end of the pending read). PipeHost and
// PipeClient supply the loop that makes connections.
// A pipe runs until the process ends and is never deleted; a client may be told to let its
// connection go and to stay away until it is wanted again (PipeClient::setWanted).
//
// Lock order: a callback list's lock, then the connections lock, then a connection's queue lock.
// Callbacks run on the connection's thread without any queue lock held, so they may call write().
class Pipe {
public:
    // After a read or write failed for a reason other than the peer's end, the connection tries
    // that call again after this pause instead of at once, so a call that keeps failing cannot spin.
    static constexpr std::chrono::milliseconds kFailedCallPause{10};
    static constexpr std::uint32_t kReadSize = 1023;
    // Most reads that complete at once in a row, so a flooding peer cannot keep a connection from
    // writing out its queue.
    static constexpr int kReadsPerPass = 64;
    static constexpr std::chrono::milliseconds kClientRetryDelay{250};
    // After waiting for a client failed for an unexpected reason, the host tries again after this.
    static constexpr std::chrono::milliseconds kHostConnectRetry{250};
    static constexpr std::chrono::milliseconds kHostCreateRetry{1500};
    static constexpr std::uint32_t kInstanceBufferSize = 16384;
    static constexpr std::uint32_t kInstanceLimit = 255;  // the system's "unlimited"
    // A connection whose peer stops reading keeps at most this much queued; later writes to it
    // are dropped whole, so the stream never carries a cut frame.
    static constexpr std::size_t kWriteQueueLimit = 1024 * 1024;
    // Most bytes given to one write call: a piece of the queue is copied out for the call, since
    // the queue itself may grow, and move, while the call is in flight.
    static constexpr std::size_t kWriteChunk = 16384;

    // Which open connections a write goes to, told from the Windows session of each one's peer
    // (empty where the host could not tell it, and on the client side).
    using Recipients = std::function<bool(std::optional<std::uint32_t> peerSession)>;

    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Register callbacks before start(). Data callbacks get every chunk read (at most kReadSize
    // bytes, valid during the call); state callbacks get true when a connection starts and false
    // when it ends, once per connection.
    void addDataCallback(std::function<void(const DataBuffer&)> callback);
    void addStateCallback(std::function<void(bool)> callback);

    // Keeps the name and starts the thread that makes connections. Returns at once; call once.
    // False, after one error line, when that thread cannot be made: the pipe then does nothing.
    bool start(const std::string& name);

    // Queues a copy of the bytes for every open connection that `recipients` accepts (every one
    // without it) and wakes its thread, which writes them out at once. Gives how many connections
    // took the bytes; 0 when they went nowhere (no such connection, or no room on any). Never
    // blocks on the pipe; callable from any thread, callbacks included.
    std::size_t write(const DataBuffer& data, const Recipients& recipients = {});

protected:
    Pipe() = default;
    ~Pipe() = default;

    const std::string& name() const { return name_; }

    // Serves one connected handle until the peer closes or the connection is dropped: registers
    // the connection, runs its IO loop, unregisters it and drops what was still queued. When
    // acceptsConnections() says no as it registers, it returns at once and nothing is reported.
    // `peerSession` is the peer's Windows session, where known. The caller keeps owning the handle.
    void serveConnection(void* handle, std::optional<std::uint32_t> peerSession = std::nullopt);

    // Ends every open connection as if its peer had gone: each connection's thread stops its calls,
    // reports the end and returns. Returns at once.
    void dropConnections();

    // Asked with the connections lock held as each connection registers, so a change made before
    // dropConnections() reaches every connection: either it is registered and dropped, or it sees
    // the change here. False keeps the connection from starting. Every one is accepted by default.
    virtual bool acceptsConnections() const { return true; }

    // Runs `body` on a detached thread of its own. False, after one error line naming `what`, when
    // the system cannot make one; an exception that leaves `body` ends only its thread, with a line.
    bool startThread(const char* what, std::function<void()> body);

    // The system calls a connection and its threads are made of, each reporting failure as its
    // Windows function does (GetLastError tells why); PipeHost and PipeClient make them with
    // PipeCalls. Tests override them to play a system that fails: launchThread throws what
    // std::thread throws when no thread can be made.
    // readSome and writeSome start an overlapped call with `overlapped` (an OVERLAPPED whose event
    // the caller waits on): true when it completed at once with `count` bytes, false with
    // ERROR_IO_PENDING while it goes on, false with another error when it failed.
    virtual void launchThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }
    virtual bool readSome(void* handle, std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count,
                          void* overlapped) = 0;
    virtual bool writeSome(void* handle, const std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count,
                           void* overlapped) = 0;

private:
    // The host's accept loop or the client's connect loop; never returns.
    virtual void run() = 0;
    // `queued` is the event the connection's wake() sets.
    void runConnection(PipeConnection& connection, void* queued);
    // Reports the end of a connection to the state callbacks, after its held-back error counts.
    void finishConnection(PipeConnection& connection);

    std::string name_;
    std::mutex connectionsLock_;
    std::set<PipeConnection*> connections_;
    CallbackList<const DataBuffer&> dataCallbacks_;
    CallbackList<bool> stateCallbacks_;
};
