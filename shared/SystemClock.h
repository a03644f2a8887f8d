#pragma once

#include <cstdint>
#include <functional>

// Wall-clock time in 100-ns units since 1970-01-01 UTC, the unit of every credential time stamp.
// Tests replace the source so that the ten-second rules run without waiting ten seconds.
namespace SystemClock {

inline constexpr std::int64_t kTicksPerSecond = 10'000'000;

std::int64_t now();

// Installs `source` as the clock for the lifetime of the returned object; the real clock is
// back when it is destroyed. Only for tests; not for use while other threads read the clock.
class ScopedOverride {
public:
    explicit ScopedOverride(std::function<std::int64_t()> source);
    ~ScopedOverride();
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;
};

}  // namespace SystemClock
