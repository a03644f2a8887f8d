#pragma once

#include <string>

#include "bench/ProcessCpu.h"

// Processor use over one idle stretch, in percent of one core (kernel plus user time over wall
// time): of the service, of this process (the provider's side) and of Wine's server.
struct IdleLoad {
    double servicePercent = 0;
    double selfPercent = 0;
    double wineserverPercent = -1;  // below zero when not measured
    // Voluntary context switches per second, summed over the threads: how often each process
    // wakes up. Below zero when not measured.
    double serviceWakeups = -1;
    double wineserverWakeups = -1;
    double seconds = 0;
};

// The Linux process ids behind the Windows processes, under Wine; 0 when not known.
struct LinuxProcesses {
    unsigned long service = 0;
    unsigned long wineserver = 0;
};

// Sleeps `seconds` and measures. The Linux figures (Wine's server, wake-ups) are left out for a
// process whose id is 0. False (with why) when the processor time cannot be read.
bool measureIdleLoad(const ProcessCpu& service, const ProcessCpu& self, const LinuxProcesses& linuxIds, int seconds,
                     IdleLoad& load, std::string& problem);
