/*
 * Drives CardWriting and CardWritingCommand against scripted readers and fake NFC tags, then reads
 * each tag back to see what landed on it. FakeReaders hands out queued Tag values, one per
 * waitForTag. It records each tag taken off in taken and counts connects and releases, so a test
 * can check which tag got which card and that each connection was released. The command tests feed
 * standard input through a scripted LineReader. They decode the written text with PayloadCodec or
 * CardFormatV2 and compare it with the credential JSON. Each test builds its own readers and
 * streams, so tests share no state.
 */
#include "service/commands/CardWriting.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>

#include "service/cards/CardFormatV2.h"
#include "service/cards/PayloadCodec.h"
#include "service/commands/CardList.h"
#include "service/commands/CardWritingCommand.h"
#include "service/nfc/NfcTag.h"
#include "tests/nfc/FakeTags.h"

namespace {

using namespace std::chrono_literals;
using Wait = TagWriterDevice::Wait;

// A tag as the reader holds it: the fake card that answers commands, and the ATR that connect
// hands to the writer with it.
struct Tag {
    std::shared_ptr<FakeCard> card;
    std::vector<std::uint8_t> atr;
};

// A formatted, empty Type 2 tag whose data area is dataArea bytes. A small value gives a tag too
// small for a long card text, as the 48-byte case below shows.
Tag blankType2(std::size_t dataArea = 496) {
    return {std::make_shared<FakeType2Tag>(FakeType2Tag::formatted(dataArea)), kType2Atr};
}

// A formatted, empty 1024-byte Type 4 tag. writeAccess is passed through to the tag, and the
// read-only case below gives 0xFF.
Tag blankType4(std::uint8_t writeAccess = 0x00) {
    return {std::make_shared<FakeType4Tag>(FakeType4Tag::formatted(1024, {}, 0x3B, 0x34, writeAccess)), kType4Atr};
}

// A tag that acknowledges every write and keeps none: what a worn-out tag can do.
class ForgetfulType2Tag : public FakeType2Tag {
public:
    ForgetfulType2Tag() : FakeType2Tag(FakeType2Tag::formatted(496)) {}

protected:
    // Commands with instruction byte 0xD6 get the success status 0x9000 without reaching the base
    // class, so nothing is stored. Every other command, reads included, goes to FakeType2Tag,
    // which still holds its blank contents.
    std::uint16_t answer(std::span<const std::uint8_t> command, std::vector<std::uint8_t>& data) override {
        if (command.size() > 1 && command[1] == 0xD6) {
            return 0x9000;
        }
        return FakeType2Tag::answer(command, data);
    }
};

// Readers with tags put on in turn: each waitForTag finds the next one, each waitForRemoval takes
// it off. With none left a wait for a tag times out.
class FakeReaders : public TagWriterDevice {
public:
    // Tags still to be put on, taken from the front.
    std::deque<Tag> coming;
    // Tags moved off the reader by waitForRemoval, in the order they were taken off.
    std::vector<Tag> taken;
    bool tagStuck = false;              // waitForRemoval times out
    std::function<void()> onConnect;    // runs as a tag is connected (a Ctrl+C in mid-write)
    int connects = 0;
    int releases = 0;

