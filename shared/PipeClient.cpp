#include "shared/PipeClient.h"

#include <thread>
#include <utility>

#include "shared/ErrorBudget.h"
#include "shared/Log.h"
#include "shared/PipeCalls.h"
#include "shared/UniqueHandle.h"

PipeClient::PipeClient(ServerCheck serverCheck, bool wanted, std::function<bool()> admits)
    : serverCheck_(std::move(serverCheck)), admits_(std::move(admits)), wanted_(wanted) {}

void PipeClient::setWanted(bool wanted) {
    {
        std::lock_guard guard(wantedLock_);
        wanted_ = wanted;
    }
    if (wanted) {
        wantedChanged_.notify_all();
    } else {
        // After the flag: a connection that registers later sees it in acceptsConnections().
        dropConnections();
    }
}

void PipeClient::waitUntilWanted() {
    std::unique_lock guard(wantedLock_);
    wantedChanged_.wait(guard, [this] { return wanted_.load(); });
}

void PipeClient::run() {
    // A host whose handles refuse the mode fails every attempt, four times a second.
    ErrorBudget modeErrors("failures to make the pipe non-blocking");
    // So does a host that is not the one this client may talk to.
    ErrorBudget refusedServers("connections to a refused server");
    for (;;) {
        waitUntilWanted();
        if (admits_ && !admits_()) {
            // Asked again at the next attempt, as when there is no host.
            std::this_thread::sleep_for(kClientRetryDelay);
            continue;
        }
        // Fails silently while there is no host or all its instances are busy.
        UniqueHandle handle(openPipe(name(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION));
        if (handle) {
            const std::string refusal = serverCheck_ ? serverCheck_(handle.get()) : std::string();
            if (!refusal.empty()) {
                if (refusedServers.take()) {
                    Log::error("Refused the server of pipe %s: %s", name().c_str(), refusal.c_str());
                }
            } else if (makeNonBlocking(handle.get())) {
                refusedServers.finish();
                modeErrors.finish();
                serveConnection(handle.get());
            } else {
                // Reads in message mode, or that fail at once when nothing came, would not serve
                // the connection's loop.
                const DWORD error = GetLastError();
                if (modeErrors.take()) {
                    Log::error("Failed to make pipe %s non-blocking: %lu", name().c_str(), error);
                }
            }
        }
        std::this_thread::sleep_for(kClientRetryDelay);
    }
}

void* PipeClient::openPipe(const std::string& name, std::uint32_t access, std::uint32_t flags) {
    return PipeCalls::open(name, access, flags);
}

bool PipeClient::makeNonBlocking(void* handle) {
    // The handle is overlapped, so no call blocks the thread; reads wait for bytes and end with them.
    DWORD mode = PIPE_READMODE_BYTE | PIPE_WAIT;
    return SetNamedPipeHandleState(handle, &mode, nullptr, nullptr) != FALSE;
}

bool PipeClient::readSome(void* handle, std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count,
                          void* overlapped) {
    return PipeCalls::read(handle, bytes, size, count, overlapped);
}

bool PipeClient::writeSome(void* handle, const std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count,
                           void* overlapped) {
    return PipeCalls::write(handle, bytes, size, count, overlapped);
}
