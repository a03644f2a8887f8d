#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "shared/PipeMessage.h"

// Whether at least one card reader of this machine is open, gathered from the sessions every
// reader reports through its ReaderEvents, by the reader's name: a reader added later counts
// without more code here. A reader that never opened (a port that is missing, a display
// application that never connects) counts as closed, one that is off never reports at all.
//
// The listener hears every change of the whole (none open, or some) and, through tell(), the
// state now; always with the lock held, so that what it sends is never overtaken by an older
// state sent from another thread. It must not call back into this object. Lock order: the
// caller's callback lists, this lock, the service pipe.
class ReaderPresence {
public:
    using Listener = std::function<void(bool anyOpen)>;

    explicit ReaderPresence(Listener listener) : listener_(std::move(listener)) {}

    // A reader's session opened or closed; a repeated state changes nothing. A change of the whole
    // is logged ("Card readers: none open", "Card readers: at least one open").
    void report(const std::string& reader, bool open);

    // Calls the listener with the state now.
    void tell();

    bool anyOpen() const;

    // The service's own: its listener sends the state to the providers (ProviderNotices).
    static ReaderPresence& instance();

    // Channel handler: a provider that connects gets the state of the service's readers at once.
    // The channel sends to every provider at the console, so those connected before hear the
    // same state again: a state is no news unless it differs from the last.
    static void onPipeMessage(const PipeMessage* message);

private:
    mutable std::mutex lock_;
    std::set<std::string> open_;
    Listener listener_;
};
