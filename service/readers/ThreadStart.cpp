#include "service/readers/ThreadStart.h"

#include <exception>

#include "shared/Log.h"

bool startDetachedThread(const std::string& what, std::function<void()> body, ThreadLauncher launch) {
    try {
        launch(std::move(body));
        return true;
    } catch (const std::exception& error) {
        // std::system_error when the system has no thread to give, std::bad_alloc for the copy.
        Log::error("Failed to start the thread of %s: %s", what.c_str(), error.what());
        return false;
    }
}
