/*
 * Keeps the names of the open readers in one set under lock_, and calls the listener only when the
 * set turns empty or non-empty.
 */
#include "service/readers/ReaderPresence.h"

#include "service/ProviderNotices.h"
#include "shared/Log.h"

void ReaderPresence::report(const std::string& reader, bool open) {
    std::lock_guard guard(lock_);
    const bool before = !open_.empty();
    if (open) {
        // A set, so a second open of the same name, or the close of a name not in it, leaves the
        // whole unchanged.
        open_.insert(reader);
    } else {
        open_.erase(reader);
    }
    const bool after = !open_.empty();
    if (after == before) {
        return;
    }
    Log::info("Card readers: %s", after ? "at least one open" : "none open");
    if (listener_) {
        listener_(after);
    }
}

void ReaderPresence::tell() {
    std::lock_guard guard(lock_);
    if (listener_) {
        listener_(!open_.empty());
    }
}

bool ReaderPresence::anyOpen() const {
    std::lock_guard guard(lock_);
    return !open_.empty();
}

ReaderPresence& ReaderPresence::instance() {
    // Never destroyed: reader and pipe threads report into it until the process ends.
    static auto* presence =
        new ReaderPresence([](bool anyOpen) { ProviderNotices::sendReaderState(anyOpen); });
    return *presence;
}

// Only MessagePipeConnected triggers a resend; other messages are ignored.
void ReaderPresence::onPipeMessage(const PipeMessage* message) {
    if (message->id == messageId("MessagePipeConnected")) {
        instance().tell();
    }
}
