#pragma once

#include <string_view>

#include "service/cards/CardText.h"

// The one way from a card text to the credential store, for every reader: the text is read under
// the machine's card settings (CardText: a "V2:" text under the card key, any other as a legacy
// card while those are accepted), its credential JSON goes to the store, and a card the settings
// refuse is reported as a refused card (event 1300) with its reason; a refused card's reason, as
// a code, also goes to the providers at the console (ProviderNotices). `reader` names the reader
// in the events and in the line "Card received on <reader>" that each card logs (never its text or
// user). Called inside the reader's error budget scope, so that a peer repeating bad cards
// is bounded in the log and the event log alike.
namespace CardPath {

void take(std::string_view cardText, const char* reader, CardText::LegacyForm legacy);

}  // namespace CardPath
