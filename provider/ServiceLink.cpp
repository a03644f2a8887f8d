#include "provider/ServiceLink.h"

#include <atomic>
#include <exception>
#include <utility>

#include "shared/CommunicationChannel.h"
#include "shared/DetachedThread.h"
#include "shared/Log.h"

namespace ServiceLink {

namespace {

std::atomic<bool> connected{false};

}  // namespace

void start(std::function<bool()> connect) {
    CommunicationChannel::addHandler(onMessage);
    // Runs once the loader lock is free: reporting an event is an RPC to the event log service.
    DetachedThread::start("the service link", [connect = std::move(connect)] {
        try {
            Log::reportHeldEvents();
            connect();
        } catch (const std::exception& error) {
            Log::error("The service link failed: %s", error.what());
        }
    });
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
