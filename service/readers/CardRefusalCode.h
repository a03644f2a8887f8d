#pragma once

#include <string_view>

#include "shared/MessageCardRefused.h"

// What the tile is told of a refused card: the code for the reason CardText gave, in the words of
// event 1300 (EventLog::kNoCardKey and those beside it). A site-keyed text that has not even the
// shape of a card was cut off or mangled on its way, not sealed under another key, so a second
// tap may well work: it reads as unreadable, as does any reason without a code of its own.
CardRefusal cardRefusalCode(std::string_view cardText, std::string_view eventReason);
