#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "service/commands/TagWriterDevice.h"
#include "shared/WipingAllocator.h"

// Writes card texts onto tags, one after the other, each read back and compared, and says how it
// goes: progress on `out`, every card that could not be written on `err`. Never prints a card's
// text or password; a user name and the tag's UID tell the cards apart.
namespace CardWriting {

struct Card {
    std::string user;  // for the progress lines: not a secret
    SecureString text;
};

struct Timing {
    std::chrono::milliseconds tag{std::chrono::seconds(60)};      // to put a tag on the reader
    std::chrono::milliseconds removal{std::chrono::seconds(60)};  // to take it off again
};

struct Summary {
    std::size_t written = 0;
    std::size_t failed = 0;
    std::size_t notDone = 0;  // never tried: the run stopped before them
};

// -writecard: one card onto the tag on the reader, or the first one put there within the time.
// True when it was written and read back equal.
bool writeOne(TagWriterDevice& device, const Card& card, const Timing& timing, std::ostream& out,
              std::ostream& err);

// -writecards: every card in turn, each on a tag of its own: "Card 3 of 30 (CORP/carol): put a card
// on the reader", then the outcome, then waiting for the tag to be taken off before the next card
// (not after the last: the summary comes at once). A tag that is refused
// fails its card and the run goes on with the next. The run stops early when no tag comes or one
// is not taken off in time, when the readers fail, or on stop().
Summary writeAll(TagWriterDevice& device, const std::vector<Card>& cards, const Timing& timing,
                 std::ostream& out, std::ostream& err);

}  // namespace CardWriting
