#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

// Overwrites memory that held a secret with zeros. The writes go through a volatile pointer so the
// compiler cannot drop them as dead stores before the memory is freed.
inline void secureWipe(void* data, std::size_t size) {
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
    for (std::size_t index = 0; index < size; ++index) {
        bytes[index] = 0;
    }
}

// Removes the first `count` elements of a contiguous byte container (vector or string of any
// allocator) and leaves no copy of them in its storage: they are wiped, rotated behind the rest
// and cut off, so the capacity beyond the end holds only zeros.
template <class Bytes>
void secureEraseFront(Bytes& bytes, std::size_t count) {
    count = std::min(count, static_cast<std::size_t>(bytes.size()));
    secureWipe(bytes.data(), count);
    std::rotate(bytes.begin(), std::next(bytes.begin(), static_cast<std::ptrdiff_t>(count)), bytes.end());
    bytes.resize(bytes.size() - count);
}
