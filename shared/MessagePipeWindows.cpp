#include "shared/MessagePipe.h"

#include <utility>

#include "shared/Log.h"
#include "shared/PipeClient.h"
#include "shared/PipeHost.h"

bool MessagePipe::host(const std::string& name, const PipeSecurity& security, Pipe::Recipients recipients) {
    if (isBound(name)) {
        return false;
    }
    recipients_ = std::move(recipients);
    return bind(new PipeHost(security), name);
}

bool MessagePipe::connect(const std::string& name, PipeClient::ServerCheck serverCheck, bool wanted,
                          std::function<bool()> admits) {
    if (isBound(name)) {
        return false;
    }
    auto* client = new PipeClient(std::move(serverCheck), wanted, std::move(admits));
    client_.store(client);
    return bind(client, name);
}

void MessagePipe::setWanted(bool wanted) {
    if (PipeClient* const client = client_.load(); client != nullptr) {
        client->setWanted(wanted);
    }
}

bool MessagePipe::isBound(const std::string& name) const {
    if (pipe_.load() == nullptr) {
        return false;
    }
    Log::error("Message pipe is already bound, %s not started", name.c_str());
    return true;
}

// The pipe lives until the process ends, like the threads that call back into this object. One
// that did not start stays bound: it never connects, so what is sent to it is dropped.
bool MessagePipe::bind(Pipe* pipe, const std::string& name) {
    pipe_.store(pipe);
    pipe->addDataCallback([this](const DataBuffer& data) { onData(data); });
    pipe->addStateCallback([this](bool connected) { onState(connected); });
    return pipe->start(name);
}
