#include "service/commands/CommandLineInput.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

using CommandLine::Mode;
using PasswordLine::Result;

CommandLine::Command parse(std::initializer_list<const char*> values) {
    std::vector<SecureString> arguments{SecureString(std::string_view("velmora_credential_service.exe"))};
    for (const char* value : values) {
        arguments.emplace_back(std::string_view(value));
    }
    return CommandLine::parse(arguments);
}

}  // namespace

// Each "-" takes the next line of standard input, the card key before the password, with its own
// prompt at a console; what is missing, too long or unreadable is refused with words that never
// hold a value.
TEST(CommandLineInput, EachDashTakesTheNextLineInArgumentOrder) {
    const std::string atLimit(1023, 'p');
    const std::string overLimit(1024, 'p');
    const struct {
        const char* name;
        std::initializer_list<const char*> arguments;
        std::vector<std::pair<Result, std::string>> input;
        int exitCode;
        std::string key;
        std::string password;
        std::vector<std::string> prompts;
        std::string problem;
    } cases[] = {
        {"key of -setkey", {"-setkey", "-"}, {{Result::read, "S2V5"}}, 0, "S2V5", "", {"Card key: "}, ""},
        {"key and password", {"-generate-v2", "-", "CORP/alice", "-"}, {{Result::read, "S2V5"}, {Result::read, "Tulip-7"}},
         0, "S2V5", "Tulip-7", {"Card key: ", "Password: "}, ""},
        {"password only", {"-generate-v2", "S2V5", "CORP/alice", "-"}, {{Result::read, "Tulip-7"}}, 0, "S2V5",
         "Tulip-7", {"Password: "}, ""},
        {"key only", {"-generate-v2", "-", "CORP/alice", "Tulip-7"}, {{Result::read, "S2V5"}}, 0, "S2V5", "Tulip-7",
         {"Card key: "}, ""},
        {"password of -generate", {"-generate", "alice", "-"}, {{Result::read, "secret"}}, 0, "", "secret",
         {"Password: "}, ""},
        {"values on the command line", {"-generate-v2", "S2V5", "alice", "secret"}, {}, 0, "S2V5", "secret", {}, ""},
        {"longest password", {"-generate", "alice", "-"}, {{Result::read, atLimit}}, 0, "", atLimit, {"Password: "}, ""},
        {"password one byte too long", {"-generate-v2", "-", "alice", "-"}, {{Result::read, "S2V5"}, {Result::read, overLimit}},
         2, "S2V5", overLimit, {"Card key: ", "Password: "},
         "-generate-v2: the password has 1024 bytes, more than the 1023 a card can carry"},
        {"no input", {"-setkey", "-"}, {}, 2, "", "", {"Card key: "},
         "-setkey was told to read the card key from standard input, which is empty"},
        {"no password of -generate", {"-generate", "alice", "-"}, {}, 2, "", "", {"Password: "},
         "-generate was told to read the password from standard input, which is empty"},
        {"one line for two values", {"-generate-v2", "-", "alice", "-"}, {{Result::read, "S2V5"}}, 2, "S2V5", "",
         {"Card key: ", "Password: "}, "-generate-v2 was told to read the password from standard input, which ended before it"},
        {"endless key line", {"-generate-v2", "-", "alice", "-"}, {{Result::tooLong, ""}}, 2, "", "", {"Card key: "},
         "The line on standard input is too long for a card key"},
        {"unreadable input", {"-generate-v2", "S2V5", "alice", "-"}, {{Result::failed, ""}}, 1, "S2V5", "",
         {"Password: "}, "Could not read the password from standard input"},
        {"a refused command line keeps its reason", {"-setkey"}, {}, 0, "", "", {}, "-setkey takes one value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLine::Command command = parse(c.arguments);
        std::size_t next = 0;
        std::vector<std::string> prompts;
        const int exitCode = CommandLineInput::read(command, [&](const char* prompt, SecureString& line) {
            prompts.emplace_back(prompt);
            if (next == c.input.size()) {
                return Result::noInput;
            }
            const auto& [result, text] = c.input[next++];
            if (result == Result::read) {
                line = SecureString(std::string_view(text));
            }
            return result;
        });
        EXPECT_EQ(exitCode, c.exitCode);
        EXPECT_EQ(command.key.view(), c.key);
        EXPECT_EQ(command.password.view(), c.password);
        EXPECT_EQ(prompts, c.prompts);
        EXPECT_EQ(command.problem, c.problem);
    }
}
