#pragma once

#include <windows.h>
#include <winscard.h>

#include <utility>

// Owns one resource manager context of the smart-card API and releases it when it goes out of
// scope. Empty until establish() succeeds.
class SmartCardContext {
public:
    SmartCardContext() = default;
    ~SmartCardContext() { reset(); }

    SmartCardContext(SmartCardContext&& other) noexcept
        : context_(std::exchange(other.context_, 0)), valid_(std::exchange(other.valid_, false)) {}
    SmartCardContext& operator=(SmartCardContext&& other) noexcept {
        if (this != &other) {
            reset();
            context_ = std::exchange(other.context_, 0);
            valid_ = std::exchange(other.valid_, false);
        }
        return *this;
    }
    SmartCardContext(const SmartCardContext&) = delete;
    SmartCardContext& operator=(const SmartCardContext&) = delete;

    // Releases any context held and establishes a new one for the whole machine. Returns the
    // call's result: SCARD_S_SUCCESS, or for example SCARD_E_NO_SERVICE where the smart-card
    // service is absent.
    LONG establish() {
        reset();
        SCARDCONTEXT context = 0;
        const LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
        if (result == SCARD_S_SUCCESS) {
            context_ = context;
            valid_ = true;
        }
        return result;
    }

    explicit operator bool() const { return valid_; }
    SCARDCONTEXT get() const { return context_; }

    void reset() {
        if (std::exchange(valid_, false)) {
            SCardReleaseContext(context_);
        }
        context_ = 0;
    }

private:
    SCARDCONTEXT context_ = 0;
    bool valid_ = false;
};
