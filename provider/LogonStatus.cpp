#include "provider/LogonStatus.h"

namespace {

struct Meaning {
    std::uint32_t status;
    const char* text;
};

// What an administrator reads in the log after a card was refused.
constexpr Meaning kMeanings[] = {
    {0xC000006D, "wrong user name or password"},  // STATUS_LOGON_FAILURE
    {0xC000006A, "wrong user name or password"},  // STATUS_WRONG_PASSWORD
    {0xC0000064, "wrong user name or password"},  // STATUS_NO_SUCH_USER
    {0xC0000234, "account locked out"},           // STATUS_ACCOUNT_LOCKED_OUT
    {0xC0000072, "account disabled"},             // STATUS_ACCOUNT_DISABLED
    {0xC0000193, "account expired"},              // STATUS_ACCOUNT_EXPIRED
    {0xC0000071, "password expired"},             // STATUS_PASSWORD_EXPIRED
    {0xC0000224, "password must be changed"},     // STATUS_PASSWORD_MUST_CHANGE
    {0xC000006E, "account restriction"},          // STATUS_ACCOUNT_RESTRICTION
    {0xC000006F, "outside the account's logon hours"},       // STATUS_INVALID_LOGON_HOURS
    {0xC0000070, "account not allowed on this workstation"},  // STATUS_INVALID_WORKSTATION
    {0xC000015B, "logon type not granted"},                   // STATUS_LOGON_TYPE_NOT_GRANTED
};

}  // namespace

const char* logonStatusMeaning(std::uint32_t status) {
    for (const Meaning& meaning : kMeanings) {
        if (meaning.status == status) {
            return meaning.text;
        }
    }
    return nullptr;
}
