#include "service/readers/BirchReceiver.h"

#include "service/CardText.h"
#include "service/CredentialStore.h"
#include "service/readers/QuillonMessages.h"
#include "shared/Log.h"
#include "shared/SecureWipe.h"

BirchReceiver::BirchReceiver(const std::string& pipeName) {
    pipe.addDataCallback([this](const DataBuffer& data) { onData(data); });
    pipe.addStateCallback([this](bool connected) { onState(connected); });
    pipe.start(pipeName);
}

void BirchReceiver::onData(const DataBuffer& data) {
    takeControlFrames(receiveBuffer, data, [this](const DataBuffer& body) { onMessage(body); });
}

void BirchReceiver::onState(bool connected) {
    if (connected) {
        // Bytes of a frame the last connection cut off would swallow this connection's first
        // frame, and with it a tap. The state and data callbacks both run on the pipe's thread,
        // so the buffer needs no lock.
        secureWipe(receiveBuffer.data(), receiveBuffer.size());
        receiveBuffer.clear();
        Log::info("Connected to Quillon For Windows");
        sendIdentification();
    } else {
        Log::info("Disconnected from Quillon For Windows");
    }
}

void BirchReceiver::onMessage(const DataBuffer& body) {
    // The card text is as good as the password (the key is in this program), so it is not logged.
    Log::debug("Received %i bytes", static_cast<int>(body.size));
    std::string text = body.toString();
    forEachNfcText(text, [](const std::string& cardText) {
        SecureString decoded;
        if (CardText::decode(cardText, decoded)) {
            CredentialStore::setCredentialData(
                DataBuffer(reinterpret_cast<const std::uint8_t*>(decoded.data()),
                           static_cast<std::uint32_t>(decoded.size())));
        }
    });
    secureWipe(text.data(), text.size());
}

void BirchReceiver::sendIdentification() {
    const std::vector<std::uint8_t> frame = frameControlMessage(identificationMessage(executablePath()));
    pipe.write(DataBuffer(frame));
}
