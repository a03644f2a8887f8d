#pragma once

#include <windows.h>

#include <cstdint>

// The one clock of the bench: the performance counter, readable from any thread of the process,
// so a time stamp taken on the provider's pipe thread compares with one taken on the main thread.
namespace Ticks {

inline std::int64_t now() {
    LARGE_INTEGER value;
    QueryPerformanceCounter(&value);
    return value.QuadPart;
}

inline std::int64_t frequency() {
    static const std::int64_t perSecond = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return value.QuadPart;
    }();
    return perSecond;
}

inline double toMilliseconds(std::int64_t ticks) {
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(frequency());
}

inline std::int64_t fromMilliseconds(double milliseconds) {
    return static_cast<std::int64_t>(milliseconds * static_cast<double>(frequency()) / 1000.0);
}

}  // namespace Ticks
