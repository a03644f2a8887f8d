#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "shared/CommunicationChannel.h"
#include "shared/PipeMessage.h"

// What the service sends through its channel while one lives: a copy of every message, in order,
// in place of the pipe. Every message counts as taken by one provider.
class SentMessages {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Copies of the messages with the id of `Message`, each checked to have that message's size.
    template <typename Message>
    std::vector<Message> of(std::uint16_t id) const {
        std::vector<Message> found;
        for (const Bytes& bytes : all()) {
            const auto* header = reinterpret_cast<const PipeMessage*>(bytes.data());
            if (header->id == id && bytes.size() == sizeof(Message)) {
                Message message;
                std::memcpy(&message, bytes.data(), sizeof(Message));
                found.push_back(message);
            } else if (header->id == id) {
                ADD_FAILURE() << "message " << id << " of " << bytes.size() << " bytes, not "
                              << sizeof(Message);
            }
        }
        return found;
    }

    std::vector<Bytes> all() const {
        std::lock_guard guard(lock_);
        return sent_;
    }

    void clear() {
        std::lock_guard guard(lock_);
        sent_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<Bytes> sent_;
    CommunicationChannel::ScopedSendSink sink_{[this](const PipeMessage* message) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(message);
        std::lock_guard guard(lock_);
        sent_.emplace_back(bytes, bytes + message->size);
    }};
};
