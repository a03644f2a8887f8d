/*
 * Tests MessageRelay as a hand-off between threads: post copies a message in, and take returns the
 * copies in posting order, each only once, waiting until a post arrives or the deadline passes.
 */
#include "provider/MessageRelay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "tests/provider/CredentialsMessage.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The pipe reuses its receive buffer as soon as the dispatch returns: the relay must have copied
// every byte the message counts, and only those.
TEST(MessageRelay, GivesCopiesOfThePostedMessagesInOrder) {
    MessageRelay relay;
    MessageCredentials card = credentialsMessage("alice", "Secret-1", 17);
    relay.post(&card);
    const PipeMessage connected = stateMessage("MessagePipeConnected");
    relay.post(&connected);
    // Overwriting the original after posting proves the relay kept its own copy rather than a
    // pointer.
    std::memset(&card, 0x5A, sizeof(card));

    const auto messages = relay.take(Clock::now());
    ASSERT_EQ(messages.size(), 2u);
    // The copy is exactly as long as the size the message itself records.
    ASSERT_EQ(messages[0].size(), sizeof(MessageCredentials));
    const auto& copy = *reinterpret_cast<const MessageCredentials*>(messages[0].data());
    EXPECT_EQ(std::string(copy.user), "alice");
    EXPECT_EQ(std::strlen(copy.password), 8u);
    EXPECT_EQ(copy.timestamp, 17);
    ASSERT_EQ(messages[1].size(), sizeof(PipeMessage));
    EXPECT_EQ(reinterpret_cast<const PipeMessage*>(messages[1].data())->id, messageId("MessagePipeConnected"));
    // A deadline of now returns at once when nothing is queued.
    EXPECT_TRUE(relay.take(Clock::now()).empty()) << "each message is given once";
}

TEST(MessageRelay, WaitsUntilAMessageComesOrTheDeadlinePasses) {
    MessageRelay relay;
    auto start = Clock::now();
    EXPECT_TRUE(relay.take(start + 100ms).empty());
    EXPECT_GE(Clock::now() - start, 100ms);

    const PipeMessage connected = stateMessage("MessagePipeConnected");
    std::thread poster([&] {
        std::this_thread::sleep_for(50ms);
        relay.post(&connected);
    });
    start = Clock::now();
    const auto messages = relay.take(start + 10s);
    const auto waited = Clock::now() - start;
    poster.join();
    EXPECT_EQ(messages.size(), 1u);
    // The post comes after 50ms; returning well under the 10s deadline shows take was woken by it.
    EXPECT_LT(waited, 5s) << "woken by the post, not by the deadline";
}

}  // namespace
