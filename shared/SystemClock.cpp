/*
 * Returns wall-clock ticks from the system clock, or from a source a ScopedOverride installed. The
 * destructor clears the flag before it deletes that source, so now() stops calling the source
 * before it is freed.
 */
#include "shared/SystemClock.h"

#include <atomic>
#include <chrono>

namespace SystemClock {
namespace {

using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

std::function<std::int64_t()>* overrideSource = nullptr;
std::atomic<bool> overridden{false};

}  // namespace

std::int64_t now() {
    if (overridden.load()) {
        return (*overrideSource)();
    }
    // system_clock counts from 1970 UTC, so casting its epoch offset to 100-ns ticks gives the
    // header's unit.
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

ScopedOverride::ScopedOverride(std::function<std::int64_t()> source) {
    overrideSource = new std::function<std::int64_t()>(std::move(source));
    overridden.store(true);
}

ScopedOverride::~ScopedOverride() {
    overridden.store(false);
    delete overrideSource;
    overrideSource = nullptr;
}

}  // namespace SystemClock
