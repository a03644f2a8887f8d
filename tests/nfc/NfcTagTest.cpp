/*
 * Tests NfcTag::readText, NfcTag::writeText, NdefMessage::textMessage and TagUid against the fake
 * cards. Each case builds a fresh card from a lambda and checks the result kind, the text and, in
 * some cases, the exact APDUs sent. Byte helpers assemble NDEF records and TLV blocks by hand, so
 * the reader can be fed both well-formed and broken layouts. Card removal is placed at each step
 * with answersLeft. Write refusals are checked by scanning the logged commands for any update
 * instruction.
 */
#include "service/nfc/NfcTag.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/nfc/NdefMessage.h"
#include "service/nfc/TagUid.h"
#include "tests/nfc/FakeTags.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends right to a copy of left, so byte strings can be written as sums.
Bytes operator+(Bytes left, const Bytes& right) {
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

Bytes ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

// One record: the header byte as given (its SR bit picks the payload length's size).
Bytes record(std::uint8_t header, const std::string& type, const Bytes& payload) {
    // The bytes are header, type length, payload length, type, payload. With SR (0x10) set the
    // length is one byte, otherwise four big-endian bytes; kUri (0x91, type U, 12-byte payload)
    // begins 91 01 0C.
    Bytes bytes{header, static_cast<std::uint8_t>(type.size())};
    if (header & 0x10) {
        bytes.push_back(static_cast<std::uint8_t>(payload.size()));
    } else {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<std::uint8_t>(payload.size() >> shift));
        }
    }
    return bytes + ascii(type) + payload;
}

// The status byte is the language length with the UTF-16 bit clear, so the text is UTF-8:
// textPayload("one") is 02 'e' 'n' 'o' 'n' 'e'.
Bytes textPayload(const std::string& text, const std::string& language = "en") {
    return Bytes{static_cast<std::uint8_t>(language.size())} + ascii(language) + ascii(text);
}

// An NDEF block with a one- or three-byte length, then a terminator.
Bytes ndefBlock(const Bytes& message) {
    // TLV type 0x03. Lengths up to 254 take one byte, and from 255 on the length is 0xFF followed
    // by two big-endian bytes: the 310-byte long-form kLongText record gives 03 FF 01 36.
    Bytes block{0x03};
    if (message.size() < 0xFF) {
        block.push_back(static_cast<std::uint8_t>(message.size()));
    } else {
        block = block + Bytes{0xFF, static_cast<std::uint8_t>(message.size() >> 8), static_cast<std::uint8_t>(message.size())};
    }
    return block + message + Bytes{0xFE};
}

const std::string kCard = "V2:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
const std::string kLongText(300, 'x');
// Headers use the NDEF flags: 0x80 begins the message, 0x40 ends it, 0x20 marks a chunk, 0x10 a
// one-byte length, and the low bits give the type name format. kUri (0x91) begins the message but
// does not end it.
const Bytes kUri = record(0x91, "U", Bytes{0x04} + ascii("example.com"));
// kCard is 46 characters, giving a 49-byte payload, a 53-byte record under 0xD1 (begin, end,
// short) and a 56-byte block.
const Bytes kShortText = record(0xD1, "T", textPayload(kCard));

struct ReadCase {
    const char* name;
    // A factory rather than a card, so each run starts with an empty command log and untouched
    // memory.
    std::function<std::unique_ptr<FakeCard>()> card;
    const Bytes& atr;
    TagReadResult expected;
    std::string text;
};

// Defaults give a 144-byte data area. Type 4 defaults to a 0x800-byte file with MLe 0x3B.
std::unique_ptr<FakeCard> type2(const Bytes& area, std::size_t dataAreaSize = 144) {
    return std::make_unique<FakeType2Tag>(FakeType2Tag::formatted(dataAreaSize, area));
}

std::unique_ptr<FakeCard> type4(const Bytes& message, std::size_t fileSize = 0x800, std::uint16_t maxRead = 0x3B) {
    return std::make_unique<FakeType4Tag>(FakeType4Tag::formatted(fileSize, message, maxRead));
}

