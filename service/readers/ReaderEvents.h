#pragma once

#include <string>

#include "service/readers/ReaderPresence.h"

// The event-log side of one card reader's sessions: the first open is "opened", a close "lost",
// an open after a loss "back". A port that keeps flapping reports its first 16 losses and their
// returns, then only the log lines and counts of its own reader tell. Every change also goes to
// `presence`, which tells the providers whether any reader is open; a reader that goes away for
// good reports its close first.
class ReaderEvents {
public:
    explicit ReaderEvents(std::string reader, ReaderPresence& presence = ReaderPresence::instance())
        : reader_(std::move(reader)), presence_(presence) {}

    // Called once per session change, on the reader's own thread.
    void onState(bool open);

    static constexpr int kReportedLosses = 16;

private:
    std::string reader_;
    ReaderPresence& presence_;
    bool opened_ = false;
    bool open_ = false;
    int losses_ = 0;
};
