#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <vector>

// A lock-guarded list of callbacks, called in registration order with the lock held. Callbacks
// are never removed. A callback must not add to the list that is calling it (the lock is not
// recursive); locks a callback takes come after this one.
template <typename Arg>
class CallbackList {
public:
    using Callback = std::function<void(Arg)>;

    void add(Callback callback) {
        std::lock_guard guard(lock_);
        callbacks_.push_back(std::move(callback));
    }

    // Stops at the first callback that throws; the exception leaves this call.
    void invoke(Arg argument) {
        std::lock_guard guard(lock_);
        for (auto& callback : callbacks_) {
            callback(argument);
        }
    }

    // Calls every callback, also those after one that threw, then rethrows the first exception.
    // For reports that come in pairs, such as a connection's start and end: a callback that missed
    // the start because an earlier one threw would otherwise hear only the end, and one that
    // counts them would be off by one for good.
    void invokeAll(Arg argument) {
        std::exception_ptr first;
        std::lock_guard guard(lock_);
        for (auto& callback : callbacks_) {
            try {
                callback(argument);
            } catch (...) {
                if (!first) {
                    first = std::current_exception();
                }
            }
        }
        if (first) {
            std::rethrow_exception(first);
        }
    }

private:
    std::mutex lock_;
    std::vector<Callback> callbacks_;
};
