#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/nfc/SmartCardContext.h"
#include "service/readers/PcscReaderStates.h"
#include "service/readers/ReaderEvents.h"
#include "service/readers/ReceiverInterface.h"
#include "shared/ErrorBudget.h"
#include "shared/MachineSettings.h"
#include "shared/UniqueHandle.h"

// The service's USB card readers: every PC/SC reader the NfcReaders setting lets it use. Its
// thread sleeps in the smart-card API's wait for reader and card changes (readers that arrive
// later included, through the Plug and Play pseudo-reader). A tag that arrives is read once,
// through a shared connection that leaves the card as it is, and the text of its first text record
// takes the card path of every reader; anything else on the reader gets one information line and
// is left alone. Where the smart-card service is absent or stops, it says so once and tries again
// after a growing pause. Each reader has its events, named "USB reader <name>".
class PcscReceiver : public ReceiverInterface {
public:
    explicit PcscReceiver(MachineSettings::NfcReaderChoice choice);

    // False when the thread could not be started (one error line was logged).
    bool started() const { return started_; }

    // Ends the wait (the API's cancel, from this thread) and waits a few seconds for the reader's
    // thread to release the API's context. For the service's stop.
    void stop();

    static constexpr const char* kReaderPrefix = "USB reader ";

private:
    void run();
    // Waits on the readers until the service stops or the API fails; true when a wait returned.
    bool watch();
    // Reads the API's reader list, tells what changed (`changed`: a used reader came or went) and
    // gives the number of readers; false when the list could not be read.
    bool refreshReaders(DWORD& readerCount, bool& changed);
    void readTag(const std::string& name);
    void forgetReaders();
    ReaderEvents& events(const std::string& name);

    MachineSettings::NfcReaderChoice choice_;
    PcscReaderStates states_;
    std::map<std::string, std::wstring> wideNames_;
    std::map<std::string, std::unique_ptr<ReaderEvents>> events_;

    std::mutex contextMutex_;  // between the thread, which establishes and releases, and stop()
    SmartCardContext context_;
    std::atomic<bool> stopping_{false};
    UniqueHandle stopEvent_;
    UniqueHandle finished_;
    bool started_ = false;

    ErrorBudget cardErrors_{"errors of USB reader cards"};
};
