/*
 * Fills in the values a command gave as "-" by reading lines through a LineReader, the card key
 * first and then the password. readValue turns each reader result into an exit code and a problem
 * line. Each line read passes through encodingProblem, which uses isUtf8 to tell UTF-16 from other
 * text that is not UTF-8. Once the values are in place, the parser's size check is run again on
 * them, because a value from standard input can be longer than a card carries.
 */
#include "service/commands/CommandLineInput.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace CommandLineInput {

namespace {

const char* optionOf(CommandLine::Mode mode) {
    switch (mode) {
    case CommandLine::Mode::generate:
        return "-generate";
    case CommandLine::Mode::setKey:
        return "-setkey";
    case CommandLine::Mode::writeCard:
        return "-writecard";
    case CommandLine::Mode::writeCards:
        return "-writecards";
    // Every mode not listed, -generate-v2 among them, is named "-generate-v2" in problems.
    default:
        return "-generate-v2";
    }
}

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no surrogates.
bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t point = 0;
        std::uint32_t smallest = 0;
        // Lead bytes 110xxxxx start 2 bytes, 1110xxxx 3 and 11110xxx 4. A lone continuation byte
        // 10xxxxxx and the bytes F8 to FF fall through to the refusal.
        if ((lead & 0xE0) == 0xC0) {
            length = 2, point = lead & 0x1F, smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, point = lead & 0x0F, smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, point = lead & 0x07, smallest = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused.
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            point = (point << 6) | (next & 0x3F);
        }
        // The smallest value catches overlong forms: C0 80 decodes to 0, below 0x80. ED A0 80
        // gives 0xD800, a surrogate, and F4 90 80 80 gives 0x110000, above the range.
        if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

std::string encodingProblem(const char* option, const char* what, std::string_view line) {
    const std::string start = std::string(option) + ": the " + what + " on standard input is ";
    // UTF-16 (what Windows PowerShell writes with > and Out-File, and pipes to programs it
    // starts) puts a NUL byte beside every ASCII letter, behind FF FE.
    if (line.find('\0') != std::string_view::npos || line.substr(0, 2) == "\xFF\xFE" ||
        line.substr(0, 2) == "\xFE\xFF") {
        return start + "UTF-16, not UTF-8 (as PowerShell writes it with > or Out-File): give it as UTF-8, "
                       "for example with Out-File -Encoding utf8";
    }
    if (!isUtf8(line)) {
        return start + "not UTF-8 (perhaps text in a code page such as Windows-1252): give it as UTF-8";
    }
    return {};
}

namespace {

// One value from standard input; kExitDone, or the exit code with the problem in `command`.
int readValue(CommandLine::Command& command, const LineReader& readLine, const char* what, const char* prompt,
              bool first, SecureString& value) {
    switch (readLine(prompt, value)) {
    case PasswordLine::Result::read:
        // The line is already in `value`, but the exit code depends on the encoding check alone.
        command.problem = encodingProblem(optionOf(command.mode), what, value.view());
        return command.problem.empty() ? CommandLine::kExitDone : CommandLine::kExitUsage;
    case PasswordLine::Result::noInput:
        // `first` only changes the wording. With both the key and the password given as "-" and a
        // single line of input, the password read gets noInput and reports "ended before it".
        command.problem = std::string(optionOf(command.mode)) + " was told to read the " + what +
                          " from standard input, which " + (first ? "is empty" : "ended before it");
        return CommandLine::kExitUsage;
    case PasswordLine::Result::tooLong:
        command.problem = std::string("The line on standard input is too long for a ") + what;
        return CommandLine::kExitUsage;
    case PasswordLine::Result::failed:
        // A read failure leaves the switch and is the only outcome that returns kExitFailed; every
        // other failure here is a usage error.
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
        // As on the command line: an empty password makes a card no logon screen takes.
        if (command.password.empty()) {
            command.problem = std::string(optionOf(command.mode)) +
                              " was told to read the password from standard input, but its line is empty";
            return CommandLine::kExitUsage;
        }
    }
    // For -writecards this returns empty, since its values are checked per line of the list.
    std::string tooLong = CommandLine::cardValuesTooLong(command);
    if (tooLong.empty()) {
        return CommandLine::kExitDone;
    }
    command.problem = std::move(tooLong);
    return CommandLine::kExitUsage;
}

}  // namespace CommandLineInput
