#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shared/ErrorBudget.h"
#include "shared/WipingAllocator.h"

// The two messages of the display control application's pipe: the identification the service
// sends on every connection, and the NFC message that reports cards.

// The value of `key` when `object` is an object whose `key` holds a string; empty otherwise.
std::string jsonString(const nlohmann::json& object, const char* key);

// Walks one message body and calls `onCardText` with the card text of every element of its
// "message" array that is {"type": "nfc", "datatype": "text", "text": <non-empty>}, in array
// order, logging "Received NFC text" before each. A body that is not JSON is counted in `notJson`
// and logs "Failed to parse pipe data" while that budget allows; other shapes are dropped without
// a visible line. The parsed message and the card texts live in wiping storage.
void forEachNfcText(std::string_view body, ErrorBudget& notJson,
                    const std::function<void(const SecureString&)>& onCardText);

// The identification message for a service whose executable is `executablePath`: compact, keys
// in ascending order, non-ASCII characters unescaped. Bytes of the path that are not valid UTF-8
// are replaced by U+FFFD instead of failing.
std::string identificationMessage(const std::string& executablePath);
