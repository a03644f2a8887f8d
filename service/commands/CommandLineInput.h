#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "service/commands/CommandLine.h"
#include "service/commands/PasswordLine.h"

// Fills in the values a command line gave as "-": one line of standard input each, in the order of
// the arguments (the card key before the password), so that a script can pipe both.
namespace CommandLineInput {

// Reads one line; at a console it shows `prompt` first. PasswordLine::readStandardInput in the
// program, a stand-in in tests.
using LineReader = std::function<PasswordLine::Result(const char* prompt, SecureString& line)>;

// Returns CommandLine::kExitDone with every value in place, or the exit code with
// `command.problem` set: kExitUsage for input that is missing, too long, not UTF-8, or a value
// that can never make a card (an empty password, or one too long), kExitFailed when standard input
// could not be read. The command line itself was right: print the problem without the usage. The
// problem never holds a value.
int read(CommandLine::Command& command, const LineReader& readLine);

// Why a line read from standard input cannot be `what` for `option`, naming the likely cause
// (UTF-16 as PowerShell writes it, or another code page); empty when it is UTF-8. Anything but
// UTF-8 would silently make a card with another password than the one meant.
std::string encodingProblem(const char* option, const char* what, std::string_view line);

}  // namespace CommandLineInput