    // Order matters here: a stop wins over a tag already on the reader. A tag still on the reader
    // is found again without taking a new one from coming.
    Wait waitForTag(std::chrono::milliseconds) override {
        if (stopped_) {
            return Wait::stopped;
        }
        if (onReader_.card) {
            return Wait::done;
        }
        if (coming.empty()) {
            return Wait::timedOut;
        }
        onReader_ = coming.front();
        coming.pop_front();
        return Wait::done;
    }
    // onConnect runs before the ATR is filled in, so a test can stop the readers while a card is
    // in the middle of being written.
    ApduChannel* connect(std::vector<std::uint8_t>& atr) override {
        ++connects;
        if (onConnect) {
            onConnect();
        }
        atr = onReader_.atr;
        return onReader_.card.get();
    }
    void release() override { ++releases; }
    // A stop is checked before tagStuck. Emptying onReader_ makes the next waitForTag take a new
    // tag from coming.
    Wait waitForRemoval(std::chrono::milliseconds) override {
        if (stopped_) {
            return Wait::stopped;
        }
        if (tagStuck) {
            return Wait::timedOut;
        }
        taken.push_back(onReader_);
        onReader_ = {};
        return Wait::done;
    }
    void stop() override { stopped_ = true; }
    std::string problem() const override { return "the readers failed"; }

private:
    // Has a null card while no tag is on the reader; waitForTag tests that pointer.
    Tag onReader_;
    bool stopped_ = false;
};

// Reads the text back through the real NfcTag reader, so a test sees what a later reader would
// see. A read that does not give text fails the test.
std::string textOn(const Tag& tag) {
    SecureString text;
    EXPECT_EQ(NfcTag::readText(*tag.card, tag.atr, text), TagReadResult::text);
    return std::string(text.view());
}

CardWriting::Card card(const char* user, const char* text) {
    return {user, SecureString(std::string_view(text))};
}

// Wait up to 1 second for a tag and up to 2 seconds for its removal. The timeout messages below
// show this order: "within 1 second" for a tag, "within 2 seconds" for a removal.
const CardWriting::Timing kTiming{1s, 2s};

}  // namespace

TEST(CardWriting, WritesEachCardOntoItsOwnTagAndSaysWhichTagItWas) {
    // Type 2, then Type 4, then a Type 2 whose 136-byte data area is still large enough for a
    // short card text.
    const Tag first = blankType2(), second = blankType4(), third = blankType2(136);
    FakeReaders readers;
    readers.coming = {first, second, third};
    const std::vector<CardWriting::Card> cards{card("CORP/alice", "card-text-of-alice"),
                                               card("CORP/bob", "card-text-of-bob"),
                                               card("./carol", "card-text-of-carol")};
    std::ostringstream out, err;
    const auto summary = CardWriting::writeAll(readers, cards, kTiming, out, err);

    EXPECT_EQ(summary.written, 3u);
    EXPECT_EQ(summary.failed + summary.notDone, 0u);
    // Each tag is taken off before the next card; the last one stays.
    EXPECT_EQ(readers.taken.size(), 2u);
    EXPECT_EQ(textOn(first), "card-text-of-alice");
    EXPECT_EQ(textOn(second), "card-text-of-bob");
    EXPECT_EQ(textOn(third), "card-text-of-carol");
    // Every connection was released, the one for the last card included.
    EXPECT_EQ(readers.connects, readers.releases);
    // The Type 2 fakes report a 7-byte UID; the Type 4 fake reports none, so its line says "UID
    // unknown".
    EXPECT_EQ(out.str(),
              "Card 1 of 3 (CORP/alice): put a card on the reader\n"
              "Card 1 of 3 (CORP/alice): written and checked (7-byte UID 04:A1:B2:C3:D4:E5:F6); take it off the reader\n"
              "Card 2 of 3 (CORP/bob): put a card on the reader\n"
              "Card 2 of 3 (CORP/bob): written and checked (UID unknown); take it off the reader\n"
              "Card 3 of 3 (./carol): put a card on the reader\n"
              "Card 3 of 3 (./carol): written and checked (7-byte UID 04:A1:B2:C3:D4:E5:F6); take it off the reader\n");
    EXPECT_EQ(err.str(), "");
}

