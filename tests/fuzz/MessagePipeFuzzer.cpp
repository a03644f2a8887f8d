// The service pipe's receiving side, as the provider runs it: bytes from the pipe, in reads of any
// size, cut into messages by MessagePipe and handed to the tile's credentials record and to what its
// information line says of the card readers and refused cards.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "provider/CredentialRecord.h"
#include "provider/TileNotice.h"
#include "shared/MessageCardRefused.h"
#include "shared/MessagePipe.h"
#include "shared/MessageReaderState.h"
#include "tests/fuzz/ChunkedInput.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kCredentialsId = messageId("MessageCredentials");

// A MessagePipe whose handler copies every message by its declared size, as a handler may.
struct Receiver {
    MessagePipe pipe;
    std::vector<Bytes> messages;

    Receiver() {
        pipe.addHandler([this](const PipeMessage* message) {
            const std::uint16_t size = message->size;
            FUZZ_CHECK(size >= sizeof(PipeMessage));
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(message);
            messages.emplace_back(bytes, bytes + size);
        });
    }

    // A second handler that passes credentials to a tile's record, as the provider does. The
    // record lives as long as the program, as a tile's lives as long as LogonUI shows it.
    void addTile() {
        static CredentialRecord record;
        pipe.addHandler([](const PipeMessage* message) {
            if (message->id == kCredentialsId && record.store(message)) {
                // The texts a tile hands to the logon never reach past their fields.
                record.read([](const UserNameParts& user, std::string_view password) {
                    FUZZ_CHECK(user.userName.size() <= sizeof(MessageCredentials::user));
                    FUZZ_CHECK(password.size() <= sizeof(MessageCredentials::password));
                });
            }
        });
    }

    // A third that reads reader states and refusals as the tile does (a message at least its
    // record's size, fields copied out) into the tile's notice, whatever reason and time stamp
    // they carry, and asks for the line.
    void addNotice() {
        static TileNotice notice;
        pipe.addHandler([](const PipeMessage* message) {
            constexpr std::int64_t now = 17'000'000'000 * SystemClock::kTicksPerSecond;
            if (message->id == kMessageReaderStateId && message->size >= sizeof(MessageReaderState)) {
                MessageReaderState state;
                std::memcpy(&state, message, sizeof(state));
                notice.setReadersOpen(state.readersOpen != 0);
            } else if (message->id == kMessageCardRefusedId && message->size >= sizeof(MessageCardRefused)) {
                MessageCardRefused refused;
                std::memcpy(&refused, message, sizeof(refused));
                const bool shown = notice.cardRefused(refused.reason, refused.timestamp, now);
                // Shown exactly while the tap is less than the notice's time away, in either direction.
                const std::int64_t stamp = refused.timestamp;
                const bool near = stamp > now - TileNotice::kShownFor && stamp < now + TileNotice::kShownFor;
                FUZZ_CHECK(shown == near);
                notice.expire(stamp);
            } else {
                return;
            }
            FUZZ_CHECK(!notice.text().empty());
        });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ChunkedInput input(data, size);

    Receiver chunked;
    chunked.addTile();
    chunked.addNotice();
    input.forEachRead([&](const DataBuffer& read) { chunked.pipe.onData(read); });
    Receiver whole;
    input.asOneRead([&](const DataBuffer& read) { whole.pipe.onData(read); });

    // How the stream was cut into reads changes nothing about the messages it holds.
    FUZZ_CHECK(chunked.messages == whole.messages);

    // Every message is a frame of the stream, in stream order, none overlapping the one before.
    const Bytes& stream = input.stream();
    auto searchFrom = stream.begin();
    for (const Bytes& message : chunked.messages) {
        const auto frame = MessagePipe::frame(reinterpret_cast<const PipeMessage*>(message.data()));
        FUZZ_CHECK(frame.size() == message.size() + sizeof(MessagePipe::kMessageHeader));
        const auto found = std::search(searchFrom, stream.end(), frame.begin(), frame.end());
        FUZZ_CHECK(found != stream.end());
        searchFrom = found + static_cast<std::ptrdiff_t>(frame.size());
    }
    return 0;
}
