/*
 * Each function gets its own copy of the samples to sort, so the caller's order is kept; an empty
 * set gives 0.
 */
#include "bench/Statistics.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Statistics {

double median(std::vector<double> samples) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    // With 4 samples, middle is 2 and the result is the mean of samples[1] and samples[2].
    return samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

double percentile(std::vector<double> samples, double percent) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    const double rank = std::ceil(percent / 100.0 * static_cast<double>(samples.size()));
    // For 99 percent of 200 samples the rank is 198 and the index 197; 0 percent gives rank 0,
    // mapped to the smallest sample, and a percent over 100 is held to the largest by the min
    // below.
    const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
    return samples[std::min(index, samples.size() - 1)];
}

double mean(const std::vector<double>& samples) {
    if (samples.empty()) {
        return 0;
    }
    return std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
}

}  // namespace Statistics
