#pragma once

#include <vector>

#include "service/readers/ReceiverInterface.h"
#include "shared/DataBuffer.h"

// Base of the readers fed from the serial port. Constructing one appends it to comReceivers();
// readers are never destroyed, so the list never holds a dangling entry.
class ComReceiverInterface : public ReceiverInterface {
public:
    ComReceiverInterface();

    // Every chunk read from the serial port, on the port's thread. `data` is valid only during the
    // call; a reader copies what it keeps.
    virtual void onData(const DataBuffer& data) = 0;

    // The port was opened (true) or closed (false), on the port's thread: a port session begins or
    // ends.
    virtual void onPortState(bool) {}
};

// The serial readers in order of construction. Written only while the readers are constructed,
// before the serial port starts; read by the port's thread without a lock. Never destroyed, like
// the readers and the port's thread, which may still walk it while the process exits.
std::vector<ComReceiverInterface*>& comReceivers();

// The serial port's callbacks: give the chunk, or the port's new state, to every serial reader,
// first to last.
void forwardComData(const DataBuffer& data);
void forwardComPortState(bool opened);
