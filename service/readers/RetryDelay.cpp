/*
 * Doubles the wait, capped at kLongest: 32 s becomes 60 s, not 64.
 */
#include "service/readers/RetryDelay.h"

#include <algorithm>

void RetryDelay::failed() {
    delay_ = std::min(delay_ * 2, kLongest);
}
