#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "service/commands/CommandLineInput.h"
#include "shared/WipingAllocator.h"

// The list -writecards reads from standard input: one card per line, "DOMAIN/user<TAB>password"
// (the password is everything after the first tab). Empty lines and lines starting with '#' are
// passed over; the list ends with the input.
namespace CardList {

struct Entry {
    std::size_t line = 0;  // 1 for the first line of the input
    SecureString user;
    SecureString password;
    // Why no card can be made from the line, empty when one can. Never holds a value of the line.
    std::string skipped;
    // A user name that is almost certainly a mistake (the card is still written), or empty.
    std::string warning;
};

// One line, as it came (without its line end).
Entry parseLine(std::size_t number, std::string_view line);

// Reads every line up to the end of the input. Returns CommandLine::kExitDone with the entries, or
// the exit code with `problem` set (never holding a value): kExitUsage for a line that is not UTF-8
// or too long (nothing of such a list is written: it is probably in the wrong encoding throughout),
// kExitFailed when standard input could not be read.
int read(const CommandLineInput::LineReader& readLine, std::vector<Entry>& entries, std::string& problem);

}  // namespace CardList
