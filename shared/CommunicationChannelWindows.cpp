#include "shared/CommunicationChannel.h"

#include "shared/Log.h"
#include "shared/PipeSecurity.h"

namespace CommunicationChannel {

bool host() {
    Log::debug("Hosting communication channel");
    return messagePipe().host(kServicePipeName, PipeSecurity::systemAndAdministratorsOnly());
}

bool listen() {
    Log::debug("Listening to communication channel");
    return messagePipe().connect(kServicePipeName);
}

}  // namespace CommunicationChannel
