/*
 * Tests CredentialRecord, which splits a credentials message's user text into domain and user
 * name, holds one card at a time and drops it on expiry or on request. store accepts a message
 * only at the exact record size but at any address, and a new store replaces the old card wholly.
 * read hands the domain, user name and password to a callback and can report the card's ID; expire
 * compares the stamp with a given time, and clearCard removes a card only while it is still the
 * current one. Times are 64-bit counts of 100 ns ticks.
 */
#include "provider/CredentialRecord.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tests/provider/CredentialsMessage.h"

namespace {

// 10,000,000 ticks of 100 ns make one second.
constexpr std::int64_t kSecond = 10'000'000;
// A fixed large stamp; the tests only use offsets from it.
constexpr std::int64_t kStamp = 17'000'000'000 * kSecond;

struct Held {
    std::string domain;
    std::string userName;
    std::string password;
};

// Copies the texts into owned strings inside the callback, since the password arrives as a
// string_view into the record's storage.
Held held(const CredentialRecord& record) {
    Held result;
    record.read([&](const UserNameParts& user, std::string_view password) {
        result = {std::string(user.domain), std::string(user.userName), std::string(password)};
    });
    return result;
}

// Splits at the first slash only: no slash gives the domain ".", a leading slash an empty domain,
// a trailing slash an empty user name, and "a/b/c" keeps "b/c" as the user.
TEST(CredentialRecord, SplitsTheDomainOffAtTheFirstSlash) {
    const struct {
        const char* user;
        const char* domain;
        const char* userName;
    } cases[] = {
        {"alice", ".", "alice"},
        {"CORP/alice", "CORP", "alice"},
        {"/alice", "", "alice"},
        {"a/b/c", "a", "b/c"},
        {"x/", "x", ""},
        {"", ".", ""},
    };
    for (const auto& split : cases) {
        const UserNameParts parts = splitUserName(split.user);
        EXPECT_EQ(parts.domain, split.domain) << split.user;
        EXPECT_EQ(parts.userName, split.userName) << split.user;
    }
}

// The forms admins write: DOMAIN\user as DOMAIN/user, a user principal name (which carries its
// domain) with an empty domain, a plain name on this machine.
TEST(CredentialRecord, SplitsEveryUserNameForm) {
    const struct {
        const char* user;
        const char* domain;
        const char* userName;
    } cases[] = {
        {"CORP\\alice", "CORP", "alice"},
        {"\\alice", "", "alice"},
        {"CORP\\a/b", "CORP", "a/b"},
        {"CORP/a\\b", "CORP", "a\\b"},
        {"alice@corp.example", "", "alice@corp.example"},
        {"CORP\\alice@corp.example", "CORP", "alice@corp.example"},
        {"CORP/alice@corp.example", "CORP", "alice@corp.example"},
        {"@", "", "@"},
        {"alice", ".", "alice"},
    };
    for (const auto& split : cases) {
        const UserNameParts parts = splitUserName(split.user);
        EXPECT_EQ(parts.domain, split.domain) << split.user;
        EXPECT_EQ(parts.userName, split.userName) << split.user;
    }
}

TEST(CredentialRecord, StartsEmptyAndTakesAMessageAtAnyAddress) {
    CredentialRecord record;
    EXPECT_EQ(held(record).userName, "");
    EXPECT_EQ(held(record).password, "");

    // The channel hands over messages where they lie in its receive buffer.
    const MessageCredentials message = credentialsMessage("CORP/alice", "Secret-1", kStamp);
    // One spare byte lets the message be copied to offset 1, an address not aligned for the
    // struct, which store must still read correctly.
    std::vector<std::uint8_t> buffer(sizeof(message) + 1);
    std::memcpy(buffer.data() + 1, &message, sizeof(message));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(record.store(reinterpret_cast<const PipeMessage*>(buffer.data() + 1)));
    // The log shows the raw user text and never the password.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[I] Received credentials: CORP/alice\n");

    const Held now = held(record);
    EXPECT_EQ(now.domain, "CORP");
    EXPECT_EQ(now.userName, "alice");
    EXPECT_EQ(now.password, "Secret-1");

    // A second message replaces the first wholly.
    const MessageCredentials second = credentialsMessage("bob", "pw", kStamp + kSecond);
    record.store(&second);
    // "bob" has no separator, so the domain falls back to "." and nothing of the first message
    // survives.
    EXPECT_EQ(held(record).domain, ".");
    EXPECT_EQ(held(record).userName, "bob");
    EXPECT_EQ(held(record).password, "pw");
}

TEST(CredentialRecord, IgnoresAMessageWhoseSizeIsNotTheRecords) {
    CredentialRecord record;
    const MessageCredentials good = credentialsMessage("alice", "Secret-1", kStamp);
    record.store(&good);
    // A tiny size, sizes one byte either side of the size the record accepts, and the largest
    // 16-bit size all fail, each with a log line, and the earlier card stays.
    for (const std::uint16_t size : {4, 2063, 2065, 0xFFFF}) {
        MessageCredentials wrong = credentialsMessage("mallory", "x", kStamp);
        wrong.size = size;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(record.store(&wrong)) << size;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "[E] Ignored credentials message of " + std::to_string(size) + " bytes\n");
        EXPECT_EQ(held(record).userName, "alice") << size;
    }
}

