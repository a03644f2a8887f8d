#include "service/commands/ConsoleStop.h"

#include <windows.h>

namespace ConsoleStop {

namespace {

std::function<void()>& handler() {
    static std::function<void()> onStop;
    return onStop;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    if (handler()) {
        handler()();
    }
    return TRUE;
}

}  // namespace

void install(std::function<void()> onStop) {
    handler() = std::move(onStop);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace ConsoleStop
