#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "shared/UniqueHandle.h"

// A second client of the service pipe, beside the provider, that reads with blocking calls on a
// thread of its own: it sees each frame the moment the service writes it to this connection, so a
// tap's time splits into the service's part and the provider's. It stamps every whole frame and
// keeps nothing of it, since a credentials record holds a password.
class ServicePipeListener {
public:
    // Connects to the service pipe and starts reading; false (with why) when it cannot connect.
    bool start(std::string& problem);

    // The performance counter when the first frame completed after `after`; 0 if none did.
    std::int64_t frameAfter(std::int64_t after) const;
    // The size of the last whole frame, marker included.
    std::size_t lastFrameSize() const;

private:
    void run();

    UniqueHandle pipe_;  // kept until the process ends: the reading thread is never stopped
    mutable std::mutex lock_;
    std::vector<std::int64_t> stamps_;
    std::size_t lastFrameSize_ = 0;
};
