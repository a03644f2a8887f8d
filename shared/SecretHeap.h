#pragma once

#include <cstddef>

// While at least one scope lives, in any thread, every heap block the program frees is zeroed
// first. For code that copies a secret into containers whose allocator we cannot choose, such as
// the JSON parser's token buffers and its error texts; containers of our own use WipingAllocator
// instead. A program that creates a scope links SecretHeap.cpp, which replaces the global
// operator new and delete with ones on malloc and free.
class SecretHeapScope {
public:
    SecretHeapScope();
    ~SecretHeapScope();
    SecretHeapScope(const SecretHeapScope&) = delete;
    SecretHeapScope& operator=(const SecretHeapScope&) = delete;
};

// The usable size of a block from malloc: what may be wiped before it is freed.
std::size_t heapBlockSize(void* block);
