#include "shared/MessagePipe.h"

#include "shared/Log.h"
#include "shared/PipeClient.h"
#include "shared/PipeHost.h"

void MessagePipe::host(const std::string& name, const PipeSecurity& security) {
    if (!isBound(name)) {
        bind(new PipeHost(security), name);
    }
}

void MessagePipe::connect(const std::string& name) {
    if (!isBound(name)) {
        bind(new PipeClient, name);
    }
}

bool MessagePipe::isBound(const std::string& name) const {
    if (pipe_.load() == nullptr) {
        return false;
    }
    Log::error("Message pipe is already bound, %s not started", name.c_str());
    return true;
}

// The pipe lives until the process ends, like the threads that call back into this object.
void MessagePipe::bind(Pipe* pipe, const std::string& name) {
    pipe_.store(pipe);
    pipe->addDataCallback([this](const DataBuffer& data) { onData(data); });
    pipe->addStateCallback([this](bool connected) { onState(connected); });
    pipe->start(name);
}
