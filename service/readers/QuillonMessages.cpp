#include "service/readers/QuillonMessages.h"

#include "shared/Log.h"
#include "shared/SecureWipe.h"

using nlohmann::json;

std::string jsonString(const json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return {};
    }
    return found->get<std::string>();
}

void forEachNfcText(const std::string& body, const std::function<void(const std::string&)>& onCardText) {
    json message;
    try {
        message = json::parse(body, nullptr, true, false);
    } catch (const json::exception&) {
        Log::error("Failed to parse pipe data");
        return;
    }
    if (!message.is_object()) {
        Log::debug("Data is not an object");
        return;
    }
    const auto elements = message.find("message");
    if (elements == message.end()) {
        Log::debug("Invalid message data position");
        return;
    }
    if (!elements->is_array()) {
        Log::debug("Invalid message data format");
        return;
    }
    for (const json& element : *elements) {
        if (jsonString(element, "type") != "nfc" || jsonString(element, "datatype") != "text") {
            continue;
        }
        std::string text = jsonString(element, "text");
        if (text.empty()) {
            continue;
        }
        Log::info("Received NFC text");
        onCardText(text);
        secureWipe(text.data(), text.size());
    }
}

std::string identificationMessage(const std::string& executablePath) {
    json entry = json::object();
    entry["type"] = "credential_provider";
    entry["path"] = executablePath;
    json message = json::object();
    message["source"] = "Velmora Credential Provider";
    message["message"] = json::array({entry});
    // The object keeps its keys sorted, so "message" comes before "source" and "path" before
    // "type". A path in a non-UTF-8 code page gets replacement characters rather than an exception.
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}
