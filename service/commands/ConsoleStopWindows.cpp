#include "service/commands/ConsoleStop.h"

#include <windows.h>

#include <mutex>

namespace ConsoleStop {

namespace {

// The console calls the handler on a thread of its own, possibly while install() replaces it.
std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
}

std::function<void()>& handler() {
    static std::function<void()> onStop;
    return onStop;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    const std::lock_guard<std::mutex> guard(lock());
    if (handler()) {
        handler()();
    }
    return TRUE;
}

}  // namespace

void install(std::function<void()> onStop) {
    static std::once_flag installed;
    {
        const std::lock_guard<std::mutex> guard(lock());
        handler() = std::move(onStop);
    }
    std::call_once(installed, [] { SetConsoleCtrlHandler(onConsoleEvent, TRUE); });
}

}  // namespace ConsoleStop