TEST(NfcTag, ReadsTheFirstTextRecordOrSaysWhyNot) {
    // 0x82 marks UTF-16 text with a two-byte language. Without a byte order mark the text is read
    // big-endian, so 00 EB becomes the UTF-8 bytes C3 AB.
    const Bytes utf16BigEndian = Bytes{0x82} + ascii("en") + Bytes{0x00, 'Z', 0x00, 'o', 0x00, 0xEB};
    // FF FE marks little-endian, and 3D D8 00 DE is a surrogate pair that must join into one
    // four-byte UTF-8 character.
    const Bytes utf16LittleEndianWithMark =
        Bytes{0x82} + ascii("en") + Bytes{0xFF, 0xFE, 'A', 0x00, 0x3D, 0xD8, 0x00, 0xDE};
    // Language length 0, then D83D followed by 0041: a high surrogate with no low one after it.
    const Bytes unpairedSurrogate = Bytes{0x80, 0xD8, 0x3D, 0x00, 'A'};
    const Bytes payload = textPayload(kCard, "de");
    // Splits the 49-byte payload into chunks of 5, 15 and 29 bytes. 0xB1 begins with the chunk
    // flag and type T, 0x36 continues with the chunk flag and no type, and 0x56 ends the chunk
    // chain.
    const Bytes chunked = record(0xB1, "T", Bytes(payload.begin(), payload.begin() + 5)) +
                          record(0x36, "", Bytes(payload.begin() + 5, payload.begin() + 20)) +
                          record(0x56, "", Bytes(payload.begin() + 20, payload.end()));
    // Two control TLVs of types 1 and 2 with three value bytes each, then two NULL bytes that the
    // reader must skip to reach the NDEF block.
    const Bytes controls = Bytes{0x01, 0x03, 0xA0, 0x0C, 0x34, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00};

    // The malformed cases carry their flaw in the bytes: 03 FF 00 90 claims 144 bytes in a
    // 128-byte area, 01 7F claims a 127-byte control block in 64 bytes, a lone 0x91 never ends the
    // message, two records carry the begin flag, and a truncated 51 01 after a good text record
    // spoils the whole read.
    const std::vector<ReadCase> cases = {
        {"short record", [&] { return type2(ndefBlock(kShortText)); }, kType2Atr, TagReadResult::text, kCard},
        {"long record, three-byte block length", [&] { return type2(ndefBlock(record(0xC1, "T", textPayload(kLongText))), 496); },
         kType2Atr, TagReadResult::text, kLongText},
        {"text after a URI record", [&] { return type2(ndefBlock(kUri + record(0x51, "T", textPayload(kCard)))); },
         kType2Atr, TagReadResult::text, kCard},
        {"two texts: the first", [&] { return type2(ndefBlock(record(0x91, "T", textPayload("one")) + record(0x51, "T", textPayload("two")))); },
         kType2Atr, TagReadResult::text, "one"},
        {"UTF-16 without byte order mark", [&] { return type2(ndefBlock(record(0xD1, "T", utf16BigEndian))); },
         kType2Atr, TagReadResult::text, "Zo\xC3\xAB"},
        {"UTF-16 little-endian, surrogate pair", [&] { return type2(ndefBlock(record(0xD1, "T", utf16LittleEndianWithMark))); },
         kType2Atr, TagReadResult::text, "A\xF0\x9F\x98\x80"},
        {"chunked record joined", [&] { return type2(ndefBlock(chunked)); }, kType2Atr, TagReadResult::text, kCard},
        {"control blocks and NULL bytes first", [&] { return type2(controls + ndefBlock(kShortText)); },
         kType2Atr, TagReadResult::text, kCard},
        {"empty NDEF block", [&] { return type2(Bytes{0x03, 0x00, 0xFE}); }, kType2Atr, TagReadResult::noText, ""},
        {"terminator only", [&] { return type2(Bytes{0xFE}); }, kType2Atr, TagReadResult::noText, ""},
        {"data area of zeros", [&] { return type2(Bytes{}); }, kType2Atr, TagReadResult::noText, ""},
        {"URI record only", [&] { return type2(ndefBlock(record(0xD1, "U", Bytes{0x04} + ascii("a.b")))); },
         kType2Atr, TagReadResult::noText, ""},
        {"empty record", [&] { return type2(ndefBlock(Bytes{0xD0, 0x00, 0x00})); }, kType2Atr, TagReadResult::noText, ""},
        {"block length past the container's size", [&] { return type2(Bytes{0x03, 0xFF, 0x00, 0x90} + kShortText, 128); },
         kType2Atr, TagReadResult::malformed, ""},
        {"control block running past the area", [&] { return type2(Bytes{0x01, 0x7F}, 64); },
         kType2Atr, TagReadResult::malformed, ""},
        {"record cut off by the block", [&] {
             // The block length is 49 while the record needs 53 bytes.
             return type2(Bytes{0x03, static_cast<std::uint8_t>(kShortText.size() - 4)} + kShortText);
         }, kType2Atr, TagReadResult::malformed, ""},
        {"message without its end record", [&] { return type2(ndefBlock(record(0x91, "T", textPayload(kCard)))); },
         kType2Atr, TagReadResult::malformed, ""},
        {"second record marked as the beginning", [&] { return type2(ndefBlock(kUri + record(0xD1, "T", textPayload(kCard)))); },
         kType2Atr, TagReadResult::malformed, ""},
        {"chunk continued with a type", [&] {
             // The last chunk carries a type of its own, which must be rejected.
             return type2(ndefBlock(record(0xB1, "T", textPayload("ab")) + record(0x56, "T", ascii("c"))));
         }, kType2Atr, TagReadResult::malformed, ""},
        {"language past the payload", [&] { return type2(ndefBlock(record(0xD1, "T", Bytes{0x05, 'e', 'n'}))); },
         kType2Atr, TagReadResult::malformed, ""},
        {"text that is not UTF-8", [&] { return type2(ndefBlock(record(0xD1, "T", Bytes{0x02, 'e', 'n', 0xC3, 0x28}))); },
         kType2Atr, TagReadResult::malformed, ""},
        {"unpaired surrogate", [&] { return type2(ndefBlock(record(0xD1, "T", unpairedSurrogate))); },
         kType2Atr, TagReadResult::malformed, ""},
        {"text before a broken record", [&] { return type2(ndefBlock(record(0x91, "T", textPayload(kCard)) + Bytes{0x51, 0x01})); },
         kType2Atr, TagReadResult::malformed, ""},
        {"Type 2 without NFC Forum magic", [&] { return std::make_unique<FakeType2Tag>(Bytes(64, 0)); },
         kType2Atr, TagReadResult::notNfcForum, ""},
        {"Type 4, MLe of 15", [&] { return type4(kShortText, 0x800, 0x0F); }, kType4Atr, TagReadResult::text, kCard},
        {"Type 4, long record", [&] { return type4(record(0xC1, "T", textPayload(kLongText))); },
         kType4Atr, TagReadResult::text, kLongText},
        {"Type 4, empty file", [&] { return type4(Bytes{}); }, kType4Atr, TagReadResult::noText, ""},
        {"Type 4, length past the file's maximum", [&] {
             auto tag = FakeType4Tag::formatted(0x40, kShortText);
             // A 0x40 file holds at most 62 message bytes. Raising the high length byte makes the
             // length 0x0135, which is 309.
             tag.files[0xE104][0] = 0x01;
             return std::make_unique<FakeType4Tag>(tag);
         }, kType4Atr, TagReadResult::malformed, ""},
        {"Type 4, container with an MLe below 15", [&] {
             auto tag = FakeType4Tag::formatted(0x800, kShortText);
             // Byte 4 is MLe's low byte, so MLe becomes 14, under the 15-byte container size.
             tag.files[0xE103][4] = 0x0E;
             return std::make_unique<FakeType4Tag>(tag);
         }, kType4Atr, TagReadResult::malformed, ""},
        {"Type 4, container without the NDEF file", [&] {
             auto tag = FakeType4Tag::formatted(0x800, kShortText);
             // The container still names E104, but selecting that file now answers kNotFound.
             tag.files.erase(0xE104);
             return std::make_unique<FakeType4Tag>(tag);
         }, kType4Atr, TagReadResult::malformed, ""},
        {"contact card answering 6A82", [&] { return std::make_unique<FakeOtherCard>(); }, kType4Atr,
         TagReadResult::notNfcForum, ""},
        {"storage card that is no tag", [&] { return std::make_unique<FakeOtherCard>(); }, kType2Atr,
         TagReadResult::notNfcForum, ""},
    };
    for (const ReadCase& test : cases) {
        SCOPED_TRACE(test.name);
        const std::unique_ptr<FakeCard> card = test.card();
        // Starts non-empty, so every non-text case also checks that readText clears the output.
        SecureString text("left over");
        EXPECT_EQ(NfcTag::readText(*card, test.atr, text), test.expected);
        EXPECT_EQ(text.view(), test.text);
    }
}

