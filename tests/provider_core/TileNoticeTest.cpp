/*
 * Tests the text the tile shows under a scoped locale. The base text depends on whether readers
 * are open. The newest card refusal or failed logon overrides it until eight seconds after that
 * event's own time. Each mutator returns whether the shown text changed, and expire ends a notice
 * once its age reaches eight seconds in either direction.
 */
#include "provider/TileNotice.h"

#include <gtest/gtest.h>

#include <string>

#include "provider/LocalizedText.h"
#include "shared/MessageCardRefused.h"

namespace {

// Times are SystemClock ticks, so every offset below is built from kSecond.
constexpr std::int64_t kSecond = SystemClock::kTicksPerSecond;
constexpr std::int64_t kNow = 17'000'000'000 * kSecond;

std::uint16_t code(CardRefusal reason) {
    return static_cast<std::uint16_t>(reason);
}

TEST(TileNoticeTest, ShowsTheHintOrThatNoReaderIsOpen) {
    const ScopedLocaleOverride english(L"en-US");
    TileNotice notice;
    EXPECT_EQ(notice.text(), L"Tap your card") << "a service that never says keeps the hint";
    // setReadersOpen reports whether the shown text changed, so setting the state it already has
    // returns false.
    EXPECT_FALSE(notice.setReadersOpen(true)) << "no change";
    EXPECT_TRUE(notice.setReadersOpen(false));
    EXPECT_EQ(notice.text(), L"The card reader is not connected");
    EXPECT_FALSE(notice.setReadersOpen(false));
    EXPECT_TRUE(notice.setReadersOpen(true));
    EXPECT_EQ(notice.text(), L"Tap your card");
}

TEST(TileNoticeTest, ShowsWhyACardWasRefused) {
    const ScopedLocaleOverride english(L"en-US");
    const struct {
        std::uint16_t reason;
        const wchar_t* text;
    } cases[] = {
        {code(CardRefusal::otherSite), L"This card is not for this site"},
        {code(CardRefusal::legacyOff), L"Cards of this kind are turned off here: ask IT for a new card"},
        {code(CardRefusal::unreadable), L"This card could not be read: tap it again"},
        {code(CardRefusal::noCardKey), L"No card key is set on this PC: ask IT"},
        // A reason of a newer service reads as a card that could not be read.
        {0, L"This card could not be read: tap it again"},
        {5, L"This card could not be read: tap it again"},
        {0xFFFF, L"This card could not be read: tap it again"},
    };
    for (const auto& refusal : cases) {
        TileNotice notice;
        // Readers are closed first to show that a refusal replaces even the not-connected text.
        notice.setReadersOpen(false);
        EXPECT_TRUE(notice.cardRefused(refusal.reason, kNow, kNow)) << refusal.reason;
        EXPECT_EQ(notice.text(), refusal.text) << refusal.reason;
    }
}

TEST(TileNoticeTest, ARefusalStaysEightSecondsFromTheTap) {
    const ScopedLocaleOverride english(L"en-US");
    TileNotice notice;
    const std::int64_t tap = kNow - 3 * kSecond;  // relayed three seconds late
    ASSERT_TRUE(notice.cardRefused(code(CardRefusal::otherSite), tap, kNow));
    // The notice is timed from the tap, not from when it was relayed. It still shows one tick
    // before tap plus 8 s and ends exactly at tap plus 8 s.
    EXPECT_FALSE(notice.expire(tap + 8 * kSecond - 1));
    EXPECT_EQ(notice.text(), L"This card is not for this site");
    EXPECT_TRUE(notice.expire(tap + 8 * kSecond));
    EXPECT_EQ(notice.text(), L"Tap your card");
    EXPECT_FALSE(notice.expire(tap + 9 * kSecond)) << "nothing left to end";

    // A refusal eight seconds old, or from eight seconds ahead, is never shown; one just inside is.
    const struct {
        std::int64_t age;
        bool shown;
    } ages[] = {{8 * kSecond, false},     {8 * kSecond - 1, true}, {-8 * kSecond, false},
                {-8 * kSecond + 1, true}, {INT64_MIN / 2, false},  {INT64_MAX / 2, false}};
    // Ages of exactly plus or minus 8 s are refused, so cardRefused returns false and the hint
    // stays. One tick inside either bound is shown. Ages of half the int64 range in either
    // direction are refused as well.
    for (const auto& stale : ages) {
        TileNotice fresh;
        EXPECT_EQ(fresh.cardRefused(code(CardRefusal::legacyOff), kNow - stale.age, kNow), stale.shown)
            << stale.age;
        EXPECT_EQ(fresh.text() == L"Tap your card", !stale.shown) << stale.age;
    }

    // A clock set back does not keep a notice: it ends as far before its start as after.
    TileNotice back;
    ASSERT_TRUE(back.cardRefused(code(CardRefusal::otherSite), kNow, kNow));
    EXPECT_TRUE(back.expire(kNow - 8 * kSecond));
}

TEST(TileNoticeTest, AFailedLogonSaysWhoAndWhyUntilEightSecondsLater) {
    const ScopedLocaleOverride english(L"en-US");
    const struct {
        std::uint32_t status;
        const wchar_t* reason;
    } cases[] = {
        {0xC000006D, L"the password on the card is out of date"},
        {0xC000006A, L"the password on the card is out of date"},
        {0xC0000064, L"the account does not exist"},
        {0xC0000234, L"the account is locked"},
        {0xC0000072, L"the account is disabled"},
        {0xC0000193, L"the account has expired"},
        {0xC0000071, L"the password has expired"},
        {0xC0000224, L"the password must be changed first"},
        {0xC000006E, L"the account is restricted"},
        {0xC000006F, L"not allowed at this time"},
        {0xC0000070, L"not allowed on this PC"},
        {0xC000015B, L"not allowed on this PC"},
        {0xC00000FE, L"ask IT (error 0xC00000FE)"},
    };
    // Each status maps to the reason in the table. A status outside it shows its code in
    // upper-case hex, as 0xC00000FE does. The failure holds until kNow plus 8 s, counted from the
    // time passed to logonFailed.
    for (const auto& failure : cases) {
        TileNotice notice;
        notice.logonFailed("CORP\\alice", failure.status, kNow);
        EXPECT_EQ(notice.text(), std::wstring(L"Could not log on CORP\\alice: ") + failure.reason)
            << failure.status;
        EXPECT_FALSE(notice.expire(kNow + 8 * kSecond - 1));
        EXPECT_TRUE(notice.expire(kNow + 8 * kSecond));
        EXPECT_EQ(notice.text(), L"Tap your card");
    }
}

TEST(TileNoticeTest, TheNewestNoticeWinsAndANewCardEndsIt) {
    const ScopedLocaleOverride english(L"en-US");
    TileNotice notice;
    notice.logonFailed("CORP\\alice", 0xC0000234, kNow);
    // The refusal at kNow plus 1 s replaces the failed logon, and its own time, not the failure's,
    // sets when it ends.
    ASSERT_TRUE(notice.cardRefused(code(CardRefusal::noCardKey), kNow + kSecond, kNow + kSecond));
    EXPECT_EQ(notice.text(), L"No card key is set on this PC: ask IT");
    EXPECT_FALSE(notice.expire(kNow + 8 * kSecond)) << "timed from the newer notice";

    notice.logonFailed("bob", 0xC0000072, kNow + 2 * kSecond);
    EXPECT_EQ(notice.text(), L"Could not log on bob: the account is disabled");
    notice.setReadersOpen(false);
    // clear drops the notice whatever its age and falls back to the base text, here the
    // not-connected one because readers were closed just before.
    notice.clear();
    EXPECT_EQ(notice.text(), L"The card reader is not connected");
}

TEST(TileNoticeTest, FillsTheAccountInEachLanguage) {
    const struct {
        const wchar_t* locale;
        const wchar_t* line;
    } cases[] = {
        {L"nl-NL", L"Kan CORP\\{reason} niet aanmelden: het account is geblokkeerd"},
        {L"de-DE", L"Keine Anmeldung als CORP\\{reason}: das Konto ist gesperrt"},
        {L"fr-FR", L"Impossible de connecter CORP\\{reason} : le compte est verrouill\u00E9"},
        {L"en-US", L"Could not log on CORP\\{reason}: the account is locked"},
    };
    // Each locale places the account at a different point in its sentence, and the French line
    // puts a space before the colon.
    for (const auto& language : cases) {
        const ScopedLocaleOverride locale(language.locale);
        TileNotice notice;
        // An account that looks like a field stays as it is.
        notice.logonFailed("CORP\\{reason}", 0xC0000234, kNow);
        EXPECT_EQ(notice.text(), language.line);
    }
}

}  // namespace
