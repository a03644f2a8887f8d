#pragma once

#include <windows.h>
#include <winscard.h>

#include <utility>

// Owns a block the smart-card API allocated for a call given SCARD_AUTOALLOCATE, and frees it
// with SCardFreeMemory under the context that allocated it. The context must outlive the owner.
template <class T>
class SmartCardMemory {
public:
    explicit SmartCardMemory(SCARDCONTEXT context) : context_(context) {}
    ~SmartCardMemory() { reset(); }

    SmartCardMemory(const SmartCardMemory&) = delete;
    SmartCardMemory& operator=(const SmartCardMemory&) = delete;

    // Frees any block held and gives the place the call stores the new block's address in. The
    // call takes it as its buffer parameter, cast: (LPWSTR)memory.receive() for an LPWSTR buffer.
    T** receive() {
        reset();
        return &memory_;
    }
    T* get() const { return memory_; }

    void reset() {
        if (T* const memory = std::exchange(memory_, nullptr)) {
            SCardFreeMemory(context_, memory);
        }
    }

private:
    SCARDCONTEXT context_;
    T* memory_ = nullptr;
};