TEST(CardWriting, ATagThatCannotTakeTheCardFailsItAndTheNextCardGoesOn) {
    struct Case {
        const char* what;
        Tag tag;
        std::string reason;
    };
    auto locked = blankType2();
    // Changing byte 15 of the formatted memory makes this tag read as locked against writing, the
    // reason its case expects.
    std::static_pointer_cast<FakeType2Tag>(locked.card)->memory[15] = 0x0F;
    auto readOnly = blankType4(0xFF);
    const Case cases[] = {
        {"locked Type 2", locked, "the tag is locked against writing"},
        {"read-only Type 4", readOnly, "the tag is locked against writing"},
        {"48-byte Type 2", blankType2(48), "the tag is too small for the card text"},
        {"contact card", {std::make_shared<FakeOtherCard>(), kType4Atr}, "the tag is not formatted for NFC Forum data"},
        {"tag that keeps nothing", {std::make_shared<ForgetfulType2Tag>(), kType2Atr},
         "the card read back differs from what was written"},
    };
    // 80 bytes is more than the 48-byte tag holds but within what the other good tags hold.
    const std::string text(80, 'T');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Tag next = blankType2();
        FakeReaders readers;
        // The failing tag comes first and a good tag after it, so each case also checks that the
        // run goes on to the second card.
        readers.coming = {c.tag, next};
        std::ostringstream out, err;
        const auto summary = CardWriting::writeAll(
            readers, {card("CORP/alice", text.c_str()), card("CORP/bob", text.c_str())}, kTiming, out, err);
        EXPECT_EQ(summary.written, 1u);
        EXPECT_EQ(summary.failed, 1u);
        // The failure goes to err with its reason. The run then ends with one line listing the
        // cards not written.
        EXPECT_EQ(err.str(), "Card 1 of 2 (CORP/alice): not written: " + c.reason +
                                 "; take it off the reader\nNot written: CORP/alice\n");
        // The failed tag is taken off like a written one. The good tag stays on the reader holding
        // the second card.
        EXPECT_EQ(readers.taken.size(), 1u);
        EXPECT_EQ(textOn(next), text);
        // The card text never appears in the progress output.
        EXPECT_EQ(out.str().find(text), std::string::npos);
    }
}

TEST(CardWriting, StopsBetweenCardsFinishingTheOneBeingWritten) {
    FakeReaders readers;
    readers.coming = {blankType2(), blankType2(), blankType2()};
    // Ctrl+C while the first card is being written.
    readers.onConnect = [&readers] { readers.stop(); };
    std::ostringstream out, err;
    const auto summary = CardWriting::writeAll(
        readers, {card("CORP/alice", "a"), card("CORP/bob", "b"), card("CORP/carol", "c")}, kTiming, out, err);
    // The card in progress is still written and checked. The two after it count as notDone and
    // never reach a connect.
    EXPECT_EQ(summary.written, 1u);
    EXPECT_EQ(summary.notDone, 2u);
    EXPECT_EQ(readers.connects, 1);
    // The word in parentheses is the reason the stopped wait gives.
    EXPECT_EQ(err.str(), "Stopped (stopped): 2 card(s) not written\n");
}

TEST(CardWriting, NoTagInTimeOrATagLeftOnTheReaderStopsTheRun) {
    {
        FakeReaders readers;
        // Only one tag for two cards: after the first card is written, the next waitForTag finds
        // nothing and times out.
        readers.coming = {blankType2()};
        std::ostringstream out, err;
        const auto summary = CardWriting::writeAll(readers, {card("CORP/alice", "a"), card("CORP/bob", "b")},
                                                   kTiming, out, err);
        EXPECT_EQ(summary.written, 1u);
        EXPECT_EQ(summary.notDone, 1u);
        EXPECT_EQ(err.str(), "Stopped (no card was put on the reader within 1 second): 1 card(s) not written\n");
    }
    {
        FakeReaders readers;
        readers.coming = {blankType2(), blankType2()};
        // The first card is written, then waitForRemoval times out, and the run stops before the
        // second card.
        readers.tagStuck = true;
        std::ostringstream out, err;
        const auto summary = CardWriting::writeAll(readers, {card("CORP/alice", "a"), card("CORP/bob", "b")},
                                                   kTiming, out, err);
        EXPECT_EQ(summary.written, 1u);
        EXPECT_EQ(summary.notDone, 1u);
        EXPECT_EQ(err.str(),
                  "Stopped (the card was not taken off the reader within 2 seconds): 1 card(s) not written\n");
    }
}

