/*
 * Times `samples` sleeps of 10 ms each with the bench's tick clock and gives their mean and their
 * longest in milliseconds, along with the sample count.
 */
#include "bench/PollSleep.h"

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "bench/Statistics.h"
#include "bench/Ticks.h"

PollSleep measurePollSleep(int samples) {
    std::vector<double> lengths;
    for (int index = 0; index < samples; ++index) {
        const std::int64_t start = Ticks::now();
        // What a polling loop sleeps between its passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lengths.push_back(Ticks::toMilliseconds(Ticks::now() - start));
    }
    return PollSleep{Statistics::mean(lengths), Statistics::percentile(lengths, 100), samples};
}
