#include "provider/ServiceLink.h"

#include <atomic>

#include "shared/CommunicationChannel.h"
#include "shared/Log.h"

namespace ServiceLink {

namespace {

std::atomic<bool> connected{false};

}  // namespace

void start() {
    CommunicationChannel::addHandler(onMessage);
    CommunicationChannel::listen();
}

void onMessage(const PipeMessage* message) {
    const std::uint16_t id = message->id;
    const std::uint16_t size = message->size;
    Log::debug("Communication message: %i %i", id, size);
    if (id == messageId("MessagePipeConnected")) {
        connected = true;
        Log::info("Service connected");
    } else if (id == messageId("MessagePipeDisconnected")) {
        connected = false;
        Log::info("Service disconnected");
    }
}

bool isConnected() {
    return connected;
}

}  // namespace ServiceLink
