/*
 * Folds one timed call into the entry for its name. A linear search finds that entry, and a new
 * name is appended, which keeps first-call order. Count, longest and total then grow in
 * milliseconds.
 */
#include "bench/CallTimer.h"

#include <algorithm>

void CallTimer::record(const char* name, std::int64_t ticks) {
    auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& held) { return held.name == name; });
    if (entry == entries_.end()) {
        entries_.push_back(Entry{name});
        entry = entries_.end() - 1;
    }
    const double milliseconds = Ticks::toMilliseconds(ticks);
    ++entry->count;
    entry->longestMilliseconds = std::max(entry->longestMilliseconds, milliseconds);
    entry->totalMilliseconds += milliseconds;
}