TEST(CardWriting, WriteOneWaitsForATagOnceAndSaysHowLong) {
    FakeReaders readers;
    std::ostringstream out, err;
    // No tag ever comes. writeOne waits once for the 60-second tag wait, states it in seconds in
    // both messages, and returns false.
    EXPECT_FALSE(CardWriting::writeOne(readers, card("CORP/alice", "a"), {60s, 60s}, out, err));
    EXPECT_EQ(out.str(), "Put a card on the reader for CORP/alice (waiting up to 60 seconds)\n");
    EXPECT_EQ(err.str(), "No card was put on the reader within 60 seconds: nothing written\n");

    // The same readers object is reused; this time a queued Type 4 tag is found.
    readers.coming = {blankType4()};
    std::ostringstream out2, err2;
    EXPECT_TRUE(CardWriting::writeOne(readers, card("CORP/alice", "alice-text"), {60s, 60s}, out2, err2));
    EXPECT_NE(out2.str().find("CORP/alice: written and checked"), std::string::npos);
    EXPECT_EQ(err2.str(), "");
}

namespace {

// Puts a program name in the place of argv[0], so parse sees the given values as the arguments
// that follow it.
CommandLine::Command parse(std::initializer_list<const char*> values) {
    std::vector<SecureString> arguments{SecureString(std::string_view("velmora_credential_service.exe"))};
    for (const char* value : values) {
        arguments.emplace_back(std::string_view(value));
    }
    return CommandLine::parse(arguments);
}

// Standard input holding `lines`, one per read.
CommandLineInput::LineReader input(std::vector<std::string> lines) {
    // The queue is held by shared_ptr, so every copy of the returned reader drains the same queue.
    // The prompt is ignored. An empty queue answers noInput, as standard input does at its end.
    auto left = std::make_shared<std::deque<std::string>>(lines.begin(), lines.end());
    return [left](const char*, SecureString& line) {
        if (left->empty()) {
            return PasswordLine::Result::noInput;
        }
        line = SecureString(std::string_view(left->front()));
        left->pop_front();
        return PasswordLine::Result::read;
    };
}

// A card written without a site key carries a PayloadCodec payload. Decrypting it gives the
// credential JSON to compare with credentialJson.
std::string legacyJson(const Tag& tag) {
    std::string json;
    EXPECT_TRUE(PayloadCodec::decryptPayload(textOn(tag), json));
    return json;
}

}  // namespace

TEST(CardWritingCommand, WritesTheListsCardsAsGenerateMakesThemAndCountsTheLinesItSkipped) {
    const Tag alice = blankType2(), dave = blankType4(), erin = blankType2();
    FakeReaders readers;
    readers.coming = {alice, dave, erin};
    std::ostringstream out, err;
    const int exit = CardWritingCommand::run(parse({"-writecards", "-"}), readers,
                                             input({"CORP/alice\tSecret-1", "# class 4b", "", "no tab here",
                                                    "CORP/\tpw", "CORP/bob\t", "/dave\tpw-d",
                                                    "CORP/erin\tpass\twith tab"}),
                                             kTiming, out, err);
    // Skipped lines make the run end with kExitFailed even though every valid card was written.
    // The clean one-line list below ends with kExitDone.
    EXPECT_EQ(exit, CommandLine::kExitFailed);
    EXPECT_EQ(legacyJson(alice), PayloadCodec::credentialJson("CORP/alice", "Secret-1").view());
    EXPECT_EQ(legacyJson(dave), PayloadCodec::credentialJson("/dave", "pw-d").view());
    EXPECT_EQ(legacyJson(erin), PayloadCodec::credentialJson("CORP/erin", "pass\twith tab").view());
    // Card numbers count only the three valid cards, not the eight lines.
    EXPECT_NE(out.str().find("Card 3 of 3 (CORP/erin): put a card on the reader\n"), std::string::npos);
    EXPECT_NE(out.str().find("Written 3, skipped 3, failed 0\n"), std::string::npos);
    EXPECT_EQ(err.str().substr(0, err.str().find("Warning")),
              "Line 4: skipped: no tab between the user name and the password\n"
              "Line 5: skipped: the user name is empty\n"
              "Line 6: skipped: the password is empty\n"
              "Line 7 (/dave): ");
    // No password appears in either stream. For the password with a tab, the test checks the part
    // before and through the tab.
    for (const char* secret : {"Secret-1", "pw-d", "pass\twith"}) {
        EXPECT_EQ((out.str() + err.str()).find(secret), std::string::npos) << secret;
    }

    FakeReaders more;
    more.coming = {blankType2()};
    std::ostringstream out2, err2;
    EXPECT_EQ(CardWritingCommand::run(parse({"-writecards", "-"}), more, input({"CORP/alice\tSecret-1"}), kTiming,
                                      out2, err2),
              CommandLine::kExitDone);
    EXPECT_EQ(out2.str().substr(out2.str().rfind("Written")), "Written 1, skipped 0, failed 0\n");
}