TEST(NfcTag, Type2ReadsOnlyUpToTheEndOfTheNdefBlockAndNeverPastTheContainersSize) {
    // The block starts at byte 16 (page 4). Its 56 bytes fit in pages 4 to 17, read four pages at
    // a time, so the reads are pages 4, 8, 12 and 16 and nothing more of the 496-byte area.
    FakeType2Tag tag = FakeType2Tag::formatted(496, ndefBlock(kShortText));
    SecureString text;
    ASSERT_EQ(NfcTag::readText(tag, kType2Atr, text), TagReadResult::text);
    // The container's page, then the four 16-byte reads that cover the 56-byte block.
    const std::vector<Bytes> expected{{0xFF, 0xB0, 0x00, 0x03, 0x10}, {0xFF, 0xB0, 0x00, 0x04, 0x10},
                                      {0xFF, 0xB0, 0x00, 0x08, 0x10}, {0xFF, 0xB0, 0x00, 0x0C, 0x10},
                                      {0xFF, 0xB0, 0x00, 0x10, 0x10}};
    EXPECT_EQ(tag.commands, expected);

    // A container claiming 64 bytes in front of 496 bytes of NULL blocks: four reads of the area.
    FakeType2Tag padded = FakeType2Tag::formatted(496, Bytes{});
    // A size byte of 8 means 64 bytes. Over an area of zeros the reader scans to that end: 64 / 16
    // gives 4 reads, plus the container page.
    padded.memory[14] = 64 / 8;
    EXPECT_EQ(NfcTag::readText(padded, kType2Atr, text), TagReadResult::noText);
    EXPECT_EQ(padded.commands.size(), 1u + 4u);
}

