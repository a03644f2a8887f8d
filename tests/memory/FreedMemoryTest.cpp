#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "provider/CredentialRecord.h"
#include "service/CredentialStore.h"
#include "service/cards/CardFormatV2.h"
#include "service/cards/CardKeySettings.h"
#include "service/cards/CardText.h"
#include "service/cards/PayloadCodec.h"
#include "service/readers/AndroidReceiver.h"
#include "service/readers/CardPath.h"
#include "service/readers/ControlFrames.h"
#include "service/readers/PendingInput.h"
#include "service/readers/QuillonMessages.h"
#include "shared/CommunicationChannel.h"
#include "shared/ErrorBudget.h"
#include "shared/MessageCredentials.h"
#include "shared/MessagePipe.h"
#include "shared/WipingAllocator.h"
#include "tests/memory/FreedBlockScanner.h"

namespace {

constexpr char kUser[] = "CORP/alice";

// A password no other text of the program contains: a marker, then filler up to `length`.
SecureString plantedPassword(std::size_t length) {
    SecureString password("Zq7-planted-Secret-", 19);
    while (password.size() < length) {
        password.push_back(static_cast<char>('a' + password.size() % 26));
    }
    password.resize(length);
    return password;
}

SecureString credentialJson(const SecureString& password) {
    SecureString json(R"({"u":")", 6);
    json.append(kUser);
    json.append(R"(","p":")");
    json.append(password);
    json.append(R"("})");
    return json;
}

// Hands `bytes` to `consume` in pieces of `piece` bytes, as reads of a pipe or a port deliver them.
template <class Bytes>
void inPieces(const Bytes& bytes, std::size_t piece, const std::function<void(const DataBuffer&)>& consume) {
    for (std::size_t offset = 0; offset < bytes.size(); offset += piece) {
        const std::size_t count = std::min(piece, bytes.size() - offset);
        consume(DataBuffer(reinterpret_cast<const std::uint8_t*>(bytes.data()) + offset,
                           static_cast<std::uint32_t>(count)));
    }
}

// The credentials message the service sends, framed as it goes over the service pipe.
SecureBytes credentialsFrame(const SecureString& password) {
    auto* record = new MessageCredentials{};
    record->id = messageId("MessageCredentials");
    record->size = sizeof(MessageCredentials);
    std::memcpy(record->user, kUser, sizeof(kUser));
    std::memcpy(record->password, password.data(), std::min(password.size(), sizeof(record->password) - 1));
    SecureBytes frame(MessagePipe::kMessageHeader, MessagePipe::kMessageHeader + sizeof(MessagePipe::kMessageHeader));
    const auto* image = reinterpret_cast<const std::uint8_t*>(record);
    frame.insert(frame.end(), image, image + sizeof(MessageCredentials));
    secureWipe(record, sizeof(MessageCredentials));
    delete record;
    return frame;
}

// The provider's side of a tap: the service pipe's bytes arrive in reads of 1,023 bytes, the
// message pipe cuts the frame out and the tile keeps the record.
void providerReceives(const SecureString& password) {
    const SecureBytes frame = credentialsFrame(password);
    MessagePipe pipe;
    CredentialRecord record;
    pipe.addHandler([&](const PipeMessage* message) {
        if (message->id == messageId("MessageCredentials")) {
            record.store(message);
        }
    });
    inPieces(frame, 1023, [&](const DataBuffer& data) { pipe.onData(data); });
    record.clear();
}

// The service's side: the store takes the card's JSON and sends the record once a provider is
// connected.
void storeSends(const SecureString& password) {
    const SecureString json = credentialJson(password);
    SecureBytes sent;
    CommunicationChannel::ScopedSendSink sink([&](const PipeMessage* message) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(message);
        sent.assign(bytes, bytes + message->size);
    });
    CredentialStore::setCredentialData(DataBuffer(reinterpret_cast<const std::uint8_t*>(json.data()),
                                                  static_cast<std::uint32_t>(json.size())));
    const PipeMessage connected{messageId("MessagePipeConnected"), sizeof(PipeMessage)};
    const PipeMessage disconnected{messageId("MessagePipeDisconnected"), sizeof(PipeMessage)};
    CredentialStore::onPipeMessage(&connected);
    CredentialStore::onPipeMessage(&disconnected);
    CredentialStore::reset();
}

