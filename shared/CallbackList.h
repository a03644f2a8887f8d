#pragma once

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

    void invoke(Arg argument) {
        std::lock_guard guard(lock_);
        for (auto& callback : callbacks_) {
            callback(argument);
        }
    }

private:
    std::mutex lock_;
    std::vector<Callback> callbacks_;
};
