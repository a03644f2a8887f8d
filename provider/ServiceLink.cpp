#include "provider/ServiceLink.h"

#include <atomic>
#include <mutex>

#include "provider/SessionFacts.h"
#include "shared/CommunicationChannel.h"
#include "shared/Log.h"

namespace ServiceLink {

namespace {

std::atomic<bool> connected{false};

// The holders, and the client's wanted flag that follows them; a change of the flag is made under
// the lock, so two changes never reach the client in the wrong order.
std::mutex holdersLock;
int holders = 0;

}  // namespace

void start() {
    CommunicationChannel::addHandler(onMessage);
    std::lock_guard guard(holdersLock);
    CommunicationChannel::listen(holders > 0, &sessionTakesCards);
}

void hold() {
    std::lock_guard guard(holdersLock);
    if (++holders == 1) {
        CommunicationChannel::setWanted(true);
    }
}

void release() {
    std::lock_guard guard(holdersLock);
    if (holders > 0 && --holders == 0) {
        CommunicationChannel::setWanted(false);
    }
}

bool isHeld() {
    std::lock_guard guard(holdersLock);
    return holders > 0;
}

bool sessionTakesCards() {
    return sessionRefusal(currentSessionFacts()) == nullptr;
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
