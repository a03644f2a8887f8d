/*
 * Holds the process-wide pipe and the test sink that send() checks first. send() copies the
 * current sink under its lock and calls it after releasing the lock, so a sink may itself create
 * or destroy a ScopedSendSink without deadlocking; with no sink set, the message goes to the pipe.
 */
#include "shared/CommunicationChannel.h"

#include <mutex>
#include <utility>

namespace CommunicationChannel {

namespace {

struct SendSink {
    std::mutex lock;
    ScopedSendSink::Sink sink;
};

SendSink& sendSink() {
    static SendSink* instance = new SendSink;
    return *instance;
}

}  // namespace

MessagePipe& messagePipe() {
    static MessagePipe* instance = new MessagePipe;
    return *instance;
}

void addHandler(std::function<void(const PipeMessage*)> handler) {
    messagePipe().addHandler(std::move(handler));
}

std::size_t send(const PipeMessage* message) {
    ScopedSendSink::Sink sink;
    {
        std::lock_guard guard(sendSink().lock);
        sink = sendSink().sink;
    }
    if (sink) {
        return sink(message);
    }
    return messagePipe().send(message);
}

ScopedSendSink::ScopedSendSink(Sink sink, int) {
    std::lock_guard guard(sendSink().lock);
    // Keeps the sink being replaced so the destructor restores it, which lets nested scopes unwind
    // in reverse order.
    previous_ = std::exchange(sendSink().sink, std::move(sink));
}

ScopedSendSink::~ScopedSendSink() {
    std::lock_guard guard(sendSink().lock);
    sendSink().sink = std::move(previous_);
}

}  // namespace CommunicationChannel
