#include "service/readers/ComReceiverInterface.h"

std::vector<ComReceiverInterface*> comReceivers;

ComReceiverInterface::ComReceiverInterface() {
    comReceivers.push_back(this);
}

void forwardComData(const DataBuffer& data) {
    for (ComReceiverInterface* receiver : comReceivers) {
        receiver->onData(data);
    }
}