TEST(CredentialRecord, ReadsUnterminatedTextsOnlyToTheEndOfTheirArrays) {
    CredentialRecord record;
    MessageCredentials message = credentialsMessage("", "", kStamp);
    // Filling the arrays removes every terminator, so read must stop at each array's end, 1024
    // bytes here.
    std::memset(message.user, 'u', sizeof(message.user));
    std::memset(message.password, 'p', sizeof(message.password));
    record.store(&message);
    const Held now = held(record);
    EXPECT_EQ(now.userName, std::string(1024, 'u'));
    EXPECT_EQ(now.password, std::string(1024, 'p'));
}

// A record expires when now and the stamp are ten seconds or more apart in either direction:
// kStamp + 100,000,000 - 1 ticks is kept, kStamp + 100,000,000 expires, and a stamp one second
// ahead is kept. The LLONG_MIN and LLONG_MAX stamps lie further from now than a 64-bit value can
// hold and must still expire; expiry logs one line and empties the texts.
TEST(CredentialRecord, ExpiresTenSecondsAwayFromTheTimeStampInEitherDirection) {
    const struct {
        const char* name;
        std::int64_t timestamp;
        std::int64_t now;
        bool expired;
    } cases[] = {
        {"just received", kStamp, kStamp, false},
        {"one tick short of ten seconds", kStamp, kStamp + 10 * kSecond - 1, false},
        {"ten seconds old", kStamp, kStamp + 10 * kSecond, true},
        {"an hour old on arrival", kStamp - 3600 * kSecond, kStamp, true},
        {"stamped slightly ahead", kStamp + kSecond, kStamp, false},
        {"stamped ten seconds ahead", kStamp + 10 * kSecond, kStamp, true},
        {"stamped at the start of time", LLONG_MIN, kStamp, true},
        {"stamped at the end of time", LLONG_MAX, -kStamp, true},
    };
    for (const auto& age : cases) {
        CredentialRecord record;
        const MessageCredentials message = credentialsMessage("alice", "Secret-1", age.timestamp);
        record.store(&message);
        testing::internal::CaptureStdout();
        EXPECT_EQ(record.expire(age.now), age.expired) << age.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), age.expired ? "[I] Credentials expired\n" : "") << age.name;
        EXPECT_EQ(held(record).userName, age.expired ? "" : "alice") << age.name;
        EXPECT_EQ(held(record).password, age.expired ? "" : "Secret-1") << age.name;
    }
}

TEST(CredentialRecord, ExpiresNothingWhenEmptyAndClearDropsTheCredentials) {
    CredentialRecord record;
    // An empty record reports no expiry.
    EXPECT_FALSE(record.expire(kStamp));

    const MessageCredentials message = credentialsMessage("alice", "Secret-1", kStamp);
    record.store(&message);
    record.clear();
    EXPECT_EQ(held(record).userName, "");
    EXPECT_EQ(held(record).password, "");
    // Sixty seconds on, a cleared record still has nothing to expire and logs nothing.
    EXPECT_FALSE(record.expire(kStamp + 60 * kSecond)) << "nothing left to expire";
}

// Each store gives the card a new nonzero ID, even for identical texts, and read reports it
// through the optional pointer; clearCard with a stale ID returns false and keeps the newer card,
// while the current ID empties the record.
TEST(CredentialRecord, ClearingACardKeepsANewerCardEvenWithTheSameTexts) {
    CredentialRecord record;
    std::uint64_t card = 7;
    // The pointer starts at 7 to show read writes 0 while no card is held.
    record.read([](const UserNameParts&, std::string_view) {}, &card);
    EXPECT_EQ(card, 0u) << "no card yet";

    const MessageCredentials first = credentialsMessage("alice", "Secret-1", kStamp);
    record.store(&first);
    std::uint64_t firstCard = 0;
    record.read([](const UserNameParts&, std::string_view) {}, &firstCard);
    record.store(&first);  // the same card tapped again is a new card
    std::uint64_t secondCard = 0;
    record.read([](const UserNameParts&, std::string_view) {}, &secondCard);
    EXPECT_NE(firstCard, 0u);
    EXPECT_NE(secondCard, firstCard);

    EXPECT_FALSE(record.clearCard(firstCard));
    EXPECT_EQ(held(record).userName, "alice") << "the newer card stays";
    EXPECT_TRUE(record.clearCard(secondCard));
    EXPECT_EQ(held(record).userName, "");
    EXPECT_EQ(held(record).password, "");
}

}  // namespace
