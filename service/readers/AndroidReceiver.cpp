#include "service/readers/AndroidReceiver.h"

#include "service/CredentialStore.h"
#include "service/readers/LineSplitter.h"

void AndroidReceiver::onData(const DataBuffer& data) {
    splitLines(pending, data, PendingInput::Clock::now(), fullQueue, [this](const DataBuffer& line) {
        const ErrorBudget::Scope scope(cardErrors);
        CredentialStore::setCredentialData(line, "serial port");
    });
}

void AndroidReceiver::onPortState(bool opened) {
    if (opened) {
        // A line cut off by an unplug, or noise from before the device was ready, would be glued
        // to the first card of this session.
        pending.drop("the port was opened");
    } else {
        fullQueue.finish();
        cardErrors.finish();
    }
}
