#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "service/CredentialStore.h"
#include "service/ServiceSettings.h"
#include "service/cards/CardKeyExposure.h"
#include "service/readers/AndroidReceiver.h"
#include "service/readers/PortOpenFailures.h"
#include "service/readers/ReaderEvents.h"
#include "shared/EventLog.h"
#include "shared/MachineSettings.h"

// Makes the service's events through the real ReportEventW path, for event_log_test.py to read on
// Wine's eventlog debug channel: every id once, through the code that reports it where that code
// runs without a machine's readers.
//
//   event_log_probe        every event
//   event_log_probe tap    the service's start with this machine's settings, then one card on
//                          the serial reader
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "tap") == 0) {
        const MachineSettings::Settings settings = MachineSettings::readMachine();
        ServiceSettings::apply(settings);
        AndroidReceiver serial(settings.serialPort.value);
        serial.onData(DataBuffer(std::string(R"({"u":"CORP/cleo","p":"Planted-Secret-3"})"
                                             "\n")));
        std::printf("tapped\n");
        return CredentialStore::holdsCredentials() ? 0 : 1;
    }
    EventLog::report(EventLog::Event::serviceStarted, {"9.8.7"});
    ReaderEvents serial("COM4");
    serial.onState(true);
    serial.onState(false);
    serial.onState(true);
    PortOpenFailures missing("COM9");
    missing.failed("the port does not exist on this machine");
    // An accepted card is reported only at the level that asks for it: ann's card is not.
    CredentialStore::setCredentialData(DataBuffer(std::string(R"({"u":"CORP/ann","p":"Planted-Secret-1"})")), "COM4");
    EventLog::reportAcceptedCards(true);
    CredentialStore::setCredentialData(DataBuffer(std::string(R"({"u":"CORP/bea","p":"Planted-Secret-2"})")), "COM4");
    CredentialStore::setCredentialData(DataBuffer(std::string("{\"u\":")), "display application pipe");
    EventLog::report(EventLog::Event::tileLogonFailed, {"CORP\\bea", "0xC000006D", "wrong user name or password"});
    EventLog::report(EventLog::Event::pipeNameTaken, {"\\\\.\\pipe\\VelmoraCredentialService"});
    EventLog::report(EventLog::Event::logFolderRefused, {"C:\\ProgramData\\Velmora is a link"});
    CardKeyExposure cardKey;
    cardKey.check("O:BAD:(A;;KA;;;BA)(A;;KR;;;BU)", [] { return 0L; });
    MachineSettings::Settings invalid;
    invalid.serialPort.source = MachineSettings::Source::policy;
    invalid.serialPort.invalid = true;
    ServiceSettings::apply(invalid);
    EventLog::report(EventLog::Event::serviceStopped);
    std::printf("reported\n");
    return 0;
}
