#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "service/nfc/ApduChannel.h"

// The card readers as the card-writing commands use them: wait for a tag, talk to it, wait for it
// to be taken off. The smart-card API on Windows (SmartCardTagWriter), tags in memory in tests.
class TagWriterDevice {
public:
    enum class Wait {
        done,      // a tag lies on a reader (waitForTag) or the reader is empty (waitForRemoval)
        timedOut,
        stopped,   // stop() was called
        failed,    // the readers cannot be watched; problem() says why
    };

    virtual ~TagWriterDevice() = default;

    // Returns done at once for a tag that already lies on a reader and was not written yet.
    virtual Wait waitForTag(std::chrono::milliseconds timeout) = 0;
    // Connects to the tag waitForTag found and holds it for this program alone until release():
    // the channel to talk to it and its answer to reset. Null when it went away meanwhile.
    virtual ApduChannel* connect(std::vector<std::uint8_t>& atr) = 0;
    virtual void release() = 0;
    // Waits until the reader of the last tag is empty.
    virtual Wait waitForRemoval(std::chrono::milliseconds timeout) = 0;
    // Ends a wait under way, and every later one, with `stopped`. Callable from another thread.
    virtual void stop() = 0;
    // Why the last wait or connect failed, for one line; never a card's content.
    virtual std::string problem() const = 0;
};
