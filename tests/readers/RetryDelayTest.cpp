/*
 * Checks that next() gives a wait in seconds, that failed() doubles it, and that succeeded() sets
 * it back to one.
 */
#include "service/readers/RetryDelay.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(RetryDelay, DoublesFromOneSecondToAMinuteWhileAttemptsFailAndStartsOverAfterALine) {
    RetryDelay delay;
    std::vector<long long> waits;
    for (int attempt = 0; attempt < 9; ++attempt) {
        waits.push_back(delay.next().count());
        delay.failed();
    }
    // Doubling 32 would give 64, past the cap, so the seventh and later waits stay at 60.
    EXPECT_EQ(waits, (std::vector<long long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
    delay.succeeded();
    EXPECT_EQ(delay.next().count(), 1);
    delay.failed();
    EXPECT_EQ(delay.next().count(), 2);
}

}  // namespace
