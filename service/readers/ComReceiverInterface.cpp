/*
 * Keeps a process-wide list of serial readers, filled by their constructors, and hands each serial
 * chunk and each port state change to them in construction order.
 */
#include "service/readers/ComReceiverInterface.h"

std::vector<ComReceiverInterface*>& comReceivers() {
    static auto* receivers = new std::vector<ComReceiverInterface*>;
    return *receivers;
}

ComReceiverInterface::ComReceiverInterface() {
    comReceivers().push_back(this);
}

void forwardComData(const DataBuffer& data) {
    for (ComReceiverInterface* receiver : comReceivers()) {
        receiver->onData(data);
    }
}

void forwardComPortState(bool opened) {
    for (ComReceiverInterface* receiver : comReceivers()) {
        receiver->onPortState(opened);
    }
}
