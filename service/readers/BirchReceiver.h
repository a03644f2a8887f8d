#pragma once

#include <string>

#include "service/readers/ControlFrames.h"
#include "service/readers/PendingInput.h"
#include "service/readers/ReaderEvents.h"
#include "service/readers/ReceiverInterface.h"
#include "shared/DataBuffer.h"
#include "shared/ErrorBudget.h"
#include "shared/PipeClient.h"

// The service's client on the display control application's pipe. On every connection it sends
// the identification message; from then on the card text of every NFC message takes the card path
// of every reader (CardPath). Lives until the process ends.
class BirchReceiver : public ReceiverInterface {
public:
    // Registers the callbacks and starts connecting on the pipe's own thread; returns at once.
    explicit BirchReceiver(const std::string& pipeName = kControlPipeName);

    // False when the pipe's thread could not be started (one error line was logged).
    bool started() const { return started_; }

    // Callbacks of the pipe, on its thread.
    void onData(const DataBuffer& data);
    void onState(bool connected);

    // One frame's body.
    void onMessage(const DataBuffer& body);
    void sendIdentification();

    // How events name this reader.
    static constexpr const char* kReaderName = "display application pipe";

private:
    bool started_ = false;
    ReaderEvents events{kReaderName};
    PipeClient pipe;
    // Bytes not yet consumed as frames; dropped when a connection starts. The budgets bound what
    // one connection's input can make the log repeat; they report when it ends.
    PendingInput receiveBuffer{"frame"};
    ErrorBudget invalidHeaders{"invalid control frame headers"};
    ErrorBudget invalidMessages{"control messages that are no JSON"};
    ErrorBudget cardErrors{"errors of NFC texts that are no card"};
};
