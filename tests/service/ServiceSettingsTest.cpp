// What the service says at its start about each setting: a value from the deciding level, or a
// value that is not valid there, which an admin of many machines must find in the event log too.
#include "service/ServiceSettings.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "shared/EventLog.h"
#include "tests/support/RecordedEvent.h"
#include "tests/support/TextCount.h"

namespace {

using Event = RecordedEvent;

// Each case feeds ServiceSettings::apply a Settings value and checks both its console lines and
// the events it reports. Every value marked not valid must give one [E] line and one
// settingInvalid warning naming the setting, its source and the value used instead.
TEST(ServiceSettings, AnInvalidValueIsAnErrorLineAndAWarningEvent) {
    using MachineSettings::Source;
    // Each string in lines must appear exactly once in the captured output, and events must match
    // what was reported, in order.
    const struct {
        const char* name;
        MachineSettings::Settings settings;
        std::vector<const char*> lines;
        std::vector<Event> events;
    } cases[] = {
        {"every value valid",
         [] {
             // Fields left alone keep their defaults, which apply reports with "(default)", as the
             // EventLogLevel line of this case shows.
             MachineSettings::Settings s;
             s.serialPort = {3, Source::policy, false};
             s.nfcReaders = {{MachineSettings::NfcReaderChoice::Kind::containing, "PICC"}, Source::local, false};
             return s;
         }(),
         {"[I] SerialPort: COM3 (Group Policy)\n", "[I] EventLogLevel: errors (default)\n",
          "[I] NfcReaders: names containing \"PICC\" (local setting)\n"},
         {}},
        {"SerialPort not valid in Group Policy",
         [] {
             MachineSettings::Settings s;
             // The third member marks the value as not valid at its source; COM1 is then the value
             // apply reports as in use.
             s.serialPort = {1, Source::policy, true};
             return s;
         }(),
         {"[E] SerialPort from Group Policy is not valid: using COM1\n"},
         {{EventLog::Event::settingInvalid, {"SerialPort", "Group Policy", "COM1"}}}},
        {"three not valid in the local setting",
         [] {
             MachineSettings::Settings s;
             s.serialPort = {1, Source::local, true};
             s.eventLogLevel = {MachineSettings::EventLogLevel::errors, Source::local, true};
             // An empty reader choice marked not valid is reported with "all" as the value in use.
             s.nfcReaders = {{}, Source::local, true};
             return s;
         }(),
         {"[E] SerialPort from local setting is not valid: using COM1\n",
          "[E] EventLogLevel from local setting is not valid: using errors\n",
          "[E] NfcReaders from local setting is not valid: using all\n"},
         {{EventLog::Event::settingInvalid, {"SerialPort", "local setting", "COM1"}},
          {EventLog::Event::settingInvalid, {"EventLogLevel", "local setting", "errors"}},
          {EventLog::Event::settingInvalid, {"NfcReaders", "local setting", "all"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> events;
        // The sink captures the loop's local vector by reference, so it is reset right after
        // apply, before that vector goes out of scope. Every event must come at warning level.
        EventLog::setSinkForTests([&](EventLog::Event id, EventLog::Level level, const std::vector<std::string>& s) {
            EXPECT_EQ(level, EventLog::Level::warning);
            events.push_back({id, s});
        });
        testing::internal::CaptureStdout();
        ServiceSettings::apply(c.settings);
        const std::string log = testing::internal::GetCapturedStdout();
        EventLog::setSinkForTests({});

        for (const char* line : c.lines) {
            EXPECT_EQ(countOf(log, line), 1u) << line << log;
        }
        // Counting the [E] prefixes makes sure no error line appears without its event, and no
        // event appears without its line.
        EXPECT_EQ(countOf(log, "[E] "), c.events.size()) << log;
        EXPECT_EQ(events, c.events);
    }
}

}  // namespace
