#pragma once

#include <cstdio>
#include <vector>

#include "bench/CallTimer.h"
#include "bench/IdleLoad.h"
#include "bench/PollSleep.h"
#include "bench/ServicePipeListener.h"
#include "bench/Taps.h"
#include "bench/UsbTaps.h"

// Writes the figures of a run, each beside its target and whether the target is met.
class Report {
public:
    explicit Report(std::FILE* out) : out_(out) {}

    // `timeoutMs` is how long a tap was waited for.
    void latency(const std::vector<Tap>& taps, unsigned long timeoutMs);
    // Taps made while `listener` read the service pipe: their time split at the service pipe.
    void split(const std::vector<Tap>& taps, const ServicePipeListener& listener, const PollSleep& sleep);
    // Tags put on a virtual USB reader, beside the control-pipe taps `pipeTaps`; with `listener`
    // (reading the service pipe during those taps), where their time goes.
    void usb(const std::vector<UsbTap>& taps, const std::vector<Tap>& pipeTaps, const ServicePipeListener* listener,
             unsigned long timeoutMs);
    void idle(const IdleLoad& withoutProvider, const IdleLoad& withProvider);
    void calls(const CallTimer& timer, double loadMilliseconds);

private:
    void line(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
    void spread(const char* name, const std::vector<double>& samples);

    std::FILE* out_;
};
