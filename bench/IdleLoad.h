#pragma once

#include <string>

#include "bench/ProcessCpu.h"

// Processor use over one idle stretch, in percent of one core (kernel plus user time over wall
// time): of the service, of this process (the provider's side) and of Wine's server.
struct IdleLoad {
    double servicePercent = 0;
    double selfPercent = 0;
    double wineserverPercent = -1;  // below zero when not measured
    double seconds = 0;
};

// Sleeps `seconds` and measures. `wineserver` is the Linux process id of the prefix's Wine server,
// or 0 to leave it out. False (with why) when the processor time cannot be read.
bool measureIdleLoad(const ProcessCpu& service, const ProcessCpu& self, unsigned long wineserver, int seconds,
                     IdleLoad& load, std::string& problem);
