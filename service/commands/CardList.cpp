/*
 * Turns the lines of the -writecards list into entries; each either holds a user name and password
 * or says why the line was skipped. read pulls lines through the given reader until the input
 * ends, numbers them, checks their encoding and hands the rest to parseLine. A bad encoding, an
 * overlong line or a read failure ends the whole list with the entries cleared.
 */
#include "service/commands/CardList.h"

#include "service/commands/CommandLine.h"

namespace CardList {

namespace {

std::string tooLong(const char* what, std::size_t size) {
    // Only the size is reported, so the message never quotes the value.
    return std::string("the ") + what + " has " + std::to_string(size) + " bytes, more than the " +
           std::to_string(CommandLine::kMaximumCardValueBytes) + " a card can carry";
}

}  // namespace

Entry parseLine(std::size_t number, std::string_view line) {
    Entry entry;
    entry.line = number;
    // The first tab splits the line: "DOMAIN/ann<TAB>a<TAB>b" gives the password "a<TAB>b".
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) {
        entry.skipped = "no tab between the user name and the password";
        return entry;
    }
    const std::string_view user = line.substr(0, tab);
    const std::string_view password = line.substr(tab + 1);
    // Checks run in this order, so a line with both values empty reports only the user name.
    // Lengths are counted in bytes, not characters.
    if (CommandLine::hasEmptyUser(user)) {
        entry.skipped = "the user name is empty";
    } else if (password.empty()) {
        entry.skipped = "the password is empty";
    } else if (user.size() > CommandLine::kMaximumCardValueBytes) {
        entry.skipped = tooLong("user name", user.size());
    } else if (password.size() > CommandLine::kMaximumCardValueBytes) {
        entry.skipped = tooLong("password", password.size());
    } else {
        entry.user = SecureString(user);
        entry.password = SecureString(password);
        entry.warning = CommandLine::userNameWarning(user);
    }
    return entry;
}

int read(const CommandLineInput::LineReader& readLine, std::vector<Entry>& entries, std::string& problem) {
    // The number advances for every line read, blank and comment lines included, so reported
    // numbers match the input.
    for (std::size_t number = 1;; ++number) {
        SecureString line;
        switch (readLine("", line)) {
        case PasswordLine::Result::read:
            break;
        case PasswordLine::Result::noInput:
            // The end of the input is the normal end of the list; the entries gathered so far
            // stand.
            return CommandLine::kExitDone;
        case PasswordLine::Result::tooLong:
            problem = "-writecards: line " + std::to_string(number) + " of the list is too long";
            entries.clear();
            return CommandLine::kExitUsage;
        case PasswordLine::Result::failed:
            problem = "Could not read the list from standard input";
            entries.clear();
            return CommandLine::kExitFailed;
        }
        // This check runs before the comment test, so even a comment line in the wrong encoding
        // rejects the whole list.
        const std::string encoding = CommandLineInput::encodingProblem("-writecards", "list", line.view());
        if (!encoding.empty()) {
            problem = encoding + " (line " + std::to_string(number) + ")";
            entries.clear();
            return CommandLine::kExitUsage;
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        entries.push_back(parseLine(number, line.view()));
    }
}

}  // namespace CardList
