#include "service/readers/BirchReceiver.h"

#include "service/readers/CardPath.h"
#include "service/readers/QuillonMessages.h"
#include "shared/Log.h"

BirchReceiver::BirchReceiver(const std::string& pipeName) {
    pipe.addDataCallback([this](const DataBuffer& data) { onData(data); });
    pipe.addStateCallback([this](bool connected) { onState(connected); });
    started_ = pipe.start(pipeName);
}

void BirchReceiver::onData(const DataBuffer& data) {
    takeControlFrames(receiveBuffer, data, PendingInput::Clock::now(), invalidHeaders,
                      [this](const DataBuffer& body) { onMessage(body); });
}

void BirchReceiver::onState(bool connected) {
    if (connected) {
        // Bytes of a frame the last connection cut off would swallow this connection's first
        // frame, and with it a tap. The state and data callbacks both run on the pipe's thread,
        // so the buffer needs no lock.
        receiveBuffer.drop("new connection");
        Log::info("Connected to Quillon For Windows");
        events.onState(true);
        sendIdentification();
    } else {
        Log::info("Disconnected from Quillon For Windows");
        events.onState(false);
        invalidHeaders.finish();
        invalidMessages.finish();
        cardErrors.finish();
    }
}

void BirchReceiver::onMessage(const DataBuffer& body) {
    // The card text is as good as the password (the key is in this program), so it is not logged.
    Log::debug("Received %i bytes", static_cast<int>(body.size));
    const SecureString text(reinterpret_cast<const char*>(body.data), body.size);
    forEachNfcText(text.view(), invalidMessages, [this](const SecureString& cardText) {
        const ErrorBudget::Scope scope(cardErrors);
        CardPath::take(cardText.view(), kReaderName, CardText::LegacyForm::payload);
    });
}

void BirchReceiver::sendIdentification() {
    const std::vector<std::uint8_t> frame = frameControlMessage(identificationMessage(executablePath()));
    pipe.write(DataBuffer(frame));
}
