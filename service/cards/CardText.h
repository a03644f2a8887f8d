#pragma once

#include <string>

#include "shared/WipingAllocator.h"

// One card text, as a reader got it from the card, to the credential JSON it carries. A text that
// starts with "V2:" is a site-keyed card and is read only as one, under the machine's card key;
// every other text is a legacy card, read as ever unless the machine refuses legacy cards. The
// settings are read afresh for each card and the key copy is wiped when the call returns.
namespace CardText {

// How a reader's legacy cards come: the display application reports the card's payload (base64 of
// the DES-encrypted JSON), a serial reader sends the credential JSON itself.
enum class LegacyForm { payload, json };

// False with exactly one error line ("Card key not set: V2 card ignored", "Invalid V2 card",
// "Legacy card refused", or the legacy decoder's or the settings' own) when the card gives no
// JSON. The JSON is not checked here; the credential store parses it.
bool decode(std::string_view cardText, SecureString& json);
// The same, and on failure `refusal` is the reason in an event's words (EventLog.h); it stays
// null when the settings could not be read. A legacy card in the JSON form is taken as it is.
bool decode(std::string_view cardText, SecureString& json, const char*& refusal,
            LegacyForm legacy = LegacyForm::payload);

}  // namespace CardText
