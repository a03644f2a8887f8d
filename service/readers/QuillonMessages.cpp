/*
 * Parses and builds the JSON of the display application's pipe with nlohmann::json. Incoming
 * bodies are parsed into SecureJson so card texts stay in wiping storage, and the same findString
 * template looks up strings in both the plain and the secure JSON types. The outgoing
 * identification is built from plain json and dumped on one line.
 */
#include "service/readers/QuillonMessages.h"

#include "service/cards/SecureJson.h"
#include "shared/Log.h"

using nlohmann::json;

namespace {

// Generic over the JSON type because SecureJson's string_t differs from std::string. It points at
// the stored string, so no card text is copied, and gives null when object is not an object or key
// is missing or not a string.
template <class Json>
const typename Json::string_t* findString(const Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return nullptr;
    }
    return found->template get_ptr<const typename Json::string_t*>();
}

// Compares without copying the secure text; a missing or non-string key gives false.
bool hasString(const SecureJson& object, const char* key, std::string_view value) {
    const SecureJsonText* text = findString(object, key);
    return text != nullptr && std::string_view(text->data(), text->size()) == value;
}

}  // namespace

std::string jsonString(const json& object, const char* key) {
    const std::string* text = findString(object, key);
    return text != nullptr ? *text : std::string();
}

void forEachNfcText(std::string_view body, ErrorBudget& notJson,
                    const std::function<void(const SecureString&)>& onCardText) {
    SecureJson message;
    try {
        // A message carries card texts, which are as good as passwords: every block of the parse
        // is wiped.
        parseSecureJson(body, message);
    } catch (const SecureJson::exception&) {
        if (notJson.take()) {
            Log::error("Failed to parse pipe data");
        }
        return;
    }
    if (!message.is_object()) {
        Log::debug("Data is not an object");
        return;
    }
    // A missing or non-array "message" member drops the whole message with only a debug line.
    const auto elements = message.find("message");
    if (elements == message.end()) {
        Log::debug("Invalid message data position");
        return;
    }
    if (!elements->is_array()) {
        Log::debug("Invalid message data format");
        return;
    }
    for (const SecureJson& element : *elements) {
        if (!hasString(element, "type", "nfc") || !hasString(element, "datatype", "text")) {
            continue;
        }
        const SecureJsonText* text = findString(element, "text");
        if (text == nullptr || text->empty()) {
            continue;
        }
        Log::info("Received NFC text");
        onCardText(SecureString(text->data(), text->size()));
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
