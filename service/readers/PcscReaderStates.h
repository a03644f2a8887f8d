#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shared/MachineSettings.h"

// The USB reader's bookkeeping between two waits on the smart-card API, without the API: which
// readers the NfcReaders setting lets it use, which of them came or went, and when a card on one
// of them is a tap to read. One tap is one read: a card is read when it arrives, not while it stays,
// and a card already on a reader when the service first sees the reader is not read (the service
// did not see it tapped; after a restart it may be the card someone left on the reader).
class PcscReaderStates {
public:
    explicit PcscReaderStates(MachineSettings::NfcReaderChoice choice) : choice_(std::move(choice)) {}

    struct Changes {
        std::vector<std::string> appeared;  // used readers that are new in the list
        std::vector<std::string> gone;      // used readers no longer in it
        std::vector<std::string> skipped;   // readers the setting leaves out, each told once
    };

    // The smart-card API's reader list now.
    Changes setReaders(const std::vector<std::string>& names);

    // Every used reader is gone (the smart-card service stopped); they are forgotten as setReaders({})
    // forgets them.
    Changes clear() { return setReaders({}); }

    // The used readers, in the list's order: those to wait on.
    const std::vector<std::string>& used() const { return used_; }

    // What a wait reported for `reader`: whether a card is in it, and the API's count of card
    // insertions and removals on it (zero where the API keeps none). True when a card arrived since
    // the last report, to be read now; the first report of a reader only records its state.
    bool onCardState(const std::string& reader, bool present, std::uint32_t eventCount);

private:
    struct Slot {
        bool seen = false;
        bool present = false;
        std::uint32_t eventCount = 0;
    };

    MachineSettings::NfcReaderChoice choice_;
    std::vector<std::string> used_;
    std::map<std::string, Slot> slots_;
    std::vector<std::string> skippedOnce_;
};
