#pragma once

#include <string>

#include "service/readers/ComReceiverInterface.h"

// Serial reader for displays whose card reader sends each card as one line of credential JSON
// text ended by a line feed. Every complete line goes to the credential store as it is.
class AndroidReceiver : public ComReceiverInterface {
public:
    void onData(const DataBuffer& data) override;

private:
    std::string buffer;  // the unterminated tail, at most kMaxPendingLineBytes; kept across reopens
};
