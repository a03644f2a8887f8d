#pragma once

#include "shared/Pipe.h"
#include "shared/PipeSecurity.h"
#include "shared/UniqueHandle.h"

// The server side: keeps one instance listening at all times and serves every client that
// connects on a detached thread of its own, any number at a time.
class PipeHost : public Pipe {
public:
    // Every instance gets `security`; the default keeps the account's default security.
    explicit PipeHost(PipeSecurity security = {});

private:
    void run() override;
    // A new listening instance, or an empty handle (after one error line) when it cannot be made.
    UniqueHandle createInstance() const;
    void waitForClient(HANDLE instance) const;
    void serveOnNewThread(UniqueHandle instance);

    PipeSecurity security_;
};