// A card as one reader gets it: the bytes the reader reads, and the card text they carry.
struct ReaderInput {
    SecureBytes stream;
    SecureString cardText;
};

SecureBytes bytesOf(const SecureString& text) {
    return SecureBytes(text.begin(), text.end());
}

// The card key of the V2 cards: bytes that no other block of the process holds by chance.
SecureBytes cardKey() {
    const std::string_view marker = "Zq7-planted-card-key-32-bytes-!!";
    return SecureBytes(marker.begin(), marker.end());
}

SecureString cardText(const SecureString& password, bool v2) {
    const SecureString json = credentialJson(password);
    std::string text;
    if (v2) {
        CardFormatV2::encode(cardKey(), json.view(), text);
    } else {
        // The codec takes a plain string: the test's own copy is wiped before it is freed.
        std::string plainJson(json.data(), json.size());
        PayloadCodec::encryptPayload(plainJson, text);
        secureWipe(plainJson.data(), plainJson.size());
    }
    SecureString card(text.data(), text.size());
    secureWipe(text.data(), text.size());
    return card;
}

// A serial card reader: noise, then the card's line (a V2 text, or a legacy card's JSON) ended by
// CR LF, then the start of another card.
ReaderInput serialInput(const SecureString& password, bool v2) {
    ReaderInput input;
    input.cardText = v2 ? cardText(password, true) : credentialJson(password);
    SecureString stream("noise\n", 6);
    stream.append(input.cardText);
    stream.append("\r\n");
    stream.append(input.cardText.data(), input.cardText.size() / 2);
    input.stream = bytesOf(stream);
    return input;
}

// The display application's NFC message, framed as it comes over the control pipe.
ReaderInput controlPipeInput(const SecureString& password, bool v2) {
    ReaderInput input;
    input.cardText = cardText(password, v2);
    SecureString body(R"({"message":[{"type":"nfc","datatype":"text","text":")", 52);
    body.append(input.cardText);
    body.append(R"("}]})");
    input.stream = SecureBytes{kControlFrameMarker, static_cast<std::uint8_t>(body.size() & 0xFF),
                               static_cast<std::uint8_t>(body.size() >> 8)};
    input.stream.insert(input.stream.end(), body.begin(), body.end());
    return input;
}

// The serial reader takes the stream in small reads.
void serialTap(const SecureBytes& stream) {
    AndroidReceiver receiver(1);
    inPieces(stream, 7, [&](const DataBuffer& data) { receiver.onData(data); });
    CredentialStore::reset();
}

// The control-pipe reader's steps: the frame in small reads, its NFC texts, each card's path.
void controlPipeTap(const SecureBytes& stream) {
    PendingInput buffer("frame");
    ErrorBudget invalidHeaders("invalid control frame headers");
    ErrorBudget notJson("bodies that are no JSON");
    ErrorBudget cardErrors("errors of NFC texts that are no card");
    inPieces(stream, 5, [&](const DataBuffer& data) {
        takeControlFrames(buffer, data, PendingInput::Clock::now(), invalidHeaders, [&](const DataBuffer& frameBody) {
            const SecureString text(reinterpret_cast<const char*>(frameBody.data), frameBody.size);
            forEachNfcText(text.view(), notJson, [&](const SecureString& card) {
                const ErrorBudget::Scope scope(cardErrors);
                CardPath::take(card.view(), "display application pipe", CardText::LegacyForm::payload);
            });
        });
    });
    CredentialStore::reset();
}

