#include "shared/CommunicationChannel.h"

#include "shared/Log.h"
#include "shared/PipeSecurity.h"
#include "shared/PipeServerTrust.h"

namespace CommunicationChannel {

bool host() {
    Log::debug("Hosting communication channel");
    return messagePipe().host(kServicePipeName, PipeSecurity::systemAndAdministratorsOnly());
}

bool listen() {
    Log::debug("Listening to communication channel");
    return messagePipe().connect(kServicePipeName, [](void* handle) {
        return PipeServerTrust::refusal(PipeServerTrust::observe(handle, kServiceName), kServiceName);
    });
}

bool listenToAnyServer() {
    Log::debug("Listening to communication channel, any server");
    return messagePipe().connect(kServicePipeName);
}

}  // namespace CommunicationChannel
