#pragma once

#include <string>
#include <vector>

#include "shared/EventLog.h"

// The platform's part of EventLog: ReportEventW on Windows, nothing natively.
namespace EventLogPlatform {

void report(EventLog::Event event, EventLog::Level level, const std::vector<std::string>& strings);

}  // namespace EventLogPlatform