TEST(FreedMemory, NoFreedBlockHoldsThePasswordAfterATap) {
    ASSERT_TRUE(FreedBlockScanner::ready());
    struct Path {
        const char* name;
        void (*tap)(const SecureString&);
    };
    const Path paths[] = {
        {"provider receives the record", providerReceives},
        {"store sends the record", storeSends},
    };
    // A short password, and one long enough that buffers grow while it passes through them.
    for (const std::size_t length : {std::size_t{24}, std::size_t{1000}}) {
        const SecureString password = plantedPassword(length);
        // The marker alone: what any piece of a password left behind would contain.
        const std::string_view needle(password.data(), 19);
        for (const Path& path : paths) {
            FreedBlockScanner::plant(needle);
            path.tap(password);
            const std::size_t leaks = FreedBlockScanner::harvest();
            EXPECT_EQ(leaks, 0U) << path.name << ", password of " << length << " bytes: largest block "
                                 << FreedBlockScanner::largestHit() << " bytes";
        }
    }
}

// Every reader with every kind of card: neither the password nor the card text (as good as the
// password: a legacy card's key ships in the program) stays in a freed block. The card must
// log on, or the test would only watch a refusal.
TEST(FreedMemory, NoFreedBlockHoldsThePasswordOrTheCardTextAfterAReadersTap) {
    ASSERT_TRUE(FreedBlockScanner::ready());
    CardKeySettings settings;
    settings.key = cardKey();
    const CardKeySettingsOverride installed(std::move(settings));
    struct Path {
        const char* name;
        ReaderInput (*input)(const SecureString&, bool);
        void (*tap)(const SecureBytes&);
        bool v2;
    };
    const Path paths[] = {
        {"serial line, legacy card", serialInput, serialTap, false},
        {"serial line, V2 card", serialInput, serialTap, true},
        {"control-pipe card, legacy", controlPipeInput, controlPipeTap, false},
        {"control-pipe card, V2", controlPipeInput, controlPipeTap, true},
    };
    for (const std::size_t length : {std::size_t{24}, std::size_t{1000}}) {
        const SecureString password = plantedPassword(length);
        for (const Path& path : paths) {
            const ReaderInput input = path.input(password, path.v2);
            // The middle of the card text: past a V2 text's prefix, in what only this card holds.
            const std::size_t middle = input.cardText.size() / 2;
            const std::string_view needles[] = {std::string_view(password.data(), 19),
                                                input.cardText.view().substr(middle - 12, 24)};
            for (const std::string_view needle : needles) {
                // The serial stream's noise line is a refused card, told to the providers too.
                std::size_t sent = 0;
                CommunicationChannel::ScopedSendSink sink([&](const PipeMessage* message) {
                    sent += message->id == messageId("MessageCredentials") ? 1 : 0;
                });
                const PipeMessage connected{messageId("MessagePipeConnected"), sizeof(PipeMessage)};
                const PipeMessage disconnected{messageId("MessagePipeDisconnected"), sizeof(PipeMessage)};
                CredentialStore::onPipeMessage(&connected);
                FreedBlockScanner::plant(needle);
                path.tap(input.stream);
                const std::size_t leaks = FreedBlockScanner::harvest();
                CredentialStore::onPipeMessage(&disconnected);
                EXPECT_EQ(sent, 1U) << path.name << ": the card did not log on";
                EXPECT_EQ(leaks, 0U) << path.name << ", password of " << length << " bytes, needle "
                                     << (needle.data() == password.data() ? "password" : "card text")
                                     << ": largest block " << FreedBlockScanner::largestHit() << " bytes";
            }
        }
    }
}

// The scanner itself: a plain string that held the needle is seen when it is freed.
TEST(FreedMemory, ScannerSeesAPlainStringFreedWithTheNeedle) {
    ASSERT_TRUE(FreedBlockScanner::ready());
    const SecureString password = plantedPassword(40);
    FreedBlockScanner::plant(std::string_view(password.data(), 19));
    { std::string copy(password.data(), password.size()); }
    EXPECT_EQ(FreedBlockScanner::harvest(), 1U);
}

}  // namespace
