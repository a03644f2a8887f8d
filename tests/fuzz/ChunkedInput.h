#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "shared/DataBuffer.h"

// A fuzz input taken as a byte stream plus the sizes of the reads that deliver it, as a pipe or a
// serial port would. The first byte says how many of the following bytes are read sizes; a size
// byte s stands for a read of s + 1 bytes (the transports never deliver an empty read). The sizes
// are used in turn, round and round; with none, the whole stream arrives in one read.
class ChunkedInput {
public:
    ChunkedInput(const std::uint8_t* data, std::size_t size) {
        if (size == 0) {
            return;
        }
        const std::size_t count = std::min<std::size_t>(data[0], size - 1);
        sizes_.assign(data + 1, data + 1 + count);
        stream_.assign(data + 1 + count, data + size);
    }

    const std::vector<std::uint8_t>& stream() const { return stream_; }

    // Calls `feed` with every read in order. Each read lies in an allocation of its own exact size,
    // so a receiver that reads past the end of a read is caught by AddressSanitizer.
    template <typename Feed>
    void forEachRead(Feed&& feed) const {
        std::size_t offset = 0;
        for (std::size_t turn = 0; offset < stream_.size(); ++turn) {
            const std::size_t rest = stream_.size() - offset;
            const std::size_t length =
                sizes_.empty() ? rest : std::min<std::size_t>(sizes_[turn % sizes_.size()] + 1U, rest);
            const std::vector<std::uint8_t> read(stream_.begin() + static_cast<std::ptrdiff_t>(offset),
                                                 stream_.begin() + static_cast<std::ptrdiff_t>(offset + length));
            feed(DataBuffer(read));
            offset += length;
        }
    }

    // The whole stream in one read.
    template <typename Feed>
    void asOneRead(Feed&& feed) const {
        if (!stream_.empty()) {
            feed(DataBuffer(stream_));
        }
    }

private:
    std::vector<std::uint8_t> sizes_;
    std::vector<std::uint8_t> stream_;
};
