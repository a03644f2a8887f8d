#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/Ticks.h"

// Times every call the bench makes into the provider on its LogonUI thread and keeps, per call
// name, how often it ran and how long it took at most and in total.
class CallTimer {
public:
    struct Entry {
        std::string name;
        long count = 0;
        double longestMilliseconds = 0;
        double totalMilliseconds = 0;
    };

    // Runs `call` and records its duration under `name`; gives what `call` gave.
    template <typename Call>
    auto time(const char* name, Call&& call) {
        const std::int64_t start = Ticks::now();
        auto result = call();
        record(name, Ticks::now() - start);
        return result;
    }

    // In the order of each name's first call.
    const std::vector<Entry>& entries() const { return entries_; }

private:
    void record(const char* name, std::int64_t ticks);

    std::vector<Entry> entries_;
};
