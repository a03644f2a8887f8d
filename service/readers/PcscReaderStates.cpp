/*
 * Tracks which smart-card readers are in use and when a card report is a new tap: setReaders
 * reconciles the reader list and its slots, and onCardState compares each report with the slot
 * kept for its reader.
 */
#include "service/readers/PcscReaderStates.h"

#include <algorithm>

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

PcscReaderStates::Changes PcscReaderStates::setReaders(const std::vector<std::string>& names) {
    Changes changes;
    std::vector<std::string> used;
    for (const std::string& name : names) {
        if (!choice_.uses(name)) {
            // A reader the setting leaves out is put in skipped only the first time it is ever
            // listed.
            if (!contains(skippedOnce_, name)) {
                skippedOnce_.push_back(name);
                changes.skipped.push_back(name);
            }
            continue;
        }
        // A name listed twice is used once.
        if (contains(used, name)) {
            continue;
        }
        used.push_back(name);
        if (!contains(used_, name)) {
            changes.appeared.push_back(name);
        }
    }
    for (const std::string& name : used_) {
        if (!contains(used, name)) {
            changes.gone.push_back(name);
            // Erasing the slot makes a returning reader's first report only record its state
            // again.
            slots_.erase(name);
        }
    }
    used_ = std::move(used);
    return changes;
}

bool PcscReaderStates::onCardState(const std::string& reader, bool present, std::uint32_t eventCount) {
    if (!contains(used_, reader)) {
        return false;
    }
    Slot& slot = slots_[reader];
    // Taken off and put back between two waits: the reader still has a card, but its count moved.
    const bool arrived = slot.seen && present && (!slot.present || slot.eventCount != eventCount);
    slot = {true, present, eventCount};
    return arrived;
}
