#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "shared/ErrorBudget.h"
#include "shared/Pipe.h"
#include "shared/PipeSecurity.h"
#include "shared/UniqueHandle.h"

// The server side: keeps one instance listening at all times and serves every client that
// connects on a detached thread of its own, any number at a time.
//
// The name must be ours alone. A process that created the pipe first would own its security, and
// instances we added to it would serve whoever that process lets in. So while the host holds no
// instance, the next one must be the first of its name; when the name is taken, the host logs
// that once, serves nobody and tries again every kHostTakenRetry until it is free.
class PipeHost : public Pipe {
public:
    static constexpr std::chrono::milliseconds kHostTakenRetry{1000};

    // Every instance gets `security`; the default keeps the account's default security.
    explicit PipeHost(PipeSecurity security = {});

protected:
    bool readSome(void* handle, std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count,
                  void* overlapped) override;
    bool writeSome(void* handle, const std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count,
                   void* overlapped) override;
    // PipeCalls::create and PipeCalls::connect; tests override them to see the flags an instance
    // is made with, or to play a client that comes and goes before the host waits.
    virtual void* createPipe(const std::string& name, std::uint32_t openMode, std::uint32_t pipeMode,
                             void* security);
    virtual bool connectPipe(void* instance, void* overlapped);
    // The Windows session of the client connected to `instance` (GetNamedPipeClientSessionId);
    // empty, after an error line within sessionErrors_'s bounds, when the system cannot tell.
    // Called on the accept loop's thread. Tests override it to play clients of other sessions.
    virtual std::optional<std::uint32_t> clientSession(HANDLE instance);

private:
    // An open instance of this host's pipe. It is closed, and counted out, when its last owner
    // lets go; shared so that a thread's function can own it.
    using Instance = std::shared_ptr<void>;
    enum class Creation { Created, NameTaken, Failed };

    void run() override;
    // A new listening instance, or an empty one with the reason (Failed after one error line).
    Instance createInstance(Creation& outcome);
    // Waits, asleep, until a client is connected to `instance`, with `connected` as the wait's
    // event. False, after one error line, when the instance cannot take a client.
    bool waitForClient(HANDLE instance, HANDLE connected);
    void serveOnNewThread(Instance instance, std::optional<std::uint32_t> session);

    PipeSecurity security_;
    std::mutex instancesLock_;    // held while an instance is made or closed
    std::size_t openInstances_ = 0;
    ErrorBudget createErrors_{"failures to create the pipe"};  // the accept loop's only
    ErrorBudget connectErrors_{"failed waits for a client"};
    ErrorBudget sessionErrors_{"failed look-ups of a client's session"};
};
