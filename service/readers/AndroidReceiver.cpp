#include "service/readers/AndroidReceiver.h"

#include "service/readers/CardPath.h"
#include "service/readers/LineSplitter.h"
#include "shared/MachineSettings.h"

AndroidReceiver::AndroidReceiver(const std::optional<int>& port) : name_(MachineSettings::describeSerialPort(port)) {}

void AndroidReceiver::onData(const DataBuffer& data) {
    splitLines(pending, data, PendingInput::Clock::now(), fullQueue, [this](const DataBuffer& line) {
        const ErrorBudget::Scope scope(cardErrors);
        std::string_view text(reinterpret_cast<const char*>(line.data), line.size);
        // A reader that ends its lines with CR LF: the carriage return is no part of a V2 card.
        if (!text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
        }
        CardPath::take(text, name_.c_str(), CardText::LegacyForm::json);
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
