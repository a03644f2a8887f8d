#include "shared/CommunicationChannel.h"

#include "shared/Log.h"
#include "shared/PipeSecurity.h"

namespace CommunicationChannel {

void host() {
    Log::debug("Hosting communication channel");
    messagePipe().host(kServicePipeName, PipeSecurity::systemAndAdministratorsOnly());
}

void listen() {
    Log::debug("Listening to communication channel");
    messagePipe().connect(kServicePipeName);
}

}  // namespace CommunicationChannel
