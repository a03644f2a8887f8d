#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

// The two messages of the display control application's pipe: the identification the service
// sends on every connection, and the NFC message that reports cards.

// The value of `key` when `object` is an object whose `key` holds a string; empty otherwise.
std::string jsonString(const nlohmann::json& object, const char* key);

// Walks one message body and calls `onCardText` with the card text of every element of its
// "message" array that is {"type": "nfc", "datatype": "text", "text": <non-empty>}, in array
// order, logging "Received NFC text" before each. A body that is not JSON logs
// "Failed to parse pipe data"; other shapes are dropped without a visible line.
void forEachNfcText(const std::string& body, const std::function<void(const std::string&)>& onCardText);

// The identification message for a service whose executable is `executablePath`: compact, keys
// in ascending order, non-ASCII characters unescaped. Bytes of the path that are not valid UTF-8
// are replaced by U+FFFD instead of failing.
std::string identificationMessage(const std::string& executablePath);