TEST(CardWritingCommand, SiteKeyedCardsOpenUnderTheKeyAndABadKeyWritesNothing) {
    const char* key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    SecureBytes keyBytes;
    // keyBytes holds the 32 raw bytes used below to open the written cards.
    for (int i = 0; i < 32; ++i) {
        keyBytes.push_back(static_cast<std::uint8_t>(i));
    }
    const Tag single = blankType4();
    FakeReaders readers;
    readers.coming = {single};
    std::ostringstream out, err;
    // -writecard -v2 takes the key in front of the user name and password.
    ASSERT_EQ(CardWritingCommand::run(parse({"-writecard", "-v2", key, "CORP/alice", "Secret-1"}), readers,
                                      input({}), kTiming, out, err),
              CommandLine::kExitDone);
    SecureString json;
    // Decoding with the raw key must give the same credential JSON that the legacy format carries.
    ASSERT_TRUE(CardFormatV2::decode(keyBytes, textOn(single), json));
    EXPECT_EQ(json.view(), PayloadCodec::credentialJson("CORP/alice", "Secret-1").view());

    const Tag bob = blankType2();
    FakeReaders bulk;
    bulk.coming = {bob};
    // -writecards -v2 keys every card on the list. The streams are reused because only the tag
    // contents are checked.
    ASSERT_EQ(CardWritingCommand::run(parse({"-writecards", "-v2", key, "-"}), bulk, input({"./bob\tpw-b"}), kTiming,
                                      out, err),
              CommandLine::kExitDone);
    ASSERT_TRUE(CardFormatV2::decode(keyBytes, textOn(bob), json));
    EXPECT_EQ(json.view(), PayloadCodec::credentialJson("./bob", "pw-b").view());

    FakeReaders untouched;
    untouched.coming = {blankType2()};
    std::ostringstream out2, err2;
    // A key that does not decode to 32 bytes is refused before any tag is waited for or connected.
    EXPECT_EQ(CardWritingCommand::run(parse({"-writecard", "-v2", "S2V5", "CORP/alice", "Secret-1"}), untouched,
                                      input({}), kTiming, out2, err2),
              CommandLine::kExitFailed);
    EXPECT_EQ(err2.str(), "Card key refused: it must be the base64 of exactly 32 bytes\n");
    EXPECT_EQ(untouched.connects, 0);
}

TEST(CardWritingCommand, AListWithNoCardOrInTheWrongEncodingWritesNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::string problem;
    };
    const Case cases[] = {
        {"empty", {}, "-writecards: the list on standard input holds no card (one line DOMAIN/user<TAB>password per card)"},
        {"comments only", {"# nobody", ""}, "-writecards: the list on standard input holds no card (one line DOMAIN/user<TAB>password per card)"},
        {"UTF-16", {"CORP/alice\tpw", std::string("\0C\0O", 4)},
         "-writecards: the list on standard input is UTF-16, not UTF-8 (as PowerShell writes it with > or Out-File): "
         "give it as UTF-8, for example with Out-File -Encoding utf8 (line 2)"},
        {"Windows-1252", {"CORP/Zo\xEB\tpw"},
         "-writecards: the list on standard input is not UTF-8 (perhaps text in a code page such as Windows-1252): "
         "give it as UTF-8 (line 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeReaders readers;
        readers.coming = {blankType2()};
        std::ostringstream out, err;
        // The whole list is checked before the first tag: a refused list exits with kExitUsage and
        // never connects.
        EXPECT_EQ(CardWritingCommand::run(parse({"-writecards", "-"}), readers, input(c.lines), kTiming, out, err),
                  CommandLine::kExitUsage);
        EXPECT_EQ(err.str(), c.problem + "\n");
        EXPECT_EQ(readers.connects, 0);
    }
}
