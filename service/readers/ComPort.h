#pragma once

#include <functional>

#include "shared/CallbackList.h"
#include "shared/DataBuffer.h"

// The serial-port reader: opens COM<port> at 9600 baud 8N1, reads it on a thread of its own and
// hands every chunk to its data callbacks. When the port is missing, busy or fails, it closes it
// and tries again after the RetryDelay (1 s, doubling to 60 s while it keeps failing), for ever; it
// has no stop operation. A port that cannot be opened says so (PortOpenFailures).
class ComPort {
public:
    // The process-wide instance, never destroyed.
    static ComPort& instance();

    // Callbacks run on the port's thread with the list's lock held; they must not add callbacks.
    // Data callbacks get every chunk read; state callbacks get true when the port was opened and
    // false when it was closed, once per port session. Register them before start().
    void addDataCallback(std::function<void(const DataBuffer&)> callback);
    void addStateCallback(std::function<void(bool)> callback);

    // Starts the reader thread on COM<port>; the thread runs until the process ends. False, with
    // one error line, when the thread cannot be created.
    bool start(int port);

    // The reader loop; never returns.
    void run();

private:
    int port = 0;
    CallbackList<const DataBuffer&> dataCallbacks;
    CallbackList<bool> stateCallbacks;
};
