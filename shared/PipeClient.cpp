#include "shared/PipeClient.h"

#include <thread>

#include "shared/ErrorBudget.h"
#include "shared/Log.h"
#include "shared/PipeCalls.h"
#include "shared/UniqueHandle.h"

void PipeClient::run() {
    // A host whose handles refuse the mode fails every attempt, four times a second.
    ErrorBudget modeErrors("failures to make the pipe non-blocking");
    for (;;) {
        // Fails silently while there is no host or all its instances are busy.
        UniqueHandle handle(CreateFileA(name().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (handle) {
            if (makeNonBlocking(handle.get())) {
                modeErrors.finish();
                serveConnection(handle.get());
            } else {
                // A blocking handle would stall the loop in its first read.
                const DWORD error = GetLastError();
                if (modeErrors.take()) {
                    Log::error("Failed to make pipe %s non-blocking: %lu", name().c_str(), error);
                }
            }
        }
        std::this_thread::sleep_for(kClientRetryDelay);
    }
}

bool PipeClient::makeNonBlocking(void* handle) {
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    return SetNamedPipeHandleState(handle, &mode, nullptr, nullptr) != FALSE;
}

bool PipeClient::readSome(void* handle, std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count) {
    return PipeCalls::read(handle, bytes, size, count);
}

bool PipeClient::writeSome(void* handle, const std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count) {
    return PipeCalls::write(handle, bytes, size, count);
}
