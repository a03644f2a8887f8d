#pragma once

#include <functional>

#include "shared/CommunicationChannel.h"
#include "shared/PipeMessage.h"

// The provider module's link to the service: one client of the service pipe for the whole process,
// made when the library is attached. It connects only while a provider can take cards: one that
// LogonUI uses for logon or unlock (see hold()), in a session at the console (asked before every
// attempt, so a logon screen made while the console was between sessions connects once it has
// the console). A process that loaded the library for a credential prompt, or a logon screen away
// from the console, never connects, and so never takes a card the console's logon screen needs.
// It only receives; tiles register their own handlers on the same channel.
namespace ServiceLink {

// Registers onMessage on the channel, then starts the link's thread, which reports what the log
// held back while it was set up (see Log::initHoldingEvents) and starts the client in the
// background, connecting while held. Does not wait; safe under the loader lock.
void start();
// The same with `connect` in place of starting the client; for tests.
void start(std::function<bool()> connect);

// A provider that can take cards holds the link; the client connects while at least one does and
// drops its connection when the last one lets go. Calls pair up; callable from any thread.
void hold();
void release();

// Whether any provider holds the link.
bool isHeld();

// Whether the process's session may take cards now; the client's test before every attempt.
bool sessionTakesCards();

// The module-level handler: logs the connection coming and going and remembers it.
void onMessage(const PipeMessage* message);

// Whether the channel is connected to the service, as of the last change dispatched.
bool isConnected();

}  // namespace ServiceLink
