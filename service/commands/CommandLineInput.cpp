#include "service/commands/CommandLineInput.h"

#include <string>

namespace CommandLineInput {

namespace {

const char* optionOf(CommandLine::Mode mode) {
    switch (mode) {
    case CommandLine::Mode::generate:
        return "-generate";
    case CommandLine::Mode::setKey:
        return "-setkey";
    default:
        return "-generate-v2";
    }
}

// One value from standard input; kExitDone, or the exit code with the problem in `command`.
int readValue(CommandLine::Command& command, const LineReader& readLine, const char* what, const char* prompt,
              bool first, SecureString& value) {
    switch (readLine(prompt, value)) {
    case PasswordLine::Result::read:
        return CommandLine::kExitDone;
    case PasswordLine::Result::noInput:
        command.problem = std::string(optionOf(command.mode)) + " was told to read the " + what +
                          " from standard input, which " + (first ? "is empty" : "ended before it");
        return CommandLine::kExitUsage;
    case PasswordLine::Result::tooLong:
        command.problem = std::string("The line on standard input is too long for a ") + what;
        return CommandLine::kExitUsage;
    case PasswordLine::Result::failed:
        break;
    }
    command.problem = std::string("Could not read the ") + what + " from standard input";
    return CommandLine::kExitFailed;
}

}  // namespace

int read(CommandLine::Command& command, const LineReader& readLine) {
    bool first = true;
    if (command.keyFromInput) {
        const int result = readValue(command, readLine, "card key", "Card key: ", first, command.key);
        if (result != CommandLine::kExitDone) {
            return result;
        }
        first = false;
    }
    if (command.passwordFromInput) {
        const int result = readValue(command, readLine, "password", "Password: ", first, command.password);
        if (result != CommandLine::kExitDone) {
            return result;
        }
    }
    std::string tooLong = CommandLine::cardValuesTooLong(command);
    if (tooLong.empty()) {
        return CommandLine::kExitDone;
    }
    command.problem = std::move(tooLong);
    return CommandLine::kExitUsage;
}

}  // namespace CommandLineInput
