#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "service/status/StatusFacts.h"

// One line of -status: a check that passed (or is only information) or one that failed, with
// why and what to do.
struct StatusLine {
    bool ok = true;
    std::string text;
};

// The lines for what the probe found, in the order service, install folder, provider, service
// pipe, card readers, logs.
std::vector<StatusLine> evaluateStatus(const StatusFacts& facts);

// Prints each line as "ok   <text>" or "FAIL <text>" and returns -status's exit code: 0 when
// every line is ok, 1 otherwise.
int printStatus(const std::vector<StatusLine>& lines, std::FILE* out);
