#pragma once

#include <windows.h>

#include <utility>

// Owns one kernel handle and closes it when it goes out of scope. Empty is either null or
// INVALID_HANDLE_VALUE, since different calls report failure with one or the other.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }

    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    static bool isValid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

    explicit operator bool() const { return isValid(handle_); }
    HANDLE get() const { return handle_; }

    // Gives up ownership without closing.
    HANDLE release() { return std::exchange(handle_, nullptr); }

    // Closes the owned handle, if any, and takes `handle` instead.
    void reset(HANDLE handle = nullptr) {
        const HANDLE previous = std::exchange(handle_, handle);
        if (isValid(previous)) {
            CloseHandle(previous);
        }
    }

private:
    HANDLE handle_ = nullptr;
};
