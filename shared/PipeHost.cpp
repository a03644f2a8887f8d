#include "shared/PipeHost.h"

#include <sddl.h>

#include <thread>
#include <utility>

#include "shared/EventLog.h"
#include "shared/Log.h"
#include "shared/PipeCalls.h"

namespace {

struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreeDeleter>;

// How many instances the pipe of this handle has, ours and other processes'; 0 when unknown.
DWORD instanceCount(HANDLE instance) {
    DWORD count = 0;
    return GetNamedPipeHandleStateA(instance, nullptr, &count, nullptr, nullptr, nullptr, 0) ? count : 0;
}

}  // namespace

PipeHost::PipeHost(PipeSecurity security) : security_(std::move(security)) {}

void PipeHost::run() {
    // Signals the end of the wait for a client; one for all instances, as they wait one by one.
    const UniqueHandle connected(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!connected) {
        Log::error("Failed to create an event for pipe %s: %lu", name().c_str(), GetLastError());
        return;
    }
    bool nameTaken = false;
    for (;;) {
        Creation outcome = Creation::Failed;
        Instance instance = createInstance(outcome);
        if (outcome == Creation::NameTaken) {
            if (!nameTaken) {
                // Who holds it is not ours to tell; it is enough that it is not us.
                Log::error("Pipe %s already exists, serving nobody until it is free", name().c_str());
                EventLog::report(EventLog::Event::pipeNameTaken, {name()});
                nameTaken = true;
            }
            std::this_thread::sleep_for(kHostTakenRetry);
            continue;
        }
        if (outcome == Creation::Failed) {
            std::this_thread::sleep_for(kHostCreateRetry);
            continue;
        }
        if (nameTaken) {
            Log::info("Pipe %s is free again, serving it", name().c_str());
            nameTaken = false;
        }
        if (waitForClient(instance.get(), connected.get())) {
            const std::optional<std::uint32_t> session = clientSession(static_cast<HANDLE>(instance.get()));
            serveOnNewThread(std::move(instance), session);
        } else {
            std::this_thread::sleep_for(kHostConnectRetry);
        }
    }
}

PipeHost::Instance PipeHost::createInstance(Creation& outcome) {
    outcome = Creation::Failed;
    LocalMemory descriptor;
    if (!security_.descriptor.empty()) {
        PSECURITY_DESCRIPTOR converted = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(security_.descriptor.c_str(), SDDL_REVISION_1,
                                                                  &converted, nullptr)) {
            const DWORD error = GetLastError();
            if (createErrors_.take()) {
                Log::error("Invalid security descriptor for pipe %s: %lu", name().c_str(), error);
                Log::error("Failed to create pipe");
            }
            return {};
        }
        descriptor.reset(converted);
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.get(), FALSE};
    // Waiting mode with overlapped calls: a call returns at once and its end is signalled.
    const DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                       (security_.rejectRemoteClients ? PIPE_REJECT_REMOTE_CLIENTS : 0);

    UniqueHandle handle;
    {
        // Under the lock no instance of ours closes meanwhile: while one is open the name stays
        // ours and further instances join our own pipe.
        std::lock_guard guard(instancesLock_);
        const bool first = openInstances_ == 0;
        handle.reset(createPipe(name(),
                                PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                mode, descriptor ? &attributes : nullptr));
        if (!handle) {
            // As the first instance, access denied means the name exists.
            if (first && GetLastError() == ERROR_ACCESS_DENIED) {
                outcome = Creation::NameTaken;
            } else if (createErrors_.take()) {
                Log::error("Failed to create pipe");
            }
            return {};
        }
        // The system refuses a first instance whose name exists; the count makes sure, for a
        // system that ignores the flag (Wine does) and has added ours to the other pipe.
        if (first && instanceCount(handle.get()) > 1) {
            outcome = Creation::NameTaken;
            return {};
        }
        ++openInstances_;
    }
    createErrors_.finish();
    outcome = Creation::Created;
    // Should the shared owner fail to come about, it calls the closer, which counts the instance out.
    return Instance(handle.release(), [this](void* instance) {
        std::lock_guard guard(instancesLock_);
        CloseHandle(instance);
        --openInstances_;
    });
}

bool PipeHost::waitForClient(HANDLE instance, HANDLE connected) {
    for (;;) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = connected;
        if (connectPipe(instance, &overlapped)) {
            connectErrors_.finish();
            return true;
        }
        DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            // Sleeps until a client opens the pipe; nothing else ends this wait.
            DWORD unused = 0;
            if (GetOverlappedResult(instance, &overlapped, &unused, TRUE)) {
                connectErrors_.finish();
                return true;
            }
            error = GetLastError();
        }
        if (error == ERROR_PIPE_CONNECTED) {
            connectErrors_.finish();
            return true;
        }
        if (error != ERROR_NO_DATA) {
            if (connectErrors_.take()) {
                Log::error("Failed to wait for a client of pipe %s: %lu", name().c_str(), error);
            }
            return false;
        }
        // A client opened and closed again before the host began to wait. The instance would
        // answer this for ever and no other client could reach it; disconnecting makes it listen again.
        DisconnectNamedPipe(instance);
    }
}

std::optional<std::uint32_t> PipeHost::clientSession(HANDLE instance) {
    ULONG session = 0;
    if (!GetNamedPipeClientSessionId(instance, &session)) {
        // Such a client gets nothing that goes to chosen sessions only.
        if (sessionErrors_.take()) {
            Log::error("Failed to get the session of a client of pipe %s: %lu", name().c_str(), GetLastError());
        }
        return std::nullopt;
    }
    sessionErrors_.finish();
    return session;
}

void PipeHost::serveOnNewThread(Instance instance, std::optional<std::uint32_t> session) {
    // When no thread can be made the function, and with it the instance, is dropped: the client
    // sees its connection end.
    startThread("a connection thread", [this, instance = std::move(instance), session] {
        serveConnection(instance.get(), session);
        DisconnectNamedPipe(instance.get());
    });
}

void* PipeHost::createPipe(const std::string& name, std::uint32_t openMode, std::uint32_t pipeMode, void* security) {
    return PipeCalls::create(name, openMode, pipeMode, kInstanceLimit, kInstanceBufferSize,
                             static_cast<SECURITY_ATTRIBUTES*>(security));
}

bool PipeHost::connectPipe(void* instance, void* overlapped) {
    return PipeCalls::connect(instance, static_cast<OVERLAPPED*>(overlapped));
}

bool PipeHost::readSome(void* handle, std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count,
                        void* overlapped) {
    return PipeCalls::read(handle, bytes, size, count, overlapped);
}

bool PipeHost::writeSome(void* handle, const std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count,
                         void* overlapped) {
    return PipeCalls::write(handle, bytes, size, count, overlapped);
}
