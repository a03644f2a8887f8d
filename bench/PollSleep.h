#pragma once

// How long a 10 ms sleep really lasts here: the timer granularity of this machine, against which
// the hops of a tap can be weighed (a polling transport waits up to one such sleep per hop).
struct PollSleep {
    double meanMs = 0;
    double longestMs = 0;
    int samples = 0;
};

PollSleep measurePollSleep(int samples);
