#include "shared/CommunicationChannel.h"

#include <optional>
#include <utility>

#include "shared/ConsoleSession.h"
#include "shared/Log.h"
#include "shared/PipeSecurity.h"
#include "shared/PipeServerTrust.h"

namespace CommunicationChannel {

bool host() {
    Log::debug("Hosting communication channel");
    // A card goes to the logon screen at the display only: a client in another session (a Remote
    // Desktop logon screen, a session switched away from the console) would take it and waste it.
    // Asked at every send, since the console changes sessions while clients stay connected.
    return messagePipe().host(kServicePipeName, PipeSecurity::systemAndAdministratorsOnly(),
                              [](std::optional<std::uint32_t> session) {
                                  return ConsoleSession::isAt(session, ConsoleSession::active());
                              });
}

bool listen(bool wanted, std::function<bool()> admits) {
    Log::debug("Listening to communication channel");
    return messagePipe().connect(kServicePipeName, [](void* handle) {
        return PipeServerTrust::refusal(PipeServerTrust::observe(handle, kServiceName), kServiceName);
    }, wanted, std::move(admits));
}

bool listenToAnyServer() {
    Log::debug("Listening to communication channel, any server");
    return messagePipe().connect(kServicePipeName);
}

void setWanted(bool wanted) {
    messagePipe().setWanted(wanted);
}

}  // namespace CommunicationChannel
