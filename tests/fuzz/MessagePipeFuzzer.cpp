// The service pipe's receiving side, as the provider runs it: bytes from the pipe, in reads of any
// size, cut into messages by MessagePipe and handed to the tile's credentials record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "provider/CredentialRecord.h"
#include "shared/MessagePipe.h"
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
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ChunkedInput input(data, size);

    Receiver chunked;
    chunked.addTile();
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
