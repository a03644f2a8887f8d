/*
 * Tests how PcscReaderStates picks readers from a name setting, reports each reader's appearance,
 * skip or loss once, and decides from each present flag and count whether a card tap should be
 * read. setReaders gives the changes since the last list, clear drops every reader, and
 * onCardState answers only for readers in use.
 */
#include "service/readers/PcscReaderStates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;
using Kind = MachineSettings::NfcReaderChoice::Kind;

const std::string kPicc = "ACS ACR1252 Dual Reader PICC 0";
const std::string kSam = "ACS ACR1252 Dual Reader SAM 0";
const std::string kOther = "Generic PICC Reader 1";

TEST(PcscReaderStates, TheSettingPicksTheReadersAndEachChangeIsToldOnce) {
    // Both PICC names match "picc" despite their capitals, so the match ignores case; the SAM name
    // is skipped.
    PcscReaderStates states({Kind::containing, "picc"});
    PcscReaderStates::Changes changes = states.setReaders({kPicc, kSam});
    EXPECT_EQ(changes.appeared, Names{kPicc});
    EXPECT_EQ(changes.skipped, Names{kSam});
    EXPECT_EQ(states.used(), Names{kPicc});

    // A reader already known is not told again, whatever its place in the list, and kSam's skip
    // stays untold.
    changes = states.setReaders({kSam, kPicc, kOther});
    EXPECT_EQ(changes.appeared, Names{kOther});
    EXPECT_TRUE(changes.gone.empty() && changes.skipped.empty());
    EXPECT_EQ(states.used(), (Names{kPicc, kOther}));

    changes = states.setReaders({kSam, kOther});
    EXPECT_EQ(changes.gone, Names{kPicc});
    changes = states.clear();
    EXPECT_EQ(changes.gone, Names{kOther});
    EXPECT_TRUE(states.used().empty());
    // After clear, kPicc appears anew, but kSam's skip is still not repeated.
    changes = states.setReaders({kPicc, kSam});
    EXPECT_EQ(changes.appeared, Names{kPicc});
    EXPECT_TRUE(changes.skipped.empty());

    PcscReaderStates none({Kind::none, ""});
    EXPECT_TRUE(none.setReaders({kPicc}).appeared.empty());
    EXPECT_FALSE(none.onCardState(kPicc, false, 0) || none.onCardState(kPicc, true, 1));
}

TEST(PcscReaderStates, ACardIsReadOnceWhenItArrivesAndNotWhereItWasAlready) {
    // The default setting uses kPicc and kOther but not kSam, as the last step shows.
    PcscReaderStates states({});
    states.setReaders({kPicc, kOther});
    const struct {
        const char* what;
        const std::string& reader;
        bool present;
        std::uint32_t count;
        bool read;
    } steps[] = {
        {"first report: a card left on the reader", kPicc, true, 4, false},
        {"it stays (the reader only changed its in-use flags)", kPicc, true, 4, false},
        {"taken off", kPicc, false, 5, false},
        {"tapped", kPicc, true, 6, true},
        {"still there", kPicc, true, 6, false},
        {"taken off and tapped again between two waits", kPicc, true, 8, true},
        {"first report of the other reader: empty", kOther, false, 0, false},
        {"tapped on the other reader, which counts nothing", kOther, true, 0, true},
        {"left there", kOther, true, 0, false},
        {"a reader not in use", kSam, true, 1, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(states.onCardState(step.reader, step.present, step.count), step.read);
    }

    // A reader that went away and came back with a card on it is seen anew.
    states.setReaders({kOther});
    // Re-adding kPicc clears its history: the report at count 9 is a first report again.
    states.setReaders({kOther, kPicc});
    EXPECT_FALSE(states.onCardState(kPicc, true, 9));
    EXPECT_FALSE(states.onCardState(kPicc, false, 10));
    EXPECT_TRUE(states.onCardState(kPicc, true, 11));
}

}  // namespace
