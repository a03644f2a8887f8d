#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Non-owning view of bytes handed to every data callback. Valid only for the duration of the
// call that receives it; a receiver copies what it keeps.
struct DataBuffer {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;

    DataBuffer() = default;
    DataBuffer(const std::uint8_t* bytes, std::uint32_t count) : data(bytes), size(count) {}
    explicit DataBuffer(const std::string& text)
        : data(reinterpret_cast<const std::uint8_t*>(text.data())), size(static_cast<std::uint32_t>(text.size())) {}
    explicit DataBuffer(const std::vector<std::uint8_t>& bytes)
        : data(bytes.data()), size(static_cast<std::uint32_t>(bytes.size())) {}

    std::string toString() const { return size == 0 ? std::string() : std::string(data, data + size); }
    std::vector<std::uint8_t> toVector() const {
        return size == 0 ? std::vector<std::uint8_t>() : std::vector<std::uint8_t>(data, data + size);
    }
};
