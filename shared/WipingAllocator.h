#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/SecureWipe.h"

// An allocator that zeroes every block before it returns it to the heap. Containers that carry
// card text, credential JSON or passwords use it, so a block they give up when they grow, shrink
// or die never leaves a secret in freed memory, whichever code path dropped it.
template <class T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }
    void deallocate(T* block, std::size_t count) noexcept {
        secureWipe(block, count * sizeof(T));
        std::allocator<T>{}.deallocate(block, count);
    }

    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

// Bytes that may hold a secret.
using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// Text that may hold a secret. Its characters always live in a block of the wiping allocator:
// the library's small-string buffer inside the object would keep a short password where no
// allocator sees it, so every constructor reserves past that buffer's size.
class SecureString : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
    using Base = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

public:
    static constexpr std::size_t kMinimumCapacity = 32;

    SecureString() { reserve(kMinimumCapacity); }
    SecureString(const char* text, std::size_t size) {
        reserve(std::max(size, kMinimumCapacity));
        append(text, size);
    }
    explicit SecureString(std::string_view text) : SecureString(text.data(), text.size()) {}
    SecureString(const SecureString& other) : SecureString(other.data(), other.size()) {}
    // A moved-from string is empty and holds no block; the moved block keeps its characters.
    SecureString(SecureString&& other) noexcept : Base(std::move(other)) {}
    ~SecureString() { secureWipe(data(), size()); }

    SecureString& operator=(const SecureString& other) {
        if (this != &other) {
            assign(other.data(), other.size());
        }
        return *this;
    }
    SecureString& operator=(SecureString&& other) noexcept {
        Base::operator=(std::move(other));
        return *this;
    }

    std::string_view view() const { return std::string_view(data(), size()); }
};
