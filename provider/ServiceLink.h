#pragma once

#include <functional>

#include "shared/CommunicationChannel.h"
#include "shared/PipeMessage.h"

// The provider module's link to the service: one connection to the service pipe for the whole
// process, started when the library is attached and kept until the process ends. It only
// receives; tiles register their own handlers on the same channel.
namespace ServiceLink {

// Registers onMessage on the channel, then starts the link's thread, which reports what the log
// held back while it was set up (see Log::initHoldingEvents) and calls `connect` to start
// connecting in the background (retrying while the service is absent). Does not wait; safe under
// the loader lock. Tests pass their own `connect`.
void start(std::function<bool()> connect = CommunicationChannel::listen);

// The module-level handler: logs the connection coming and going and remembers it.
void onMessage(const PipeMessage* message);

// Whether the channel is connected to the service, as of the last change dispatched.
bool isConnected();

}  // namespace ServiceLink
