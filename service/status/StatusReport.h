#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "service/status/StatusFacts.h"

// One line of -status: a check that passed (or is only information) or one that failed, with
// why and what to do. A warning passes too, but names something that does not work while another
// part covers for it.
struct StatusLine {
    bool ok = true;
    std::string text;
    bool warning = false;
};

// The lines for what the probe found, in the order service, provider, service pipe, card
// readers, logs.
std::vector<StatusLine> evaluateStatus(const StatusFacts& facts);

// Prints each line as "ok   <text>", "WARN <text>" or "FAIL <text>" and returns -status's exit
// code: 0 when no line failed, 1 otherwise.
int printStatus(const std::vector<StatusLine>& lines, std::FILE* out);
