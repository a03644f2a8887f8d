#pragma once

#include <cstdint>
#include <span>

#include "shared/WipingAllocator.h"

// A card's answer to one command: its data and the two status bytes (0x9000 for success). The data
// may be a tag's NDEF message, so it lives in wiping memory.
struct ApduResponse {
    SecureBytes data;
    std::uint16_t status = 0;

    bool succeeded() const { return status == 0x9000; }
};

// One connected card, as the tag readers and writers talk to it: a command goes out, an answer
// comes back. The Windows channel sends through the smart-card API; tests use tags in memory.
class ApduChannel {
public:
    virtual ~ApduChannel() = default;

    // Sends `command` and fills `response`. False when no answer came (the card was taken away,
    // the reader is gone); a card that answers with an error status is still true.
    virtual bool transmit(std::span<const std::uint8_t> command, ApduResponse& response) = 0;
};
