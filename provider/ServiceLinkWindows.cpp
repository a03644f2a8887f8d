#include "provider/ServiceLink.h"

#include <mutex>

#include "provider/SessionFacts.h"
#include "shared/CommunicationChannel.h"

// The link's client on the real service pipe, and the holders that tell it when to connect.
namespace ServiceLink {

namespace {

// The holders, and the client's wanted flag that follows them; a change of the flag is made under
// the lock, so two changes never reach the client in the wrong order.
std::mutex holdersLock;
int holders = 0;

}  // namespace

void start() {
    start([] {
        // Under the lock, so a hold() or release() meanwhile reaches the client in order.
        std::lock_guard guard(holdersLock);
        return CommunicationChannel::listen(holders > 0, &sessionTakesCards);
    });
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

}  // namespace ServiceLink
