#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "shared/MessageCredentials.h"

// The user name of a card split into domain and user: the part before the first "/" or "\\" is
// the domain, the rest the user name ("CORP/alice" and "CORP\\alice" → "CORP", "alice"). A name
// with neither but with an "@" is a user principal name, which carries its domain: the domain is
// empty. Any other name is on this machine: domain ".". The views point into `user`.
struct UserNameParts {
    std::string_view domain;
    std::string_view userName;
};
UserNameParts splitUserName(std::string_view user);

// The credentials a tile last received from the service: one whole MessageCredentials record
// behind one lock, so a reader never sees the user of one message with the password of another.
// Every place that held a password is wiped when it is overwritten or dropped.
class CredentialRecord {
public:
    CredentialRecord();
    ~CredentialRecord();
    CredentialRecord(const CredentialRecord&) = delete;
    CredentialRecord& operator=(const CredentialRecord&) = delete;

    // Takes a MessageCredentials message (any alignment) in place of the held one and logs the
    // user. A message whose size field is not the record's size is ignored with an error line and
    // gives false: its texts would lie outside what was received. Each stored message is a new
    // card with a number of its own (1, 2, ...), even when its texts repeat an earlier one.
    bool store(const PipeMessage* message);

    // Drops held credentials once `now` (timestamp units) is kCredentialsExpiry or more away from
    // their time stamp, in either direction, so a clock set back cannot keep them alive. Gives
    // true if it dropped them.
    bool expire(std::int64_t now);

    // Wipes the user name and password.
    void clear();
    // Wipes them only if they are still those of card number `card`, so a card that arrived
    // since is kept. Gives true if it wiped them.
    bool clearCard(std::uint64_t card);

    // Calls `use` with the held texts under the lock, each read up to its first NUL and never
    // past its array, and the number of the card they came from (0 before the first). The views
    // are valid only during the call; `use` must not call back into this record.
    using Reader = std::function<void(const UserNameParts& user, std::string_view password)>;
    void read(const Reader& use, std::uint64_t* card = nullptr) const;

private:
    mutable std::mutex lock_;
    MessageCredentials record_;
    std::uint64_t card_ = 0;
};