TEST(NfcTag, ACardTakenAwayMidReadIsLostWhateverTheStep) {
    // A Type 2 read needs five answers (the container plus four reads), so counts 0 to 4 lose the
    // tag while 5 and 6 read it. The Type 4 read needs more than six answers and is lost every
    // time.
    for (long answers = 0; answers < 7; ++answers) {
        SCOPED_TRACE(answers);
        FakeType2Tag type2Tag = FakeType2Tag::formatted(144, ndefBlock(kShortText));
        FakeType4Tag type4Tag = FakeType4Tag::formatted(0x800, kShortText, 0x0F);
        type2Tag.answersLeft = answers;
        type4Tag.answersLeft = answers;
        SecureString text;
        EXPECT_EQ(NfcTag::readText(type2Tag, kType2Atr, text), answers < 5 ? TagReadResult::lost : TagReadResult::text);
        EXPECT_EQ(NfcTag::readText(type4Tag, kType4Atr, text), TagReadResult::lost);
        // Holds even for 5 and 6, where the Type 2 read has just filled text, so a lost read
        // clears it.
        EXPECT_TRUE(text.empty());
    }
}

TEST(NfcTag, WrittenTextReadsBackOnEveryTagKind) {
    // kCard followed by é (C3 A9), a two-byte UTF-8 character.
    const std::string kText = kCard + "\xC3\xA9";
    struct Case {
        const char* name;
        std::function<std::unique_ptr<FakeCard>()> card;
        const Bytes& atr;
        std::string text;
    };
    // The older card's 120-character text is replaced by a shorter one. On Type 2, the
    // 300-character kLongText needs a three-byte block length; on Type 4 it needs a four-byte
    // payload length.
    const std::vector<Case> cases = {
        {"Type 2 holding an older card", [&] { return type2(ndefBlock(record(0xD1, "T", textPayload(kLongText.substr(0, 120))))); },
         kType2Atr, kText},
        {"Type 2, three-byte block length", [&] { return type2(Bytes{}, 496); }, kType2Atr, kLongText},
        {"Type 4 in pieces of 16 bytes", [&] {
             // A 0x100 file with MLe 15 and MLc 16, so both the write and the read-back go in
             // small pieces.
             return std::make_unique<FakeType4Tag>(FakeType4Tag::formatted(0x100, Bytes{}, 0x0F, 0x10));
         }, kType4Atr, kText},
        {"Type 4, long record", [&] { return type4(kShortText); }, kType4Atr, kLongText},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::unique_ptr<FakeCard> card = test.card();
        // Reads back from the same card object, so the check sees what the write left in memory or
        // files.
        ASSERT_EQ(NfcTag::writeText(*card, test.atr, test.text), TagWriteResult::written);
        SecureString text;
        EXPECT_EQ(NfcTag::readText(*card, test.atr, text), TagReadResult::text);
        EXPECT_EQ(text.view(), test.text);
    }
}

TEST(NfcTag, TheWrittenMessageIsOneShortTextRecordInEnglishInOneNdefBlock) {
    // The payload length of 6 is the status byte 0x02, 'en' and three letters. Header 0xD1 makes
    // it one short record that both begins and ends the message.
    const SecureBytes message = NdefMessage::textMessage("abc");
    EXPECT_EQ(Bytes(message.begin(), message.end()),
              (Bytes{0xD1, 0x01, 0x06, 'T', 0x02, 'e', 'n', 'a', 'b', 'c'}));
    // The area is prefilled with 0x55, so the zeros after 0xFE in page 7 show that the writer
    // fills the rest of its last page.
    FakeType2Tag tag = FakeType2Tag::formatted(48, Bytes(48, 0x55));
    ASSERT_EQ(NfcTag::writeText(tag, kType2Atr, "abc"), TagWriteResult::written);
    EXPECT_EQ(Bytes(tag.memory.begin() + 16, tag.memory.begin() + 32),
              (Bytes{0x03, 0x0A, 0xD1, 0x01, 0x06, 'T', 0x02, 'e', 'n', 'a', 'b', 'c', 0xFE, 0x00, 0x00, 0x00}));
}

