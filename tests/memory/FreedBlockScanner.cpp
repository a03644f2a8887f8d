#include "tests/memory/FreedBlockScanner.h"

#include <atomic>
#include <cstring>

// From the sanitizer runtime's allocator interface, whose header g++ does not ship.
extern "C" {
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                              void (*freeHook)(const volatile void*));
}

namespace {

std::atomic<const char*> needleData{nullptr};
std::atomic<std::size_t> needleSize{0};
std::atomic<std::size_t> hits{0};
std::atomic<std::size_t> largest{0};

// Called by the sanitizer runtime for every block, before it is freed and after whatever the
// program did to it on the way (the wiping allocator, the secret heap's wipe).
void inspect(const volatile void* freed) {
    const char* const needle = needleData.load();
    const std::size_t length = needleSize.load();
    if (freed == nullptr || needle == nullptr || length == 0) {
        return;
    }
    // The size asked for: reading past it would read the block's red zone.
    const std::size_t size = __sanitizer_get_allocated_size(freed);
    if (size >= length && memmem(const_cast<const void*>(freed), size, needle, length) != nullptr) {
        ++hits;
        std::size_t seen = largest.load();
        while (size > seen && !largest.compare_exchange_weak(seen, size)) {
        }
    }
}

// The runtime takes a pair of hooks or none.
void ignoreAllocation(const volatile void*, std::size_t) {}

const bool installed = __sanitizer_install_malloc_and_free_hooks(ignoreAllocation, inspect) != 0;

}  // namespace

namespace FreedBlockScanner {

bool ready() {
    return installed;
}

void plant(std::string_view needle) {
    hits = 0;
    largest = 0;
    needleSize = needle.size();
    needleData = needle.data();
}

std::size_t harvest() {
    needleData = nullptr;
    needleSize = 0;
    return hits.load();
}

std::size_t largestHit() {
    return largest.load();
}

}  // namespace FreedBlockScanner
