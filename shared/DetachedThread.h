#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "shared/Log.h"

namespace DetachedThread {

// Set while a test makes the system refuse threads; see ScopedRefusal.
inline std::atomic<int> refusals{0};

// Starts `body` on a thread of its own that runs until the process ends. When the system refuses
// the thread, logs "Failed to start <what>: <reason>" and gives false, so the caller reports a
// failed start instead of letting the exception reach std::terminate (in LogonUI or the service).
inline bool start(const char* what, std::function<void()> body) {
    try {
        if (refusals.load() > 0) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::exception& error) {
        Log::error("Failed to start %s: %s", what, error.what());
        return false;
    }
}

// Test seam: while one exists, start() fails as when the system has no thread to give.
class ScopedRefusal {
public:
    ScopedRefusal() { ++refusals; }
    ~ScopedRefusal() { --refusals; }
    ScopedRefusal(const ScopedRefusal&) = delete;
    ScopedRefusal& operator=(const ScopedRefusal&) = delete;
};

}  // namespace DetachedThread
