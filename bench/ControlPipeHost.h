#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/UniqueHandle.h"

// The display control application's end of its control pipe, reduced to what the bench needs:
// one instance, one client (the service), and a write that goes out in the call itself. The
// handle is non-blocking, so every wait has a deadline and a tap's time stamp is taken right
// before the bytes enter the pipe.
class ControlPipeHost {
public:
    // Creates the instance; false (with the system error in `error`) when the name is taken.
    bool create(const std::string& name, unsigned long& error);

    // Waits until a client has connected and sent one whole frame (the service's identification);
    // gives its body. False when none came within `timeoutMs`.
    bool waitForIdentification(unsigned long timeoutMs, std::string& body);

    // Writes all of `frame` in one call; false when the pipe took less.
    bool write(const std::vector<std::uint8_t>& frame);

private:
    UniqueHandle pipe_;
};
