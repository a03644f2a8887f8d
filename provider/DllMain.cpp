#include <windows.h>

#include <exception>

#include "provider/ServiceLink.h"
#include "shared/Log.h"

namespace {

// The channel's client thread and every tile's worker run in this module until the process ends,
// so the module must never be unloaded, whatever COM decides from DllCanUnloadNow.
void pinModule() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&pinModule), &module)) {
        Log::error("Failed to pin the provider module: %lu", GetLastError());
    }
}

}  // namespace

// Runs under the loader lock: it starts the service link in the background and never waits.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    try {
        switch (reason) {
        case DLL_PROCESS_ATTACH:
            // Only the log's own set-up runs here; what it has to report waits for the link's thread.
            Log::initHoldingEvents("Provider");
            pinModule();
            ServiceLink::start();
            Log::info("Library attach");
            break;
        case DLL_PROCESS_DETACH:
            // When the process ends (reserved set) its other threads were stopped wherever they
            // were, perhaps holding the log's lock: a line now could wait for ever, and the
            // process with it. A provider that lets go of the service link does so just before
            // LogonUI ends, and its threads log that.
            if (reserved == nullptr) {
                Log::info("Library detach");
            }
            break;
        default:
            break;
        }
    } catch (const std::exception& error) {
        Log::error("Library entry failed: %s", error.what());
    } catch (...) {
        Log::error("Library entry failed");
    }
    return TRUE;
}
