#pragma once

#include <chrono>

// How long the serial reader waits before it opens the port again: a second at first, doubled
// after every attempt that failed (the port could not be opened, or it failed before a line came),
// up to a minute, and a second again once a line was read. A display without its reader, or with
// a flapping one, costs one attempt a minute instead of one a second.
class RetryDelay {
public:
    static constexpr std::chrono::seconds kFirst{1};
    static constexpr std::chrono::seconds kLongest{60};

    // The wait before the next attempt.
    std::chrono::seconds next() const { return delay_; }

    // The attempt that followed the last wait failed: the next wait is twice as long, at most kLongest.
    void failed();
    // A line was read: the next wait is kFirst again.
    void succeeded() { delay_ = kFirst; }

private:
    std::chrono::seconds delay_ = kFirst;
};
