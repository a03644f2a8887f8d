/*
 * Builds messages for the tests: a credentials record filled as the service fills it, and a bare
 * header for the channel's state notices.
 */
#pragma once

#include <cstring>
#include <string>

#include "shared/MessageCredentials.h"

// A MessageCredentials as the service sends it.
inline MessageCredentials credentialsMessage(const std::string& user, const std::string& password,
                                             std::int64_t timestamp) {
    MessageCredentials message;
    // Zeroing first leaves the bytes after each copied text zero, so user and password end in a
    // terminator that is never copied.
    std::memset(&message, 0, sizeof(message));
    message.id = messageId("MessageCredentials");
    message.size = sizeof(MessageCredentials);
    std::memcpy(message.user, user.data(), user.size());
    std::memcpy(message.password, password.data(), password.size());
    message.timestamp = timestamp;
    return message;
}

// A pseudo-message of the channel ("MessagePipeConnected", "MessagePipeDisconnected").
inline PipeMessage stateMessage(const char* name) {
    return PipeMessage{messageId(name), sizeof(PipeMessage)};
}
