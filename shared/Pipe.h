#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "shared/CallbackList.h"
#include "shared/DataBuffer.h"

struct PipeConnection;

// Raw bytes over a Windows named pipe in byte mode, on threads of its own. Every handle is
// non-blocking and each connection polls: sleep, read, hand the bytes to the data callbacks, write
// what other threads queued. PipeHost and PipeClient supply the loop that makes connections.
// A pipe runs until the process ends: it has no stop and is never deleted.
//
// Lock order: a callback list's lock, then the connections lock, then a connection's queue lock.
// Callbacks run on the connection's thread without any queue lock held, so they may call write().
class Pipe {
public:
    static constexpr std::chrono::milliseconds kPollInterval{10};
    static constexpr std::uint32_t kReadSize = 1023;
    // Most reads in one pass while each fills the buffer, so a flooding peer cannot keep a
    // connection from writing out its queue.
    static constexpr int kReadsPerPass = 64;
    static constexpr std::chrono::milliseconds kClientRetryDelay{250};
    static constexpr std::chrono::milliseconds kHostConnectPoll{250};
    static constexpr std::chrono::milliseconds kHostCreateRetry{1500};
    static constexpr std::uint32_t kInstanceBufferSize = 16384;
    static constexpr std::uint32_t kInstanceLimit = 255;  // the system's "unlimited"
    // A connection whose peer stops reading keeps at most this much queued; later writes to it
    // are dropped whole, so the stream never carries a cut frame.
    static constexpr std::size_t kWriteQueueLimit = 1024 * 1024;
    // Most bytes given to one write call. A non-blocking write that does not fit the pipe's
    // buffer writes nothing, so a queue is written in pieces the buffer can take.
    static constexpr std::size_t kWriteChunk = 4096;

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

    // Queues a copy of the bytes for every open connection; each writes them on its next pass.
    // Without a connection the bytes are dropped. Callable from any thread, callbacks included.
    void write(const DataBuffer& data);

protected:
    Pipe() = default;
    ~Pipe() = default;

    const std::string& name() const { return name_; }

    // Serves one connected handle until the peer closes: registers the connection, runs its IO
    // loop, unregisters it and drops what was still queued. The caller keeps owning the handle.
    void serveConnection(void* handle);

    // Runs `body` on a detached thread of its own. False, after one error line naming `what`, when
    // the system cannot make one; an exception that leaves `body` ends only its thread, with a line.
    bool startThread(const char* what, std::function<void()> body);

    // The system calls a connection and its threads are made of, each reporting failure as its
    // Windows function does (GetLastError tells why); PipeHost and PipeClient make them with
    // PipeCalls. Tests override them to play a system that fails: launchThread throws what
    // std::thread throws when no thread can be made.
    virtual void launchThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }
    virtual bool readSome(void* handle, std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count) = 0;
    virtual bool writeSome(void* handle, const std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count) = 0;

private:
    // The host's accept loop or the client's connect loop; never returns.
    virtual void run() = 0;
    void runConnection(PipeConnection& connection);
    bool readAvailable(PipeConnection& connection, std::uint8_t (&buffer)[kReadSize]);
    void flushQueue(PipeConnection& connection);

    std::string name_;
    std::mutex connectionsLock_;
    std::set<PipeConnection*> connections_;
    CallbackList<const DataBuffer&> dataCallbacks_;
    CallbackList<bool> stateCallbacks_;
};
