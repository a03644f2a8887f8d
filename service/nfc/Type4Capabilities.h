#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The capability container file (E103) of an NFC Forum Type 4 tag: how much one READ BINARY may
// return (MLe) and one UPDATE BINARY may carry (MLc), and the NDEF file's id, largest size
// (its two length bytes included) and access conditions.
struct Type4Capabilities {
    std::size_t maxRead = 0;
    std::size_t maxUpdate = 0;
    std::uint16_t ndefFile = 0;
    std::size_t maxNdefSize = 0;
    bool readable = false;
    bool writable = false;

    // The container's first 15 bytes: its length, mapping version 1.x to 3.x, MLe, MLc and the
    // NDEF file control block. False for anything outside the ranges the format allows, so a
    // size read from it can be trusted to bound the reads that follow.
    static bool parse(std::span<const std::uint8_t> file, Type4Capabilities& capabilities);

    static constexpr std::size_t kFileSize = 15;
};
