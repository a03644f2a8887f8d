#pragma once

#include <cstdio>
#include <optional>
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

// The serial port the service reads: while it runs, the one its process logged at its start
// (SerialPort is read only then); otherwise the one the setting names now, which the next start
// opens. Empty when the serial reader is off.
std::optional<int> serialPortInUse(const StatusFacts& facts);

// The lines for what the probe found, in the order service, install folder, provider, service
// pipe, card readers, logs.
std::vector<StatusLine> evaluateStatus(const StatusFacts& facts);

// Prints each line as "ok   <text>", "WARN <text>" or "FAIL <text>" and returns -status's exit
// code: 0 when no line failed, 1 otherwise.
int printStatus(const std::vector<StatusLine>& lines, std::FILE* out);
