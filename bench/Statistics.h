#pragma once

#include <vector>

// Order statistics of a set of samples. Each gives 0 for an empty set.
namespace Statistics {

// The middle sample, or the mean of the two middle ones for an even count.
double median(std::vector<double> samples);

// The nearest-rank percentile: the smallest sample that at least `percent` percent of the
// samples do not exceed (the 198th of 200 for 99).
double percentile(std::vector<double> samples, double percent);

double mean(const std::vector<double>& samples);

}  // namespace Statistics
