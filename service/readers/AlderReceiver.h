#pragma once

#include "service/readers/ComReceiverInterface.h"

// Serial reader of the Alder display line. Those displays send no card data on the serial port,
// so it takes every chunk and keeps nothing.
class AlderReceiver : public ComReceiverInterface {
public:
    void onData(const DataBuffer&) override {}
};
