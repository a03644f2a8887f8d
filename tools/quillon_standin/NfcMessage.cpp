/*
 * Builds the control-pipe frame for one NFC text read by wrapping the text in a one-card JSON
 * message, then serializing, framing and wiping it.
 */
#include "tools/quillon_standin/NfcMessage.h"

#include <nlohmann/json.hpp>

#include "service/readers/ControlFrames.h"
#include "shared/SecureWipe.h"

std::vector<std::uint8_t> nfcMessageFrame(const std::string& text) {
    nlohmann::json card = nlohmann::json::object();
    card["type"] = "nfc";
    card["datatype"] = "text";
    card["text"] = text;
    nlohmann::json message = nlohmann::json::object();
    message["source"] = "Quillon For Windows";
    message["message"] = nlohmann::json::array({card});
    // Compact output with no indentation; invalid UTF-8 in the text is replaced rather than
    // throwing.
    std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::vector<std::uint8_t> frame = frameControlMessage(body);
    // Only the serialized copy is wiped here; the returned frame still holds the payload.
    secureWipe(body.data(), body.size());
    return frame;
}
