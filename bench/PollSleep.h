#pragma once

// How long the 10 ms sleep at the start of every poll pass of the pipes really lasts here: each
// hop of a tap waits up to one such sleep, and a frame read in pieces waits one per piece.
struct PollSleep {
    double meanMs = 0;
    double longestMs = 0;
    int samples = 0;
};

PollSleep measurePollSleep(int samples);
