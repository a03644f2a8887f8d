#pragma once

#include "shared/Pipe.h"

// The client side: opens the pipe, serves the one connection, and when the pipe cannot be opened
// or the connection ends tries again after kClientRetryDelay, for ever and without a log line.
class PipeClient : public Pipe {
private:
    void run() override;
};
