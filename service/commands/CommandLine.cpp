/*
 * Parses the program's arguments into a Command without touching the machine. parse looks at
 * arguments[1] and hands off to one builder per option. Each builder fills the mode and values, or
 * returns refuse(), whose Command keeps Mode::usage and carries only a problem line. Card options
 * pass through card() for the empty-name and empty-password checks, then through checked() for the
 * size limit. A value of "-" only sets a FromInput flag, and cardValuesTooLong is public so those
 * values can be checked once they are read. Problem texts name options, counts and sizes, never a
 * value.
 */
#include "service/commands/CommandLine.h"

#include <algorithm>
#include <cctype>

namespace CommandLine {

namespace {

constexpr std::string_view kRegister = "-register";
constexpr std::string_view kUnregister = "-unregister";
constexpr std::string_view kForce = "-force";
constexpr std::string_view kGenerate = "-generate";
constexpr std::string_view kStatus = "-status";
constexpr std::string_view kVersion = "-version";
constexpr std::string_view kNewKey = "-newkey";
constexpr std::string_view kSetKey = "-setkey";
constexpr std::string_view kRemoveKey = "-removekey";
constexpr std::string_view kLegacyCards = "-legacycards";
constexpr std::string_view kGenerateV2 = "-generate-v2";
constexpr std::string_view kWriteCard = "-writecard";
constexpr std::string_view kWriteCards = "-writecards";
constexpr std::string_view kSiteKeyed = "-v2";
// Holds the options but not -force or -v2, which only ever appear as values. It is used only for
// the letter-case hint.
constexpr std::string_view kOptions[] = {kRegister,   kUnregister, kStatus,    kVersion,    kGenerate, kNewKey,
                                         kSetKey,     kRemoveKey,  kLegacyCards, kGenerateV2, kWriteCard,
                                         kWriteCards};

// std::tolower accepts only values of unsigned char or EOF, so each char is cast first. Unequal
// lengths fail before any byte is compared.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A default Command already has Mode::usage, so only the problem needs to be set. Callers tell
// success from refusal by the mode.
Command refuse(std::string problem) {
    Command command;
    command.problem = std::move(problem);
    return command;
}

// A parsed command, unless its values from the command line can never make a card.
Command checked(Command command) {
    // On a Command that was already refused, cardValuesTooLong returns empty because the mode is
    // usage, so the refusal passes through unchanged.
    std::string problem = cardValuesTooLong(command);
    return problem.empty() ? command : refuse(std::move(problem));
}

// Only a value that is exactly "-" reads from standard input; any other value, even one starting
// with '-', is the password itself.
void takePassword(const SecureString& value, Command& command) {
    if (value.view() == kFromInput) {
        command.passwordFromInput = true;
    } else {
        command.password = value;
    }
}

void takeKey(const SecureString& value, Command& command) {
    if (value.view() == kFromInput) {
        command.keyFromInput = true;
    } else {
        command.key = value;
    }
}

// "-generate takes a user name and a password, but 1 value was given", for `expected` values.
std::string wrongCount(std::string_view option, std::string_view takes, std::size_t values, std::size_t expected) {
    // wrongCount("-generate", "a user name and a password", 3, 2) gives "-generate takes a user
    // name and a password, but 3 values were given: put quotes around a value that holds spaces".
    std::string problem = std::string(option) + " takes " + std::string(takes) + ", but ";
    if (values == 0) {
        return problem + "no value was given";
    }
    problem += std::to_string(values) + (values == 1 ? " value was given" : " values were given");
    if (values > expected) {
        // Mostly a value with spaces and no quotes: "CORP/Anne Marie Secret-1" would make a card
        // for CORP/Anne with the password Marie.
        problem += ": put quotes around a value that holds spaces";
    }
    return problem;
}

// The user name and password of -generate and -generate-v2, after their count was checked.
Command card(std::string_view option, Mode mode, const SecureString& user, const SecureString& password) {
    // The name is checked before the password, so a command with both empty reports only the name.
    if (hasEmptyUser(user.view())) {
        return refuse(std::string(option) + " needs a user name: the one given is empty");
    }
    // No account can have an empty password and log on at the logon screen by it: the card
    // would be useless, and the mistake is usually a variable that was never set.
    if (password.empty()) {
        return refuse(std::string(option) + " needs a password: the one given is empty");
    }
    Command command;
    command.mode = mode;
    command.user = user;
    command.warning = userNameWarning(user.view());
    // A password of "-" is not empty, so it passes the check above. Its line from standard input
    // is checked for emptiness later, by CommandLineInput::read.
    takePassword(password, command);
    return command;
}

Command generate(const std::vector<SecureString>& arguments) {
    // arguments[0] is the program and arguments[1] the option, so the values start at index 2.
    // parse reaches here only with at least two arguments, so the subtraction cannot wrap.
    const std::size_t values = arguments.size() - 2;
    if (values != 2) {
        return refuse(wrongCount(kGenerate, "a user name and a password", values, 2));
    }
    return checked(card(kGenerate, Mode::generate, arguments[2], arguments[3]));
}

// -generate-v2 KEY user password: a card for a site's key; the key and the password may each be "-".
Command generateV2(const std::vector<SecureString>& arguments) {
    const std::size_t values = arguments.size() - 2;
    if (values != 3) {
        return refuse(wrongCount(kGenerateV2, "a key, a user name and a password", values, 3));
    }
    Command command = card(kGenerateV2, Mode::generateV2, arguments[3], arguments[4]);
    // card() returns Mode::usage when it refuses, so the key is taken only into an accepted
    // command.
    if (command.mode == Mode::generateV2) {
        takeKey(arguments[2], command);
    }
    return checked(std::move(command));
}

// The values after a card-writing option, without a leading "-v2 KEY" (taken into `command`).
std::vector<SecureString> siteKey(const std::vector<SecureString>& arguments, Command& command) {
    std::vector<SecureString> values(arguments.begin() + 2, arguments.end());
    // "-v2" counts only as the first value and only with a value after it. For "-writecard -v2"
    // the values stay ["-v2"], and the count check refuses "1 value was given".
    if (values.size() >= 2 && values[0].view() == kSiteKeyed) {
        command.siteKeyed = true;
        takeKey(values[1], command);
        values.erase(values.begin(), values.begin() + 2);
    }
    return values;
}

// -writecard [-v2 KEY] user password
Command writeCard(const std::vector<SecureString>& arguments) {
    // card() builds a fresh Command, so the -v2 fields are collected in this scratch one and
    // copied across only when card() accepts.
    Command keyed;
    const std::vector<SecureString> values = siteKey(arguments, keyed);
    if (values.size() != 2) {
        return refuse(wrongCount(kWriteCard, "a user name and a password (after -v2 KEY)", values.size(), 2));
    }
    Command command = card(kWriteCard, Mode::writeCard, values[0], values[1]);
    if (command.mode == Mode::writeCard) {
        command.siteKeyed = keyed.siteKeyed;
        command.key = keyed.key;
        command.keyFromInput = keyed.keyFromInput;
    }
    return checked(std::move(command));
}

// -writecards [-v2 KEY] -: the list comes from standard input only, never from the command line.
Command writeCards(const std::vector<SecureString>& arguments) {
    Command command;
    const std::vector<SecureString> values = siteKey(arguments, command);
    // The list itself never comes from the command line: the only value accepted is "-".
    if (values.size() != 1 || values[0].view() != kFromInput) {
        return refuse("-writecards reads its list from standard input: give - (after -v2 KEY), and one line "
                      "DOMAIN/user<TAB>password per card on standard input");
    }
    // checked() is not needed here, since cardValuesTooLong ignores writeCards; each line's values
    // are checked when the list is read.
    command.mode = Mode::writeCards;
    return command;
}

// An option that takes exactly `count` values (0 or 1).
Command withValues(const std::vector<SecureString>& arguments, Mode mode, std::size_t count) {
    const std::size_t values = arguments.size() - 2;
    if (values != count) {
        return refuse(std::string(arguments[1].view()) +
                      (count == 0 ? " takes no values" : " takes one value"));
    }
    Command command;
    command.mode = mode;
    // Only setKey and legacyCards are called with count 1, so arguments[2] exists whenever it is
    // read here.
    if (mode == Mode::setKey) {
        takeKey(arguments[2], command);
    } else if (mode == Mode::legacyCards) {
        command.setting = std::string(arguments[2].view());
        // The comparison is exact: "ON" or "Off" is refused.
        if (command.setting != "on" && command.setting != "off") {
            return refuse("-legacycards takes on or off");
        }
    }
    return command;
}

}  // namespace

std::string cardValuesTooLong(const Command& command) {
    // Only these three modes carry a user name and a password of their own. Every other mode,
    // -writecards included, gets an empty result.
    if (command.mode != Mode::generate && command.mode != Mode::generateV2 && command.mode != Mode::writeCard) {
        return {};
    }
    const char* option = command.mode == Mode::generate     ? "-generate"
                         : command.mode == Mode::writeCard ? "-writecard"
                                                           : "-generate-v2";
    const auto tooLong = [&](const char* what, std::size_t size) {
        return std::string(option) + ": the " + what + " has " + std::to_string(size) + " bytes, more than the " +
               std::to_string(kMaximumCardValueBytes) + " a card can carry";
    };
    // Sizes are in bytes of the UTF-8 text, not in characters. The name is checked first, so when
    // both are too long only the name is reported.
    if (command.user.size() > kMaximumCardValueBytes) {
        return tooLong("user name", command.user.size());
    }
    if (command.password.size() > kMaximumCardValueBytes) {
        return tooLong("password", command.password.size());
    }
    return {};
}

bool hasEmptyUser(std::string_view userName) {
    // The first '/' or '\' splits the domain from the user. "CORP/" has its separator at 4 with
    // size 5, so the user is empty. "/alice" has its separator at 0 and a user, so it is not
    // empty; userNameWarning catches the empty domain instead.
    const auto separator = userName.find_first_of("/\\");
    if (separator != std::string_view::npos) {
        return separator + 1 == userName.size();
    }
    // A user principal name carries its domain after the '@'; the user is what comes before.
    return userName.empty() || userName.front() == '@';
}

std::string userNameWarning(std::string_view userName) {
    const std::string_view suffix = ": the card is written, but it would fail at the logon screen";
    // Only the exact name "." gets this warning; "./" is already refused by hasEmptyUser.
    if (userName == ".") {
        return "Warning: the user name \".\" names no account" + std::string(suffix) +
               " (a local account is ./user)";
    }
    const auto separator = userName.find_first_of("/\\");
    // A leading '/' or '\' means an empty domain, as in "/alice" or "\alice".
    if (separator == 0) {
        return "Warning: the user name has an empty domain before its / or \\" + std::string(suffix) +
               " (a local account is ./user, a domain account DOMAIN/user)";
    }
    // Tests only the first and last byte of a part. An empty part never counts as padded.
    const auto padded = [](std::string_view part) {
        return !part.empty() && (std::isspace(static_cast<unsigned char>(part.front())) ||
                                 std::isspace(static_cast<unsigned char>(part.back())));
    };
    // Without a separator, substr(0, npos) is the whole name, so "alice " is still caught. "CORP/
    // alice" is caught through its user part " alice".
    if (padded(userName.substr(0, separator)) ||
        (separator != std::string_view::npos && padded(userName.substr(separator + 1)))) {
        return "Warning: the user name or its domain starts or ends with a space" + std::string(suffix) +
               " (put the quotes around the name alone)";
    }
    return {};
}

Command parse(const std::vector<SecureString>& arguments) {
    // Fewer than two arguments, an empty vector included, means the program was started with no
    // option and runs as the service.
    if (arguments.size() < 2) {
        Command command;
        command.mode = Mode::service;
        return command;
    }
    const std::string_view option = arguments[1].view();
    if (option == kRegister || option == kUnregister) {
        // -register -force takes over a machine installed from the package.
        const bool force = option == kRegister && arguments.size() == 3 && arguments[2].view() == kForce;
        if (arguments.size() > 2 && !force) {
            return refuse(std::string(option) + (option == kRegister ? " takes no values but -force" : " takes no values"));
        }
        Command command;
        command.mode = option == kRegister ? Mode::install : Mode::uninstall;
        command.force = force;
        return command;
    }
    if (option == kGenerate) {
        return generate(arguments);
    }
    if (option == kGenerateV2) {
        return generateV2(arguments);
    }
    if (option == kWriteCard) {
        return writeCard(arguments);
    }
    if (option == kWriteCards) {
        return writeCards(arguments);
    }
    if (option == kStatus) {
        return withValues(arguments, Mode::status, 0);
    }
    if (option == kVersion) {
        return withValues(arguments, Mode::version, 0);
    }
    if (option == kNewKey) {
        return withValues(arguments, Mode::newKey, 0);
    }
    if (option == kSetKey) {
        return withValues(arguments, Mode::setKey, 1);
    }
    if (option == kRemoveKey) {
        return withValues(arguments, Mode::removeKey, 0);
    }
    if (option == kLegacyCards) {
        return withValues(arguments, Mode::legacyCards, 1);
    }
    // The case-insensitive match runs only after every exact match failed. "-Register" gets a hint
    // naming "-register", while "-V2" is not in kOptions and gets "Unknown option".
    for (const auto known : kOptions) {
        if (equalsIgnoringCase(option, known)) {
            return refuse("Options are written in lower case: " + std::string(known));
        }
    }
    return refuse("Unknown option");
}

}  // namespace CommandLine
