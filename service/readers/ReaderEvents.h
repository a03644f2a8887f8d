#pragma once

#include <string>

// The event-log side of one card reader's sessions: the first open is "opened", a close "lost",
// an open after a loss "back". A port that keeps flapping reports its first 16 losses and their
// returns, then only the log lines and counts of its own reader tell.
class ReaderEvents {
public:
    explicit ReaderEvents(std::string reader) : reader_(std::move(reader)) {}

    // Called once per session change, on the reader's own thread.
    void onState(bool open);

    static constexpr int kReportedLosses = 16;

private:
    std::string reader_;
    bool opened_ = false;
    bool open_ = false;
    int losses_ = 0;
};
