#include "shared/PipeHost.h"

#include <sddl.h>

#include <memory>
#include <system_error>
#include <thread>

#include "shared/Log.h"

namespace {

struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreeDeleter>;

}  // namespace

PipeHost::PipeHost(PipeSecurity security) : security_(std::move(security)) {}

void PipeHost::run() {
    for (;;) {
        UniqueHandle instance = createInstance();
        if (!instance) {
            Log::error("Failed to create pipe");
            std::this_thread::sleep_for(kHostCreateRetry);
            continue;
        }
        waitForClient(instance.get());
        serveOnNewThread(std::move(instance));
    }
}

UniqueHandle PipeHost::createInstance() const {
    LocalMemory descriptor;
    if (!security_.descriptor.empty()) {
        PSECURITY_DESCRIPTOR converted = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(security_.descriptor.c_str(), SDDL_REVISION_1,
                                                                  &converted, nullptr)) {
            Log::error("Invalid security descriptor for pipe %s: %lu", name().c_str(), GetLastError());
            return {};
        }
        descriptor.reset(converted);
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.get(), FALSE};
    const DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT |
                       (security_.rejectRemoteClients ? PIPE_REJECT_REMOTE_CLIENTS : 0);
    return UniqueHandle(CreateNamedPipeA(name().c_str(), PIPE_ACCESS_DUPLEX, mode, kInstanceLimit,
                                         kInstanceBufferSize, kInstanceBufferSize, 0,
                                         descriptor ? &attributes : nullptr));
}

void PipeHost::waitForClient(HANDLE instance) const {
    for (;;) {
        if (ConnectNamedPipe(instance, nullptr)) {
            return;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED) {
            return;
        }
        if (error == ERROR_NO_DATA) {
            // A client opened and closed again between two polls. The instance would answer this
            // for ever and no other client could reach it; disconnecting makes it listen again.
            DisconnectNamedPipe(instance);
        }
        std::this_thread::sleep_for(kHostConnectPoll);
    }
}

void PipeHost::serveOnNewThread(UniqueHandle instance) {
    try {
        std::thread([this, connection = std::move(instance)] {
            serveConnection(connection.get());
            DisconnectNamedPipe(connection.get());
        }).detach();
    } catch (const std::system_error& error) {
        // The unstarted thread's copy of the handle closes the instance; the client sees the end.
        Log::error("Failed to start a connection thread of pipe %s: %s", name().c_str(), error.what());
    }
}
