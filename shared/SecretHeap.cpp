#include "shared/SecretHeap.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "shared/SecureWipe.h"

namespace {

// A count, not a thread-local flag: thread-local storage may itself allocate, and operator
// delete also runs while a thread's storage is torn down. Wiping other threads' blocks while a
// scope lives costs little; a parse takes microseconds.
std::atomic<int> liveScopes{0};

void* allocate(std::size_t size) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateOrThrow(std::size_t size) {
    void* block = allocate(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void release(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    if (liveScopes.load(std::memory_order_acquire) > 0) {
        secureWipe(block, heapBlockSize(block));
    }
    std::free(block);
}

}  // namespace

SecretHeapScope::SecretHeapScope() {
    liveScopes.fetch_add(1, std::memory_order_acq_rel);
}

SecretHeapScope::~SecretHeapScope() {
    liveScopes.fetch_sub(1, std::memory_order_acq_rel);
}

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
