#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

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
// Administrators on this machine only. What it sends goes only to clients in the session at the
// physical console at the time of sending (ConsoleSession). False, after an error line, when it
// could not start.
bool host();
// Windows build only. Provider side: connects to the service pipe, retrying until it is there,
// while wanted (`wanted` is the start value; see setWanted) and `admits` says yes before each
// attempt, and serves a connection only when its server is the service's process or runs as
// LocalSystem (PipeServerTrust): another program holding the name gets nothing, and sends nothing
// that is taken. False, after an error line, when it could not start.
bool listen(bool wanted = true, std::function<bool()> admits = {});
// Windows build only. The same for tools that play the provider against a stand-in host: every
// server is served, always wanted.
bool listenToAnyServer();
// Windows build only. Provider side: set, the client connects; cleared, it drops its connection
// (dispatched as "MessagePipeDisconnected") and stays off the pipe. Before listen(), nothing.
void setWanted(bool wanted);

void addHandler(std::function<void(const PipeMessage*)> handler);

// Frames the message and queues it for every connected peer it may go to (see host). Gives how
// many peers took it; 0 when it went to none.
std::size_t send(const PipeMessage* message);

// The process-wide MessagePipe. It is never destroyed: pipe threads use it until the process ends.
// Tests call onState() and onData() on it to play a peer connecting or bytes arriving.
MessagePipe& messagePipe();

// Test seam: while one exists, send() hands each message to `sink` instead of framing and writing
// it (the message is valid during the call), and gives what the sink gives: how many peers took
// it. A sink that gives nothing stands for one peer that took every message. Sinks nest; the
// previous one is back on destruction.
class ScopedSendSink {
public:
    using Sink = std::function<std::size_t(const PipeMessage*)>;

    template <typename Callable>
    explicit ScopedSendSink(Callable sink) : ScopedSendSink(counting(std::move(sink)), 0) {}
    ~ScopedSendSink();
    ScopedSendSink(const ScopedSendSink&) = delete;
    ScopedSendSink& operator=(const ScopedSendSink&) = delete;

private:
    ScopedSendSink(Sink sink, int);

    template <typename Callable>
    static Sink counting(Callable sink) {
        if constexpr (std::is_void_v<std::invoke_result_t<Callable&, const PipeMessage*>>) {
            return [sink = std::move(sink)](const PipeMessage* message) mutable -> std::size_t {
                sink(message);
                return 1;
            };
        } else {
            return Sink(std::move(sink));
        }
    }

    Sink previous_;
};

}  // namespace CommunicationChannel
