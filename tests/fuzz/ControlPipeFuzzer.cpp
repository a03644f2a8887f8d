// The control-pipe reader on what the display control application (or anything that took its
// pipe) sends: frames cut out of reads of any size, each body walked for NFC texts, each text
// taking the readers' card path to the credential store. Also the identification message, built
// from the input as an executable path.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/CredentialStore.h"
#include "service/readers/CardPath.h"
#include "service/readers/ControlFrames.h"
#include "service/readers/QuillonMessages.h"
#include "tests/fuzz/ChunkedInput.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the reader does with one frame's body.
void handleBody(const std::string& body) {
    ErrorBudget notJson("bodies that are no JSON");
    ErrorBudget cardErrors("errors of NFC texts that are no card");
    forEachNfcText(body, notJson, [&](const SecureString& cardText) {
        FUZZ_CHECK(!cardText.empty());
        const ErrorBudget::Scope scope(cardErrors);
        CardPath::take(cardText.view(), "display application pipe", CardText::LegacyForm::payload);
    });
}

std::vector<std::string> bodiesOf(const ChunkedInput& input, bool inReads) {
    std::vector<std::string> bodies;
    PendingInput buffer("frame");
    ErrorBudget invalidHeaders("invalid headers");
    // One time for every read: how the stream is cut must not drop anything as stale.
    const PendingInput::Clock::time_point now{};
    const auto take = [&](const DataBuffer& read) {
        takeControlFrames(buffer, read, now, invalidHeaders,
                          [&](const DataBuffer& body) { bodies.push_back(body.toString()); });
        // Whatever stays behind is at most one unfinished frame and the bytes still to be tested.
        FUZZ_CHECK(buffer.bytes().size() <= kControlFrameHeaderSize + kMaxControlBodySize);
    };
    if (inReads) {
        input.forEachRead(take);
    } else {
        input.asOneRead(take);
    }
    return bodies;
}

bool isUtf8(const std::string& text) {
    try {
        static_cast<void>(nlohmann::json(text).dump());
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

// The identification message for `path` is one frame of JSON that names the path and holds no
// card.
void checkIdentification(const std::string& path) {
    const std::string message = identificationMessage(path);
    const nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
    FUZZ_CHECK(parsed.is_object() && parsed.contains("message") && parsed.at("message").is_array() &&
               parsed.at("message").size() == 1);
    const std::string named = jsonString(parsed.at("message").at(0), "path");
    FUZZ_CHECK(!isUtf8(path) || named == path);

    const Bytes frame = frameControlMessage(message);
    if (message.size() > kMaxControlBodySize) {
        FUZZ_CHECK(frame.empty());
        return;
    }
    PendingInput buffer("frame");
    ErrorBudget invalidHeaders("invalid headers");
    std::vector<std::string> bodies;
    takeControlFrames(buffer, DataBuffer(frame), PendingInput::Clock::time_point{}, invalidHeaders,
                      [&](const DataBuffer& body) { bodies.push_back(body.toString()); });
    FUZZ_CHECK(bodies == std::vector<std::string>{message});
    ErrorBudget notJson("bodies that are no JSON");
    forEachNfcText(message, notJson, [](const SecureString&) { FUZZ_CHECK(false); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ChunkedInput input(data, size);

    const std::vector<std::string> bodies = bodiesOf(input, true);
    // How the stream was cut into reads changes nothing about the frames it holds.
    FUZZ_CHECK(bodies == bodiesOf(input, false));

    // Every body is a frame of the stream, in stream order, none overlapping the one before.
    const Bytes& stream = input.stream();
    auto searchFrom = stream.begin();
    for (const std::string& body : bodies) {
        const Bytes frame = frameControlMessage(body);
        FUZZ_CHECK(!frame.empty());
        const auto found = std::search(searchFrom, stream.end(), frame.begin(), frame.end());
        FUZZ_CHECK(found != stream.end());
        searchFrom = found + static_cast<std::ptrdiff_t>(frame.size());
        handleBody(body);
    }
    CredentialStore::reset();

    checkIdentification(std::string(stream.begin(), stream.end()));
    return 0;
}
