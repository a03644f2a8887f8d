#include "shared/EventLogPlatform.h"

// The native build has no event log; tests see events through EventLog::setSinkForTests.
namespace EventLogPlatform {

void report(EventLog::Event, EventLog::Level, const std::vector<std::string>&) {}

}  // namespace EventLogPlatform
