#pragma once

#include <optional>
#include <string>

#include "service/readers/ComReceiverInterface.h"
#include "service/readers/PendingInput.h"
#include "shared/ErrorBudget.h"

// Serial reader for displays whose card reader sends each card as one line ended by a line feed
// (a carriage return before it is dropped): a site-keyed card text ("V2:...") or a legacy card's
// credential JSON text. Every complete line takes the card path of every reader (CardPath).
class AndroidReceiver : public ComReceiverInterface {
public:
    // `port` is the SerialPort setting the service opens; the reader is named after it ("COM1") in
    // the log and in every event, as the port's own events name it.
    explicit AndroidReceiver(const std::optional<int>& port);

    void onData(const DataBuffer& data) override;
    void onPortState(bool opened) override;

    const std::string& name() const { return name_; }

private:
    const std::string name_;
    PendingInput pending{"line"};  // the unterminated tail, at most kMaxPendingLineBytes
    ErrorBudget fullQueue{"\"Data queue is full\" errors"};
    ErrorBudget cardErrors{"errors of lines that are no card"};
};
