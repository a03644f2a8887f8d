#pragma once

#include <string>

#include "shared/ErrorBudget.h"

// The serial port's failed opens. A port that the setting names but the machine lacks (or another
// program holds) is retried for ever; the first failure of each run of failures is one error line,
// at the budget's rate for a port that flaps, and while the port has never been open since the
// service started it is also a warning event (1103), since the reader then never worked. A loss
// after the port was open already has its own event (1101).
class PortOpenFailures {
public:
    // `port` names the port in the line and the event, as the port's other lines and events do.
    explicit PortOpenFailures(std::string port);

    // An open failed for the reason `why` (no card text or key: the system's words for the failure).
    void failed(const std::string& why);

    // The port was opened: the next failure begins a new run.
    void opened();

private:
    std::string port_;
    ErrorBudget lines_;
    bool failing_ = false;
    bool everOpened_ = false;
    bool reported_ = false;
};
