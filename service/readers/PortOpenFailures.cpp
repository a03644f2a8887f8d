/*
 * Turns each run of failed opens of one port into at most one rate-limited error line, and reports
 * the never-opened event at most once per service run.
 */
#include "service/readers/PortOpenFailures.h"

#include <utility>

#include "shared/EventLog.h"
#include "shared/Log.h"

PortOpenFailures::PortOpenFailures(std::string port)
    : port_(std::move(port)), lines_("failed opens of " + port_) {}

void PortOpenFailures::failed(const std::string& why) {
    if (failing_) {
        return;
    }
    failing_ = true;
    if (lines_.take()) {
        Log::error("Cannot open %s: %s; trying again", port_.c_str(), why.c_str());
    }
    if (!everOpened_ && !reported_) {
        reported_ = true;
        EventLog::report(EventLog::Event::readerNotOpened, {port_, why});
    }
}

void PortOpenFailures::opened() {
    failing_ = false;
    everOpened_ = true;
}
