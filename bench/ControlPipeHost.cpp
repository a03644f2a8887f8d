/*
 * Runs the display control application's end of the control pipe for the bench. create makes the
 * single non-blocking duplex instance. waitForIdentification polls that instance for a client and
 * for the first whole control frame. write sends a frame in one call that returns at once. create
 * must come first, because the other two use the handle it stores in pipe_.
 */
#include "bench/ControlPipeHost.h"

#include <windows.h>

#include "service/readers/ControlFrames.h"

namespace {

constexpr DWORD kBufferSize = 16384;
constexpr DWORD kPollMs = 5;

}  // namespace

bool ControlPipeHost::create(const std::string& name, unsigned long& error) {
    // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail when the name already exists. PIPE_NOWAIT
    // makes connect, read and write return at once instead of blocking.
    pipe_.reset(CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT, 1, kBufferSize, kBufferSize, 0,
                                 nullptr));
    error = pipe_ ? 0 : GetLastError();
    return static_cast<bool>(pipe_);
}

bool ControlPipeHost::waitForIdentification(unsigned long timeoutMs, std::string& body) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    bool connected = false;
    PendingInput received("frame");
    ErrorBudget invalidHeaders("invalid control frame headers");
    bool complete = false;
    while (!complete) {
        if (GetTickCount64() >= deadline) {
            return false;
        }
        if (!connected) {
            // A non-blocking instance answers "listening" until the client has opened it.
            connected = ConnectNamedPipe(pipe_.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
        }
        if (connected) {
            std::uint8_t buffer[1024];
            DWORD count = 0;
            // A failed or empty read means nothing is waiting yet, so it falls through to the
            // sleep. Bytes that came go to takeControlFrames, and its callback, given a whole
            // frame's body, ends the loop. The continue reads again without sleeping.
            if (ReadFile(pipe_.get(), buffer, sizeof(buffer), &count, nullptr) && count > 0) {
                takeControlFrames(received, DataBuffer(buffer, count), PendingInput::Clock::now(),
                                  invalidHeaders, [&](const DataBuffer& frameBody) {
                                      body = frameBody.toString();
                                      complete = true;
                                  });
                continue;
            }
        }
        // This point is reached only when no bytes came. Each idle pass therefore costs kPollMs
        // before the deadline is checked again, so a timeout can overrun by up to one poll.
        Sleep(kPollMs);
    }
    return true;
}

bool ControlPipeHost::write(const std::vector<std::uint8_t>& frame) {
    DWORD written = 0;
    return WriteFile(pipe_.get(), frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr) &&
           written == frame.size();
}
