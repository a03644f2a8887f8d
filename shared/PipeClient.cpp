#include "shared/PipeClient.h"

#include <thread>

#include "shared/Log.h"
#include "shared/UniqueHandle.h"

void PipeClient::run() {
    for (;;) {
        // Fails silently while there is no host or all its instances are busy.
        UniqueHandle handle(
            CreateFileA(name().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (handle) {
            DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
            if (SetNamedPipeHandleState(handle.get(), &mode, nullptr, nullptr)) {
                serveConnection(handle.get());
            } else {
                // A blocking handle would stall the loop in its first read.
                Log::error("Failed to make pipe %s non-blocking: %lu", name().c_str(), GetLastError());
            }
        }
        std::this_thread::sleep_for(kClientRetryDelay);
    }
}
