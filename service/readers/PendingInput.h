#pragma once

#include <chrono>
#include <cstddef>

#include "shared/DataBuffer.h"
#include "shared/WipingAllocator.h"

// An unfinished piece of a reader's stream (a serial line without its line feed, a control frame
// without all of its body) and when a byte last joined it. A piece that no byte has joined for
// kStaleAfter, or that a new port or pipe session inherits, can only be noise or the remains of a
// cut-off card: glued to the next card it would make that card fail, so it is dropped instead.
// Not thread-safe: a reader's stream is read on one thread.
class PendingInput {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kStaleAfter{2};

    // `what` names the piece in the drop line, for example "line" or "frame".
    explicit PendingInput(const char* what) : what_(what) {}

    // Appends `data`, arriving at `now`. What was pending first is dropped, with one line, when no
    // byte joined it for kStaleAfter or longer.
    void append(const DataBuffer& data, Clock::time_point now);

    // Drops what is pending, with one line that gives its length and `why`; nothing is logged when
    // nothing is pending.
    void drop(const char* why);

    // Removes the first `count` bytes; nothing of them stays in the buffer's storage.
    void consume(std::size_t count);

    // The pending bytes. Card text in clear, so they live in wiping storage.
    const SecureBytes& bytes() const { return bytes_; }

private:
    const char* what_;
    SecureBytes bytes_;
    Clock::time_point lastAdded_{};
};
