#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "shared/MessageCredentials.h"
#include "shared/WipingAllocator.h"

// What velmora_credential_service was asked to do, read from its arguments without touching the
// machine. Exit codes: 0 done, 1 the installation or removal failed, 2 the command line was wrong.
namespace CommandLine {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The one line printed on standard error for every command line that is refused.
inline constexpr const char* kUsage =
    "Usage: velmora_credential_service.exe [-register [-force] | -unregister | -status | -version | "
    "-generate DOMAIN/user password | "
    "-generate DOMAIN/user - | -newkey | -setkey KEY | -removekey | -legacycards on|off | "
    "-generate-v2 KEY DOMAIN/user password | -writecard [-v2 KEY] DOMAIN/user password | "
    "-writecards [-v2 KEY] -]";

// The longest user name or password a card can carry: what the credentials message holds before
// its terminating NUL. A longer one would be cut, and the card could never log on.
inline constexpr std::size_t kMaximumCardValueBytes = sizeof(MessageCredentials::user) - 1;
static_assert(sizeof(MessageCredentials::password) - 1 == kMaximumCardValueBytes);

// A value given as this is read from standard input (a key or a password: it then stays out of
// process-creation auditing and deployment logs).
inline constexpr std::string_view kFromInput = "-";

enum class Mode {
    service,     // no option: run as the Windows service
    install,     // -register
    uninstall,   // -unregister
    status,      // -status
    version,     // -version
    generate,    // -generate user password, or -generate user - (password on standard input)
    newKey,      // -newkey
    setKey,      // -setkey KEY, or -setkey - (the key on standard input)
    removeKey,   // -removekey
    legacyCards, // -legacycards on|off
    generateV2,  // -generate-v2 KEY user password; the key, the password or both may be "-"
    writeCard,   // -writecard [-v2 KEY] user password: -generate's card (-generate-v2's with -v2) onto a tag
    writeCards,  // -writecards [-v2 KEY] -: one card per line "user<TAB>password" of standard input
    usage,       // refused: print `problem` and kUsage, exit kExitUsage
};

struct Command {
    Mode mode = Mode::usage;
    SecureString user;
    SecureString password;           // empty when passwordFromInput
    bool passwordFromInput = false;  // the password value was "-"
    SecureString key;                // -setkey, -generate-v2: the card key's text; empty when keyFromInput
    bool keyFromInput = false;       // the key value was "-"
    bool siteKeyed = false;          // -writecard, -writecards: -v2 KEY was given
    std::string setting;             // -legacycards: "on" or "off"
    bool force = false;              // -register -force: take over an installation of the package
    // Why the command line was refused, in one line. Never holds a value of the command line: it
    // may be a password.
    std::string problem;
    // A user name that is almost certainly a mistake (the card is still written): one line for
    // standard error, empty when the name looks right. Never holds the name itself.
    std::string warning;
};

// arguments[0] is the program. Options are matched exactly: "-Register" is refused, with a word
// on the letter case.
Command parse(const std::vector<SecureString>& arguments);

// Why a card for these values could never log on (a user name or password longer than
// kMaximumCardValueBytes), naming the option and the size but never the value; empty when it can.
// parse() checks the values on the command line; call it again once those from standard input are
// read.
std::string cardValuesTooLong(const Command& command);

// True when the user part of a user name ("DOMAIN/user", "DOMAIN\user", "user@domain", "user")
// is empty, so that no logon can ever use it.
bool hasEmptyUser(std::string_view userName);

// Why a user name that can make a card would still fail at the logon screen: ".", an empty domain
// ("/alice"), or a domain or user part that starts or ends with a space. Empty when none of these.
std::string userNameWarning(std::string_view userName);

}  // namespace CommandLine
