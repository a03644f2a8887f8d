#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "shared/EventLog.h"

// An event as a test sink (EventLog::setSinkForTests) receives it, comparable in EXPECT_EQ and
// printed by id and strings when a comparison fails.
struct RecordedEvent {
    EventLog::Event id;
    std::vector<std::string> strings;
    bool operator==(const RecordedEvent&) const = default;
};

inline void PrintTo(const RecordedEvent& event, std::ostream* out) {
    *out << static_cast<int>(event.id);
    for (const std::string& text : event.strings) {
        *out << " | " << text;
    }
}
