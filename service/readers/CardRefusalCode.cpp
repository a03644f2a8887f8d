/*
 * Turns the reason CardText gave, in event log words, into the code the display is told; any
 * reason not matched here becomes unreadable.
 */
#include "service/readers/CardRefusalCode.h"

#include "service/cards/CardFormatV2.h"
#include "shared/EventLog.h"

CardRefusal cardRefusalCode(std::string_view cardText, std::string_view eventReason) {
    if (eventReason == EventLog::kOtherSiteKey) {
        // Only a text with the shape of a site-keyed card counts as another site's card.
        return CardFormatV2::isWellFormed(cardText) ? CardRefusal::otherSite : CardRefusal::unreadable;
    }
    if (eventReason == EventLog::kLegacyCardsOff) {
        return CardRefusal::legacyOff;
    }
    if (eventReason == EventLog::kNoCardKey) {
        return CardRefusal::noCardKey;
    }
    return CardRefusal::unreadable;
}