TEST(NfcTag, RefusesLockedSmallAndUnformattedTagsLeavingThemAsTheyWere) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<FakeCard>()> card;
        const Bytes& atr;
        TagWriteResult expected;
    };
    const Bytes old = ndefBlock(kShortText);
    // kCard + kCard makes a 99-byte record and a 102-byte block, too big for a 48-byte area and,
    // with the two length bytes, for a 64-byte file. Access 0x0F and write access 0xFF are the
    // locked cases.
    const std::vector<Case> cases = {
        {"Type 2 locked", [&] { return std::make_unique<FakeType2Tag>(FakeType2Tag::formatted(144, old, 0x0F)); },
         kType2Atr, TagWriteResult::locked},
        {"Type 2 too small", [&] { return type2(old, 48); }, kType2Atr, TagWriteResult::tooSmall},
        {"Type 2 not formatted", [&] { return std::make_unique<FakeType2Tag>(Bytes(64, 0)); }, kType2Atr,
         TagWriteResult::notNfcForum},
        {"Type 4 locked", [&] {
             return std::make_unique<FakeType4Tag>(FakeType4Tag::formatted(0x800, kShortText, 0x3B, 0x34, 0xFF));
         }, kType4Atr, TagWriteResult::locked},
        {"Type 4 too small", [&] { return type4(kShortText, 0x40); }, kType4Atr, TagWriteResult::tooSmall},
        {"contact card", [&] { return std::make_unique<FakeOtherCard>(); }, kType4Atr, TagWriteResult::notNfcForum},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::unique_ptr<FakeCard> card = test.card();
        EXPECT_EQ(NfcTag::writeText(*card, test.atr, kCard + kCard), test.expected);
        for (const Bytes& command : card->commands) {
            // 0xD6 is the instruction byte of both FF D6 page writes and 00 D6 updates, so a write
            // of either kind fails the case.
            EXPECT_FALSE(command.size() > 1 && (command[1] == 0xD6)) << "a write was sent";
        }
    }
}

TEST(NfcTag, ATagTakenAwayMidWriteReadsAsEmptyNotAsAMix) {
    for (long answers = 2; answers < 8; ++answers) {
        SCOPED_TRACE(answers);
        FakeType2Tag type2Tag = FakeType2Tag::formatted(144, ndefBlock(kShortText));
        // MLc 0x10 splits the 109 bytes of length and record into several updates, so the card can
        // vanish between them.
        FakeType4Tag type4Tag = FakeType4Tag::formatted(0x800, kShortText, 0x3B, 0x10);
        // Past the reads of the capability containers and the selections.
        type2Tag.answersLeft = answers;
        type4Tag.answersLeft = answers + 3;
        EXPECT_EQ(NfcTag::writeText(type2Tag, kType2Atr, kLongText.substr(0, 100)), TagWriteResult::lost);
        EXPECT_EQ(NfcTag::writeText(type4Tag, kType4Atr, kLongText.substr(0, 100)), TagWriteResult::lost);
        // -1 removes the limit, so the read-back runs to the end.
        type2Tag.answersLeft = -1;
        type4Tag.answersLeft = -1;
        SecureString text;
        // Wherever the write stopped, the tag must show no text at all: neither the old kShortText
        // nor part of the new message.
        EXPECT_EQ(NfcTag::readText(type2Tag, kType2Atr, text), TagReadResult::noText);
        EXPECT_EQ(NfcTag::readText(type4Tag, kType4Atr, text), TagReadResult::noText);
    }
}

TEST(TagUid, ReadsAndDescribesTheUid) {
    // TagUid::read is answered by the FF CA 00 00 branch, which returns the fake's uid.
    FakeType2Tag tag = FakeType2Tag::formatted(48);
    std::vector<std::uint8_t> uid;
    ASSERT_TRUE(TagUid::read(tag, uid));
    EXPECT_EQ(TagUid::describe(uid), "7-byte UID 04:A1:B2:C3:D4:E5:F6");
    FakeOtherCard other;
    // FakeOtherCard answers kNoClass to the FF class byte, so the read reports failure.
    EXPECT_FALSE(TagUid::read(other, uid));
}

}  // namespace
