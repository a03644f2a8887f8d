#pragma once

#include "service/readers/ComReceiverInterface.h"
#include "service/readers/PendingInput.h"
#include "shared/ErrorBudget.h"

// Serial reader for displays whose card reader sends each card as one line of credential JSON
// text ended by a line feed. Every complete line goes to the credential store as it is.
class AndroidReceiver : public ComReceiverInterface {
public:
    void onData(const DataBuffer& data) override;
    void onPortState(bool opened) override;

private:
    PendingInput pending{"line"};  // the unterminated tail, at most kMaxPendingLineBytes
    ErrorBudget fullQueue{"\"Data queue is full\" errors"};
    ErrorBudget cardErrors{"errors of lines that are no card"};
};
