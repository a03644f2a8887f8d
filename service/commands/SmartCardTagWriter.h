#pragma once

#include <windows.h>
#include <winscard.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "service/commands/TagWriterDevice.h"
#include "service/nfc/SmartCardChannel.h"
#include "service/nfc/SmartCardConnection.h"
#include "service/nfc/SmartCardContext.h"

// The card-writing commands' readers: every PC/SC reader the machine has when the first wait
// begins, watched with SCardGetStatusChange (no polling of ours). A tag is connected shared and
// held in a transaction only while it is written and read back, never across a wait.
class SmartCardTagWriter : public TagWriterDevice {
public:
    SmartCardTagWriter() = default;
    ~SmartCardTagWriter() override;

    Wait waitForTag(std::chrono::milliseconds timeout) override;
    ApduChannel* connect(std::vector<std::uint8_t>& atr) override;
    void release() override;
    Wait waitForRemoval(std::chrono::milliseconds timeout) override;
    void stop() override;
    std::string problem() const override { return problem_; }

private:
    bool open();
    // Waits until `done` holds for the reader states; ends early on stop() or a failure.
    template <class Done>
    Wait watch(std::chrono::milliseconds timeout, Done done);

    SmartCardContext context_;
    std::vector<std::wstring> readers_;
    std::vector<SCARD_READERSTATEW> states_;
    std::size_t tagReader_ = 0;
    SmartCardConnection connection_;
    std::unique_ptr<SmartCardChannel> channel_;
    bool inTransaction_ = false;
    std::atomic<bool> stopped_{false};
    // The context stop() cancels: a plain value, since stop() runs on the console's thread.
    std::atomic<SCARDCONTEXT> waiting_{0};
    std::string problem_;
};
