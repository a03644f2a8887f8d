// Every block freed while a card goes through the store is searched for the card's password: none
// may hold a piece of it. A program of its own, since it replaces the global operator new and
// delete to see every block before it goes back to the heap.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "service/CredentialStore.h"
#include "shared/CommunicationChannel.h"
#include "shared/MessageCredentials.h"
#include "shared/SystemClock.h"

namespace {

constexpr char kPassword[] = "Zq7Kx9Wm2Lp4Vr8Planted";
constexpr std::size_t kPasswordLength = sizeof(kPassword) - 1;
constexpr std::size_t kPiece = 8;  // the shortest piece of the password that counts as found

std::atomic<bool> watching{false};
std::atomic<int> blocksWithPassword{0};

void inspect(const void* block, std::size_t size) {
    if (!watching.load() || block == nullptr) {
        return;
    }
    for (std::size_t start = 0; start + kPiece <= kPasswordLength; ++start) {
        if (memmem(block, size, kPassword + start, kPiece) != nullptr) {
            ++blocksWithPassword;
            return;
        }
    }
}

// Texts the tests hand to the store and what the provider received: fixed arrays, never freed.
char cardText[256];
MessageCredentials received;
std::atomic<int> sends{0};

DataBuffer card() {
    std::snprintf(cardText, sizeof(cardText), R"({"u":"CORP/alice","p":"%s"})", kPassword);
    return DataBuffer(reinterpret_cast<const std::uint8_t*>(cardText), static_cast<std::uint32_t>(std::strlen(cardText)));
}

std::atomic<std::int64_t> clockValue{17'000'000'000 * SystemClock::kTicksPerSecond};

class CredentialStoreWipeTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Kept until the end: the store's watcher reads the clock as long as the program runs.
        static auto* clock = new SystemClock::ScopedOverride([] { return clockValue.load(); });
        (void)clock;
        ASSERT_TRUE(CredentialStore::start());
    }
    void SetUp() override {
        blocksWithPassword = 0;
        sends = 0;
        watching = true;
    }
    void TearDown() override {
        watching = false;
        CredentialStore::reset();
    }

    CommunicationChannel::ScopedSendSink sink_{[](const PipeMessage* message) {
        std::memcpy(&received, message, sizeof(received));
        ++sends;
    }};
};

void provider(bool connected) {
    const PipeMessage message{messageId(connected ? "MessagePipeConnected" : "MessagePipeDisconnected"),
                              sizeof(PipeMessage)};
    CommunicationChannel::messagePipe().dispatch(&message);
}

TEST_F(CredentialStoreWipeTest, ACardSentAtOnceLeavesNoPieceOfItsPasswordInFreedMemory) {
    provider(true);
    CredentialStore::setCredentialData(card());
    provider(false);
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(std::strlen(received.password), kPasswordLength);
    EXPECT_EQ(blocksWithPassword, 0);
}

TEST_F(CredentialStoreWipeTest, ACardKeptForAProviderOrExpiredLeavesNoPieceOfItsPasswordInFreedMemory) {
    CredentialStore::setCredentialData(card());
    provider(true);
    provider(false);
    EXPECT_EQ(sends, 1);

    CredentialStore::setCredentialData(card());
    clockValue += 10 * SystemClock::kTicksPerSecond;
    CredentialStore::clearIfExpired();
    EXPECT_FALSE(CredentialStore::holdsCredentials());
    EXPECT_EQ(blocksWithPassword, 0);
}

}  // namespace

// Every block of the program passes through here; `inspect` looks only while a test watches.
void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    if (block != nullptr) {
        inspect(block, malloc_usable_size(block));
    }
    std::free(block);
}

void operator delete(void* block, std::size_t size) noexcept {
    inspect(block, size);
    std::free(block);
}
