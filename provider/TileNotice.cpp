/*
 * Keeps the tile's one notice and turns it into the line shown. A refusal or a failed logon
 * replaces whatever notice was there and records its start. expire ends the notice once kShownFor
 * lies between now and that start, and clear ends it at once. With no notice, text falls back to
 * the tap hint or the no-reader line, chosen by readersOpen_, which no notice changes.
 */
#include "provider/TileNotice.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "provider/LocalizedText.h"
#include "provider/WideText.h"
#include "shared/MessageCardRefused.h"

namespace {

struct StatusReason {
    std::uint32_t status;
    const LocalizedText* reason;
};

// The statuses the log line of a failed logon names, in words for the person at the screen. A
// card's password goes out of date when the account's password is changed, so a refused password
// says so.
constexpr StatusReason kStatusReasons[] = {
    {0xC000006D, &kPasswordOutOfDateReason},   // STATUS_LOGON_FAILURE
    {0xC000006A, &kPasswordOutOfDateReason},   // STATUS_WRONG_PASSWORD
    {0xC0000064, &kNoSuchAccountReason},       // STATUS_NO_SUCH_USER
    {0xC0000234, &kLockedOutReason},           // STATUS_ACCOUNT_LOCKED_OUT
    {0xC0000072, &kDisabledReason},            // STATUS_ACCOUNT_DISABLED
    {0xC0000193, &kAccountExpiredReason},      // STATUS_ACCOUNT_EXPIRED
    {0xC0000071, &kPasswordExpiredReason},     // STATUS_PASSWORD_EXPIRED
    {0xC0000224, &kPasswordMustChangeReason},  // STATUS_PASSWORD_MUST_CHANGE
    {0xC000006E, &kRestrictedReason},          // STATUS_ACCOUNT_RESTRICTION
    {0xC000006F, &kLogonHoursReason},          // STATUS_INVALID_LOGON_HOURS
    {0xC0000070, &kNotOnThisPcReason},         // STATUS_INVALID_WORKSTATION
    {0xC000015B, &kNotOnThisPcReason},         // STATUS_LOGON_TYPE_NOT_GRANTED
};

// Any value outside the known CardRefusal cases leaves the switch and reads as an unreadable card.
const LocalizedText& refusalText(std::uint16_t reason) {
    switch (static_cast<CardRefusal>(reason)) {
        case CardRefusal::otherSite:
            return kOtherSiteText;
        case CardRefusal::legacyOff:
            return kLegacyOffText;
        case CardRefusal::noCardKey:
            return kNoCardKeyText;
        case CardRefusal::unreadable:
            break;
    }
    return kUnreadableText;
}

// Linear search of the table; a status it does not list, for example 0xC0000022, gets the general
// failure reason.
const LocalizedText& statusReason(std::uint32_t status) {
    for (const StatusReason& known : kStatusReasons) {
        if (known.status == status) {
            return *known.reason;
        }
    }
    return kOtherFailureReason;
}

// `text` with its first `field` replaced by `value`.
std::string withField(std::string text, std::string_view field, std::string_view value) {
    if (const auto at = text.find(field); at != std::string::npos) {
        text.replace(at, field.size(), value);
    }
    return text;
}

// |a - b| in unsigned arithmetic, which cannot overflow whatever time stamp the sender wrote.
std::uint64_t distance(std::int64_t a, std::int64_t b) {
    // Casting before subtracting keeps the result exact at the extremes: a = INT64_MAX and b =
    // INT64_MIN give (2^63 - 1) - 2^63, which wraps to 2^64 - 1, the true distance.
    return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                  : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

}  // namespace

bool TileNotice::setReadersOpen(bool open) {
    // exchange returns the old value, so this is true only when the value changed, which tells the
    // caller whether to redraw.
    return std::exchange(readersOpen_, open) != open;
}

bool TileNotice::cardRefused(std::uint16_t reason, std::int64_t timestamp, std::int64_t now) {
    if (distance(now, timestamp) >= static_cast<std::uint64_t>(kShownFor)) {
        return false;
    }
    // start_ is the tap's time and not `now`, so a refusal that arrives 3 s late stays for the
    // remaining 5 s only.
    kind_ = Kind::refused;
    start_ = timestamp;
    reason_ = reason;
    account_.clear();
    return true;
}

void TileNotice::logonFailed(std::string account, std::uint32_t status, std::int64_t now) {
    kind_ = Kind::logonFailed;
    start_ = now;
    status_ = status;
    account_ = std::move(account);
}

void TileNotice::clear() {
    kind_ = Kind::none;
    account_.clear();
}

bool TileNotice::expire(std::int64_t now) {
    if (kind_ == Kind::none || distance(now, start_) < static_cast<std::uint64_t>(kShownFor)) {
        return false;
    }
    clear();
    return true;
}

std::wstring TileNotice::text() const {
    switch (kind_) {
        case Kind::refused:
            return localize(refusalText(reason_));
        case Kind::logonFailed: {
            const int language = currentLanguage();
            char code[16] = {};
            // The buffer of 16 fits "0x", eight hex digits and the NUL: 0xC000006A prints as
            // "0xC000006A".
            std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status_));
            const std::string reason = withField(textIn(statusReason(status_), language), "{code}", code);
            // The account is put in last, so braces in an account name are never replaced.
            return utf8ToWide(withField(withField(textIn(kLogonFailedText, language), "{reason}", reason),
                                        "{account}", account_));
        }
        case Kind::none:
            break;
    }
    return localize(readersOpen_ ? kTapCardText : kNoReaderText);
}
