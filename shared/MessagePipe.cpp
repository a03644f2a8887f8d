#include "shared/MessagePipe.h"

#include <algorithm>
#include <cstring>

#include "shared/Log.h"
#include "shared/Pipe.h"
#include "shared/SecureWipe.h"

namespace {

constexpr std::size_t kHeaderSize = sizeof(MessagePipe::kMessageHeader);
// Marker, id and size: what must be there before the frame's length is known.
constexpr std::size_t kPrefixSize = kHeaderSize + sizeof(PipeMessage);

}  // namespace

void MessagePipe::addHandler(Handler handler) {
    handlers_.add(std::move(handler));
}

std::size_t MessagePipe::send(const PipeMessage* message) {
    Pipe* const pipe = pipe_.load();
    if (pipe == nullptr) {
        Log::debug("No pipe to send message %04x on, dropped", static_cast<unsigned>(message->id));
        return 0;
    }
    const SecureBytes bytes = frame(message);
    if (bytes.empty()) {
        Log::error("Message %04x has an invalid size %u, not sent", static_cast<unsigned>(message->id),
                   static_cast<unsigned>(message->size));
        return 0;
    }
    return pipe->write(DataBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())), recipients_);
}

SecureBytes MessagePipe::frame(const PipeMessage* message) {
    const std::uint16_t size = message->size;
    if (size < sizeof(PipeMessage)) {
        return {};
    }
    SecureBytes bytes(kHeaderSize + size);
    std::memcpy(bytes.data(), kMessageHeader, kHeaderSize);
    std::memcpy(bytes.data() + kHeaderSize, message, size);
    return bytes;
}

void MessagePipe::dispatch(const PipeMessage* message) {
    handlers_.invoke(message);
}

void MessagePipe::onData(const DataBuffer& data) {
    // A frame cut off when its connection ended would otherwise swallow the next connection's
    // first frame as its body: a lost card, or one whose password is half from another card.
    if (dropUnfinished_.exchange(false)) {
        secureEraseFront(receiveBuffer_, receiveBuffer_.size());
    }
    receiveBuffer_.insert(receiveBuffer_.end(), data.data, data.data + data.size);

    // Frames are consumed by moving `position`; the buffer is cut once at the end, so a chunk of
    // junk costs one pass instead of one move per dropped byte.
    std::size_t position = 0;
    while (position < receiveBuffer_.size()) {
        const std::uint8_t* const start = receiveBuffer_.data() + position;
        const std::size_t available = receiveBuffer_.size() - position;
        if (available <= kHeaderSize) {
            Log::debug("Waiting for message header %i", static_cast<int>(available));
            break;
        }
        if (!std::equal(start, start + kHeaderSize, kMessageHeader)) {
            skipInvalidByte();
            ++position;
            continue;
        }
        if (available < kPrefixSize) {
            Log::debug("Waiting for message ID");
            break;
        }
        const std::size_t size = start[5] | (start[6] << 8);
        if (size < sizeof(PipeMessage)) {
            // A message cannot be shorter than its own id and size; this is no frame.
            skipInvalidByte();
            ++position;
            continue;
        }
        const std::size_t frameLength = kHeaderSize + size;
        if (available < frameLength) {
            Log::debug("Waiting for message body");
            break;
        }
        endInvalidRun();
        const std::uint16_t id = start[3] | (start[4] << 8);
        if (id == messageId("MessagePipeConnected") || id == messageId("MessagePipeDisconnected")) {
            // Each process makes these for its own connections; one from the wire is forged and
            // would upset the receiver's count of connections (the service's count of providers).
            dropForged(id);
        } else {
            dispatch(reinterpret_cast<const PipeMessage*>(start + kHeaderSize));
        }
        position += frameLength;
    }
    secureEraseFront(receiveBuffer_, position);
}

void MessagePipe::onState(bool connected) {
    Log::debug("MessagePipe::onState %i", connected ? 1 : 0);
    endInvalidRun();
    if (connected) {
        dropUnfinished_ = true;
    } else {
        std::lock_guard guard(forgedLock_);
        forged_.finish();
    }
    const PipeMessage message{connected ? messageId("MessagePipeConnected") : messageId("MessagePipeDisconnected"),
                              sizeof(PipeMessage)};
    // Handlers count connections by these two: each must hear both, whatever another one throws.
    handlers_.invokeAll(&message);
}

void MessagePipe::dropForged(std::uint16_t id) {
    std::lock_guard guard(forgedLock_);
    if (forged_.take()) {
        Log::error("Ignored message %04x from the pipe", static_cast<unsigned>(id));
    }
}

void MessagePipe::skipInvalidByte() {
    ++invalidRun_;
    if (invalidRun_ <= kReportedInvalidBytes) {
        Log::error("Invalid message header. Skipping data!");
    }
}

void MessagePipe::endInvalidRun() {
    if (invalidRun_ > kReportedInvalidBytes) {
        Log::error("Skipped %zu bytes of invalid data in all", invalidRun_);
    }
    invalidRun_ = 0;
}
