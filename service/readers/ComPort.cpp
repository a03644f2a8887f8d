#include "service/readers/ComPort.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "service/readers/PortOpenFailures.h"
#include "service/readers/RetryDelay.h"
#include "service/readers/ThreadStart.h"
#include "shared/ErrorBudget.h"
#include "shared/Log.h"
#include "shared/UniqueHandle.h"

namespace {

constexpr DWORD kReadSize = 1023;
// A read ends this long after the last byte came; a card line, sent in one go, ends one read.
constexpr DWORD kReadGapMs = 10;
// After a read with bytes, the next begins this much later, so that it meets the device as it is
// then: under Wine a read already waiting does not end when a pseudo-terminal's device goes away
// (the tests' unplug), while a read that begins after that fails at once. Costs nothing while idle.
constexpr auto kPauseAfterBytes = std::chrono::milliseconds(10);
// A read ends empty only after a minute of silence; a device whose reads end empty at once (Wine's,
// once the far end of a pseudo-terminal closed) gets this pause after each, instead of a thread
// that spins.
constexpr auto kEmptyReadPause = std::chrono::milliseconds(100);

void configureLine(HANDLE port) {
    DCB settings{};
    settings.DCBlength = sizeof(settings);
    GetCommState(port, &settings);
    settings.BaudRate = CBR_9600;
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    SetCommState(port, &settings);

    // A read sleeps until bytes come and returns kReadGapMs after the last, or empty after
    // 50 + 50 x 1023 ms of silence: the thread wakes for input, or about once a minute. (Wine keeps
    // a read with MAXDWORD interval and multiplier waiting for its whole total time-out, and one
    // without a total time-out did not end when the device went away, so neither mode is used.)
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = kReadGapMs;
    timeouts.ReadTotalTimeoutMultiplier = 50;
    timeouts.ReadTotalTimeoutConstant = 50;
    timeouts.WriteTotalTimeoutMultiplier = 10;
    timeouts.WriteTotalTimeoutConstant = 50;
    SetCommTimeouts(port, &timeouts);
}

// What an admin can act on: a port the machine lacks, or one that another program holds.
std::string describeOpenError(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "the port does not exist on this machine";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return "another program holds the port";
    default:
        return "error " + std::to_string(error);
    }
}

// Bytes that came while nobody read the port (the service stopped or starting, the device just
// plugged in; an adapter keeps them) are taps from the past: read now, a card tapped long ago would
// log its user on, while a card is good for ten seconds from its tap. Gives how many were dropped.
DWORD dropEarlierInput(HANDLE port) {
    COMSTAT status{};
    DWORD errors = 0;
    const DWORD waiting = ClearCommError(port, &errors, &status) ? status.cbInQue : 0;
    PurgeComm(port, PURGE_RXCLEAR | PURGE_RXABORT);
    return waiting;
}

}  // namespace

ComPort& ComPort::instance() {
    static ComPort* port = new ComPort;
    return *port;
}

void ComPort::addDataCallback(std::function<void(const DataBuffer&)> callback) {
    dataCallbacks.add(std::move(callback));
}

void ComPort::addStateCallback(std::function<void(bool)> callback) {
    stateCallbacks.add(std::move(callback));
}

bool ComPort::start(int portNumber) {
    port = portNumber;
    return startDetachedThread("COM" + std::to_string(port), [this] { run(); });
}

void ComPort::run() {
    const std::string path = "\\\\.\\COM" + std::to_string(port);
    std::uint8_t buffer[kReadSize + 1];
    RetryDelay delay;
    // A flapping port opens and closes for ever: the sessions that end without a line are logged
    // at the budget's rate, the others only counted until a line comes.
    ErrorBudget failedSessions("COM" + std::to_string(port) + " sessions that ended before a line");
    PortOpenFailures openFailures("COM" + std::to_string(port));
    for (;;) {
        std::this_thread::sleep_for(delay.next());
        // Exclusive and synchronous: a port held by another process fails here and is retried.
        UniqueHandle handle(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle) {
            openFailures.failed(describeOpenError(GetLastError()));
            delay.failed();
            continue;
        }
        openFailures.opened();
        configureLine(handle.get());
        const bool logged = failedSessions.allows();
        if (logged) {
            Log::info("Opened COM%i", port);
        }
        const DWORD dropped = dropEarlierInput(handle.get());
        if (dropped > 0 && logged) {
            Log::info("Dropped %lu bytes that came before COM%i was opened", static_cast<unsigned long>(dropped), port);
        }
        stateCallbacks.invoke(true);
        bool lineRead = false;
        for (;;) {
            DWORD count = 0;
            const BOOL read = ReadFile(handle.get(), buffer, kReadSize, &count, nullptr);
            if (!read) {
                break;
            }
            if (count > 0) {
                Log::debug("Com%i %i %i", port, read, static_cast<int>(count));
                lineRead = lineRead || std::find(buffer, buffer + count, '\n') != buffer + count;
                dataCallbacks.invoke(DataBuffer(buffer, count));
                // Serial lines carry passwords in clear; they do not wait in the buffer for the next read.
                SecureZeroMemory(buffer, count);
            }
            std::this_thread::sleep_for(count > 0 ? kPauseAfterBytes : kEmptyReadPause);
        }
        handle.reset();
        if (logged) {
            Log::info("Closed COM%i", port);
        }
        stateCallbacks.invoke(false);
        if (lineRead) {
            delay.succeeded();
            failedSessions.finish();
        } else {
            delay.failed();
            failedSessions.take();
        }
    }
}
