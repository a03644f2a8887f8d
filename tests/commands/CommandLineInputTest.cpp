/*
 * Checks CommandLineInput::read, which fills in the key and password of a parsed command from
 * standard input wherever parse found "-" in their place. Each case parses its arguments. It then
 * hands read a scripted LineReader that records every prompt and plays the case's results in
 * order, answering noInput once the script is used up. The case compares the exit code, the values
 * the command holds afterwards, the prompts asked and the problem text. The two helpers build the
 * encoding messages that many cases share.
 */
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

// Expected message for input that looks like UTF-16. It names the option and which value it is,
// never the value itself.
std::string utf16(const std::string& option, const std::string& what) {
    return option + ": the " + what + " on standard input is UTF-16, not UTF-8 (as PowerShell writes it with > or "
                                      "Out-File): give it as UTF-8, for example with Out-File -Encoding utf8";
}

// Expected message for bytes that are not valid UTF-8, such as text in a code page.
std::string notUtf8(const std::string& option, const std::string& what) {
    return option + ": the " + what +
           " on standard input is not UTF-8 (perhaps text in a code page such as Windows-1252): give it as UTF-8";
}

}  // namespace

// Each "-" takes the next line of standard input, the card key before the password, with its own
// prompt at a console; what is missing, empty, too long, not UTF-8 or unreadable is refused with
// words that never hold a value.
TEST(CommandLineInput, EachDashTakesTheNextLineInArgumentOrder) {
    // A 1023-byte password is the longest accepted; 1024 bytes is one too many.
    const std::string atLimit(1023, 'p');
    const std::string overLimit(1024, 'p');
    // exitCode is what read returns: 0 when accepted, 2 when the input is refused, 1 when reading
    // failed. key and password are what the command holds afterwards, refused values included.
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
        {"empty password line", {"-generate", "alice", "-"}, {{Result::read, ""}}, 2, "", "", {"Password: "},
         "-generate was told to read the password from standard input, but its line is empty"},
        {"empty password line after the key", {"-generate-v2", "-", "alice", "-"}, {{Result::read, "S2V5"}, {Result::read, ""}},
         2, "S2V5", "", {"Card key: ", "Password: "},
         "-generate-v2 was told to read the password from standard input, but its line is empty"},
        {"accented password", {"-generate", "alice", "-"}, {{Result::read, "J\xC3\xA9r\xC3\xB4me \xF0\x9F\x94\x91"}}, 0, "",
         "J\xC3\xA9r\xC3\xB4me \xF0\x9F\x94\x91", {"Password: "}, ""},
        {"UTF-16 password with its byte order mark", {"-generate", "alice", "-"},
         {{Result::read, std::string("\xFF\xFEs\0e\0c\0r\0e\0t\0\r\0", 16)}}, 2, "",
         std::string("\xFF\xFEs\0e\0c\0r\0e\0t\0\r\0", 16), {"Password: "}, utf16("-generate", "password")},
        {"NUL bytes between the letters", {"-generate", "alice", "-"}, {{Result::read, std::string("s\0e\0c\0r\0e\0t", 11)}}, 2,
         "", std::string("s\0e\0c\0r\0e\0t", 11), {"Password: "}, utf16("-generate", "password")},
        {"UTF-16 key", {"-generate-v2", "-", "alice", "secret"}, {{Result::read, "\xFF\xFE"}}, 2, "\xFF\xFE", "secret",
         {"Card key: "}, utf16("-generate-v2", "card key")},
        {"big-endian UTF-16 without NUL", {"-setkey", "-"}, {{Result::read, "\xFE\xFF\x04\x10"}}, 2, "\xFE\xFF\x04\x10", "",
         {"Card key: "}, utf16("-setkey", "card key")},
        {"Windows-1252 password", {"-generate", "alice", "-"}, {{Result::read, "J\xE9r\xF4me"}}, 2, "", "J\xE9r\xF4me",
         {"Password: "}, notUtf8("-generate", "password")},
        {"cut off before its last byte", {"-generate", "alice", "-"}, {{Result::read, "Zo\xC3"}}, 2, "", "Zo\xC3",
         {"Password: "}, notUtf8("-generate", "password")},
        {"overlong slash", {"-generate", "alice", "-"}, {{Result::read, "a\xC0\xAF" "b"}}, 2, "", "a\xC0\xAF" "b", {"Password: "},
         notUtf8("-generate", "password")},
        {"a surrogate half", {"-generate", "alice", "-"}, {{Result::read, "\xED\xA0\x80"}}, 2, "", "\xED\xA0\x80",
         {"Password: "}, notUtf8("-generate", "password")},
        {"beyond U+10FFFF", {"-generate", "alice", "-"}, {{Result::read, "\xF4\x90\x80\x80"}}, 2, "", "\xF4\x90\x80\x80",
         {"Password: "}, notUtf8("-generate", "password")},
        {"a stray continuation byte", {"-generate", "alice", "-"}, {{Result::read, "\x80secret"}}, 2, "", "\x80secret",
         {"Password: "}, notUtf8("-generate", "password")},
    };
    // The prompts show how far read got, because it stops at the first failure. "no input" asks
    // once. "one line for two values" asks for the password and finds nothing. A command line that
    // parse already refused makes read ask nothing and return 0, and parse's problem is kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLine::Command command = parse(c.arguments);
        std::size_t next = 0;
        std::vector<std::string> prompts;
        // The reader leaves line untouched for any result other than read, so tooLong and failed
        // reach read with no text.
        const int exitCode = CommandLineInput::read(command, [&](const char* prompt, SecureString& line) {
            prompts.emplace_back(prompt);
            if (next == c.input.size()) {
                return Result::noInput;
            }
            // next advances on each call, so each prompt takes the following scripted line.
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
        // Every refusal names the option and which value it concerns but never its bytes, even
        // when the command still holds those bytes.
        EXPECT_EQ(command.problem, c.problem);
    }
}
