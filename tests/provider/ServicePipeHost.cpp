// A test host of the real service pipe, playing the service for the provider: it hosts the pipe
// and sends a MessageCredentials for each command read from standard input:
//   send <user> <password> [<age in seconds>]
// The time stamp is the current time minus the age (default 0). It prints one flushed line per
// event: "hosting", "connected", "disconnected", "sent <user>". It ends when its input ends.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "shared/CommunicationChannel.h"
#include "shared/MessageCredentials.h"
#include "shared/SecureWipe.h"
#include "shared/SystemClock.h"

namespace {

void printLine(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void onMessage(const PipeMessage* message) {
    if (message->id == messageId("MessagePipeConnected")) {
        printLine("connected");
    } else if (message->id == messageId("MessagePipeDisconnected")) {
        printLine("disconnected");
    }
}

void sendCredentials(const std::string& user, const std::string& password, long ageSeconds) {
    MessageCredentials message;
    std::memset(&message, 0, sizeof(message));
    message.id = messageId("MessageCredentials");
    message.size = sizeof(MessageCredentials);
    std::strncpy(message.user, user.c_str(), sizeof(message.user) - 1);
    std::strncpy(message.password, password.c_str(), sizeof(message.password) - 1);
    message.timestamp = SystemClock::now() - ageSeconds * SystemClock::kTicksPerSecond;
    CommunicationChannel::send(&message);
    secureWipe(&message, sizeof(message));
    printLine("sent " + user);
}

}  // namespace

int main() {
    CommunicationChannel::addHandler(onMessage);
    CommunicationChannel::host();
    printLine("hosting");
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string command;
        std::string user;
        std::string password;
        long ageSeconds = 0;
        words >> command >> user >> password >> ageSeconds;
        if (command == "send") {
            sendCredentials(user, password, ageSeconds);
        }
    }
    return 0;
}
