#pragma once

#include <vector>

#include "service/readers/ReceiverInterface.h"
#include "shared/DataBuffer.h"

// Base of the readers fed from the serial port. Constructing one appends it to comReceivers;
// readers are never destroyed, so the list never holds a dangling entry.
class ComReceiverInterface : public ReceiverInterface {
public:
    ComReceiverInterface();

    // Every chunk read from the serial port, on the port's thread. `data` is valid only during the
    // call; a reader copies what it keeps.
    virtual void onData(const DataBuffer& data) = 0;
};

// The serial readers in order of construction. Written only while the readers are constructed,
// before the serial port starts; read by the port's thread without a lock.
extern std::vector<ComReceiverInterface*> comReceivers;

// The serial port's data callback: gives the chunk to every serial reader, first to last.
void forwardComData(const DataBuffer& data);
