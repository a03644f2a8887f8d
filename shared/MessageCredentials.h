#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/PipeMessage.h"

// The one message that crosses the service pipe: a user's credentials, from the service to the
// provider. A fixed 2,064-byte image; the texts are NUL-terminated UTF-8. Its fields are packed, so
// copy them out rather than binding references to them.
#pragma pack(push, 1)
struct MessageCredentials : PipeMessage {
    char user[1024];
    char password[1024];
    std::uint8_t reserved[4];
    std::int64_t timestamp;  // system time in 100-ns units since 1970-01-01 UTC
};
#pragma pack(pop)

// Credentials this old (ten seconds, in timestamp units) or older are expired on both sides.
inline constexpr std::int64_t kCredentialsExpiry = 100'000'000;

static_assert(sizeof(MessageCredentials) == 2064);
static_assert(alignof(MessageCredentials) == 1);
// The layout is the wire format, so every offset is pinned. offsetof on a derived record is
// supported by both compilers we build with; only the portability warning is silenced.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(MessageCredentials, id) == 0);
static_assert(offsetof(MessageCredentials, size) == 2);
static_assert(offsetof(MessageCredentials, user) == 4);
static_assert(offsetof(MessageCredentials, password) == 1028);
static_assert(offsetof(MessageCredentials, reserved) == 2052);
static_assert(offsetof(MessageCredentials, timestamp) == 2056);
#pragma GCC diagnostic pop
