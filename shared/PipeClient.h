#pragma once

#include <functional>
#include <string>

#include "shared/Pipe.h"

// The client side: opens the pipe, serves the one connection, and when the pipe cannot be opened
// or the connection ends tries again after kClientRetryDelay, for ever and without a log line.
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

    explicit PipeClient(ServerCheck serverCheck = {});

protected:
    bool readSome(void* handle, std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count,
                  void* overlapped) override;
    bool writeSome(void* handle, const std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count,
                   void* overlapped) override;
    // SetNamedPipeHandleState for byte reads that wait for bytes: with the overlapped handle no call
    // blocks the thread. Tests override it to fail.
    virtual bool makeNonBlocking(void* handle);
    // PipeCalls::open; tests override it to see the flags.
    virtual void* openPipe(const std::string& name, std::uint32_t access, std::uint32_t flags);

private:
    void run() override;

    ServerCheck serverCheck_;
};
