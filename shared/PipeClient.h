#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "shared/Pipe.h"

// The client side: opens the pipe, serves the one connection, and when the pipe cannot be opened
// or the connection ends tries again after kClientRetryDelay, for ever and without a log line.
//
// It connects only while it is wanted (setWanted) and `admits`, asked before every attempt, says
// yes: a process that has no use for the connection stays off the pipe, and the host never takes
// it for a peer that could use what it sends. While unwanted its thread sleeps until wanted again.
//
// It opens the pipe for identification only: the host may learn who this process is, but cannot
// act as it. The service (LocalSystem) is a client of the display application's pipe, and any
// local process could host that name while the application is not running.
class PipeClient : public Pipe {
public:
    // Asked about every handle the client opens, before the connection is reported or anything is
    // read: empty to serve it, otherwise why its server is refused. A refused handle is closed
    // with one error line (bounded while the same server stays) and the client tries again as
    // when no host exists. An empty check serves every server.
    using ServerCheck = std::function<std::string(void* handle)>;

    // `wanted` is the start value of setWanted's flag; no `admits` admits every attempt.
    explicit PipeClient(ServerCheck serverCheck = {}, bool wanted = true, std::function<bool()> admits = {});

    // Set: the client connects from its next attempt on. Cleared: the open connection ends as if
    // the host had gone (its end reported to the state callbacks once, as any other), and no new
    // one starts until the flag is set again. Returns at once; callable from any thread.
    void setWanted(bool wanted);

protected:
    bool readSome(void* handle, std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count,
                  void* overlapped) override;
    bool writeSome(void* handle, const std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count,
                   void* overlapped) override;
    // SetNamedPipeHandleState for byte reads that wait for bytes: with the overlapped handle no call
    // blocks the thread. Tests override it to fail.
    virtual bool makeNonBlocking(void* handle);
    bool acceptsConnections() const override { return wanted_; }
    // PipeCalls::open; tests override it to see the flags.
    virtual void* openPipe(const std::string& name, std::uint32_t access, std::uint32_t flags);

private:
    void run() override;
    // Sleeps until the flag is set; at once while it is.
    void waitUntilWanted();

    const ServerCheck serverCheck_;
    const std::function<bool()> admits_;
    std::mutex wantedLock_;  // with wantedChanged_, for the sleep of an unwanted client
    std::condition_variable wantedChanged_;
    std::atomic<bool> wanted_;
};
