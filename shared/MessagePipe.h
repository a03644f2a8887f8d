#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "shared/CallbackList.h"
#include "shared/DataBuffer.h"
#include "shared/ErrorBudget.h"
#include "shared/Pipe.h"
#include "shared/PipeClient.h"
#include "shared/PipeMessage.h"
#include "shared/PipeSecurity.h"
#include "shared/WipingAllocator.h"

class PipeClient;

// Turns the byte stream of one pipe into messages and back. On the wire every message is preceded
// by the three marker bytes kMessageHeader; its size field gives the length of the rest. Connection
// changes reach the handlers as the local messages "MessagePipeConnected" and
// "MessagePipeDisconnected" (size 4), which never go over the wire: received frames with their ids
// are dropped with an error line, at most ErrorBudget::kReportedErrors of them in ten minutes; the
// rest are counted, in one line per window and one when the connection ends.
//
// Everything but host(), connect() and setWanted() works in memory; those exist in the Windows
// build only.
class MessagePipe {
public:
    using Handler = std::function<void(const PipeMessage*)>;

    static constexpr std::uint8_t kMessageHeader[3] = {0x01, 0x94, 0x29};
    // Bytes in a row that fail the marker test and each get their own error line; further ones
    // are counted and reported once when the stream finds a frame again.
    static constexpr std::size_t kReportedInvalidBytes = 16;

    // Handlers get every message in registration order, on the pipe's IO thread, with the handler
    // list locked: a handler may call send() but must not add handlers. The message is valid only
    // during the call and may lie at any address. Its size field is as sent, at least 4.
    void addHandler(Handler handler);

    // Binds this object to a new PipeHost (service side) or PipeClient (provider side) on `name`
    // and starts it. Returns at once. Once per process; a second call logs an error and does
    // nothing. Handlers registered before see the first connection. False, after an error line,
    // when the pipe could not be started or the object was bound already.
    // The host sends only to the connections `recipients` accepts (every one without it). The
    // client serves only servers that `serverCheck` accepts (every server when it is empty), and
    // connects only while wanted (`wanted` is the start value; see setWanted) and `admits` says yes
    // before each attempt (see PipeClient).
    bool host(const std::string& name, const PipeSecurity& security = {}, Pipe::Recipients recipients = {});
    bool connect(const std::string& name, PipeClient::ServerCheck serverCheck = {}, bool wanted = true,
                 std::function<bool()> admits = {});

    // Client side: PipeClient::setWanted on the bound client. Without one it does nothing.
    void setWanted(bool wanted);

    // Frames the message (size-field bytes) and queues it on every open connection it may go to
    // (see host). Gives how many connections took it: 0 without a bound pipe or such a connection.
    std::size_t send(const PipeMessage* message);

    // Calls every handler with the message.
    void dispatch(const PipeMessage* message);

    // The pipe's callbacks: a chunk of received bytes; a connection started (true) or ended. The
    // connection messages reach every handler, also those after one that throws.
    void onData(const DataBuffer& data);
    void onState(bool connected);

    // The bytes a message occupies on the wire; empty for a size field below 4. The message may
    // carry a password, so its copy lives in wiping memory.
    static SecureBytes frame(const PipeMessage* message);

private:
    bool isBound(const std::string& name) const;  // logs the error of a second binding
    bool bind(Pipe* pipe, const std::string& name);
    void skipInvalidByte();
    void endInvalidRun();
    void dropForged(std::uint16_t id);

    std::atomic<Pipe*> pipe_{nullptr};
    std::atomic<PipeClient*> client_{nullptr};  // pipe_ when it is a client
    Pipe::Recipients recipients_;               // set before pipe_, then only read
    CallbackList<const PipeMessage*> handlers_;
    SecureBytes receiveBuffer_;  // bytes received and not yet consumed: frames with passwords
    // Set when a connection starts: what an earlier connection left unfinished is dropped before
    // the new bytes are read. Set on the state thread, acted on with the next data.
    std::atomic<bool> dropUnfinished_{false};
    std::size_t invalidRun_ = 0;               // bytes skipped since the last frame
    // Data and state arrive on different callback lists, each with a lock of its own.
    std::mutex forgedLock_;
    ErrorBudget forged_{"forged connection messages"};
};
