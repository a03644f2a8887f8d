#pragma once

#include <functional>

#include "shared/MessagePipe.h"
#include "shared/PipeMessage.h"

// The one process-wide MessagePipe on the service pipe: the service hosts it and sends
// credentials, the provider listens to it. Register handlers before host() or listen() so that
// they see the first "MessagePipeConnected".
namespace CommunicationChannel {

inline constexpr char kServicePipeName[] = "\\\\.\\pipe\\VelmoraCredentialService";
// The service that hosts it, as the service control manager knows it.
inline constexpr char kServiceName[] = "velmora_credential_service";

// Windows build only. Service side: hosts the service pipe, open to LocalSystem and
// Administrators on this machine only. False, after an error line, when it could not start.
bool host();
// Windows build only. Provider side: connects to the service pipe, retrying until it is there,
// and serves a connection only when its server is the service's process or runs as LocalSystem
// (PipeServerTrust): another program holding the name gets nothing, and sends nothing that is
// taken. False, after an error line, when it could not start.
bool listen();
// Windows build only. The same for tools that play the provider against a stand-in host: every
// server is served.
bool listenToAnyServer();

void addHandler(std::function<void(const PipeMessage*)> handler);

// Frames the message and queues it for every connected peer; without one it is dropped.
void send(const PipeMessage* message);

// The process-wide MessagePipe. It is never destroyed: pipe threads use it until the process ends.
// Tests call onState() and onData() on it to play a peer connecting or bytes arriving.
MessagePipe& messagePipe();

// Test seam: while one exists, send() hands each message to `sink` instead of framing and writing
// it (the message is valid during the call). Sinks nest; the previous one is back on destruction.
class ScopedSendSink {
public:
    explicit ScopedSendSink(std::function<void(const PipeMessage*)> sink);
    ~ScopedSendSink();
    ScopedSendSink(const ScopedSendSink&) = delete;
    ScopedSendSink& operator=(const ScopedSendSink&) = delete;

private:
    std::function<void(const PipeMessage*)> previous_;
};

}  // namespace CommunicationChannel
