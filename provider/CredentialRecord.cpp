/*
 * Holds the latest credentials message from the pipe in one fixed record and wipes its user and
 * password on expiry, on clear, or for a given card number. Readers borrow the texts only under
 * the record's lock. store gives every accepted message a new card number. A caller that read
 * number n can later wipe just those credentials with clearCard(n), and a newer message is never
 * wiped by that call.
 */
#include "provider/CredentialRecord.h"

#include <cstring>

#include "shared/Log.h"
#include "shared/SecureWipe.h"

namespace {

constexpr std::uint16_t kCredentialsId = messageId("MessageCredentials");

template <std::size_t N>
std::string_view textOf(const char (&field)[N]) {
    // The length runs to the first NUL, or the whole array when there is none, so an unterminated
    // field is never read past its end.
    const void* end = std::memchr(field, '\0', N);
    return std::string_view(field, end == nullptr ? N : static_cast<const char*>(end) - field);
}

}  // namespace

UserNameParts splitUserName(std::string_view user) {
    // The first slash of either kind splits: DOM\bob gives DOM and bob, and a/b\c gives a and b\c.
    // A name with @ and no slash gets an empty domain, and a bare name gets ".".
    const auto separator = user.find_first_of("/\\");
    if (separator != std::string_view::npos) {
        return {user.substr(0, separator), user.substr(separator + 1)};
    }
    if (user.find('@') != std::string_view::npos) {
        return {"", user};
    }
    return {".", user};
}

CredentialRecord::CredentialRecord() {
    // Zeroing leaves user empty, which expire takes as nothing stored.
    std::memset(&record_, 0, sizeof(record_));
    record_.id = kCredentialsId;
    record_.size = sizeof(MessageCredentials);
}

CredentialRecord::~CredentialRecord() {
    secureWipe(&record_, sizeof(record_));
}

bool CredentialRecord::store(const PipeMessage* message) {
    // PipeMessage is packed, so its fields are read with unaligned loads.
    const std::uint16_t size = message->size;
    // Only a message of exactly the record's size is copied, so the memcpy below reads no more
    // than sizeof(record_) bytes and leaves no bytes of an older message.
    if (size != sizeof(MessageCredentials)) {
        Log::error("Ignored credentials message of %u bytes", static_cast<unsigned>(size));
        return false;
    }
    std::lock_guard guard(lock_);
    std::memcpy(&record_, message, sizeof(record_));
    // Each stored message gets a new card number, which read hands out and clearCard compares.
    ++card_;
    const std::string_view user = textOf(record_.user);
    Log::info("Received credentials: %.*s", static_cast<int>(user.size()), user.data());
    return true;
}

bool CredentialRecord::expire(std::int64_t now) {
    std::lock_guard guard(lock_);
    if (record_.user[0] == '\0') {
        return false;
    }
    // |now - timestamp| in unsigned arithmetic, which cannot overflow whatever the sender wrote.
    const std::int64_t timestamp = record_.timestamp;
    // Example: now 100 and timestamp 130 give a distance of 30, so a timestamp ahead of now ages
    // just like one behind it.
    const std::uint64_t distance = now >= timestamp
        ? static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(timestamp)
        : static_cast<std::uint64_t>(timestamp) - static_cast<std::uint64_t>(now);
    if (distance < static_cast<std::uint64_t>(kCredentialsExpiry)) {
        return false;
    }
    Log::info("Credentials expired");
    secureWipe(record_.user, sizeof(record_.user));
    secureWipe(record_.password, sizeof(record_.password));
    return true;
}

void CredentialRecord::clear() {
    std::lock_guard guard(lock_);
    secureWipe(record_.user, sizeof(record_.user));
    secureWipe(record_.password, sizeof(record_.password));
}

bool CredentialRecord::clearCard(std::uint64_t card) {
    std::lock_guard guard(lock_);
    // A later store has moved card_ on, so a stale number leaves the newer credentials alone.
    if (card != card_) {
        return false;
    }
    secureWipe(record_.user, sizeof(record_.user));
    secureWipe(record_.password, sizeof(record_.password));
    return true;
}

void CredentialRecord::read(const Reader& use, std::uint64_t* card) const {
    std::lock_guard guard(lock_);
    if (card != nullptr) {
        *card = card_;
    }
    // The views point into record_ and are passed to use while the lock is held; they are valid
    // only until use returns.
    use(splitUserName(textOf(record_.user)), textOf(record_.password));
}
