// Who may read the card key's registry key, judged from its descriptor as SDDL, and what the
// service says and does when others may.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/cards/CardKeyAccess.h"
#include "service/cards/CardKeyExposure.h"
#include "service/cards/CardKeyRegistry.h"
#include "shared/EventLog.h"
#include "tests/cards/CardTestSupport.h"

namespace {

using namespace cardtest;

// Owned by Administrators, with a protected DACL that grants full key access, inherited by
// subkeys, to LocalSystem and Administrators alone; the check accepts it and asks for no repair.
constexpr char kProtected[] = "O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";

// Each case pins the exact exposure text: several grants are joined with ", ", inherit-only and
// permission-reading entries grant no read, and an unreadable owner is reported before the DACL.
TEST(CardKeyAccess, OnlyLocalSystemAndAdministratorsMayReadOrTakeTheKey) {
    const struct {
        const char* name;
        std::string sddl;
        const char* exposure;  // empty: kept to LocalSystem and Administrators
    } cases[] = {
        {"what -setkey writes", std::string(CardKeyRegistry::kCardKeyOwner) + CardKeyRegistry::kCardKeyDacl, ""},
        {"owned by LocalSystem, inheritance computed", "O:SYG:SYD:PAI(A;CI;KA;;;SY)(A;CI;KA;;;BA)", ""},
        {"SIDs and masks in numbers", "O:S-1-5-32-544D:P(A;;0xF003F;;;S-1-5-18)(A;;0xf003f;;;S-1-5-32-544)", ""},
        {"Users read only subkeys (inherit-only), Wine's default",
         "O:BAG:BAD:(A;CIIO;GR;;;BU)(A;;KA;;;BA)", ""},
        {"Users may read the permissions only", "O:BAD:P(A;;KA;;;SY)(A;;RC;;;BU)", ""},
        {"imported: HKLM\\SOFTWARE's entries inherited",
         "O:BAG:SYD:AI(A;CIID;KR;;;BU)(A;CIID;KA;;;BA)(A;CIID;KA;;;SY)(A;CIIOID;KA;;;CO)(A;CIID;KR;;;AC)",
         "Users may read it, All application packages may read it"},
        {"Everyone read", "O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;;KR;;;WD)", "Everyone may read it"},
        {"explicit Users read, as SID and mask", "O:BAD:P(A;CI;KA;;;SY)(A;;0x20019;;;S-1-5-32-545)",
         "Users may read it"},
        {"Users' entry given twice", "O:BAD:(A;;KR;;;BU)(A;CI;KR;;;BU)", "Users may read it"},
        {"generic read for Authenticated Users", "O:BAD:P(A;;KA;;;BA)(A;;GR;;;AU)", "Authenticated Users may read it"},
        {"a user who may rewrite the DACL", "O:BAD:P(A;;KA;;;BA)(A;;WD;;;S-1-5-21-1-2-3-1001)",
         "S-1-5-21-1-2-3-1001 may change its permissions"},
        {"owned by a user", "O:S-1-5-21-1-2-3-1001D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)",
         "it is owned by S-1-5-21-1-2-3-1001"},
        {"owned by Users", "O:BUG:SYD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)", "it is owned by Users"},
        // A deny entry is not credited: what it takes back is left to the repair.
        {"Users denied, then allowed", "O:BAD:P(D;;KR;;;BU)(A;;KR;;;BU)(A;;KA;;;BA)", "Users may read it"},
        {"a conditional entry", "O:BAD:P(A;;KA;;;BA)(XA;;KR;;;WD;(Member_of {SID(BA)}))", "Everyone may read it"},
        {"no DACL at all", "O:BAD:NO_ACCESS_CONTROL", "it has no permissions, so everyone may read it"},
        {"rights not understood", "O:BAD:P(A;;KA;;;BA)(A;;ZZ;;;BU)",
         "an entry for Users with rights this check does not understand"},
        {"no owner given", "D:P(A;CI;KA;;;SY)", "its owner is not known"},
        {"no DACL given", "O:BA", "its permissions are not known"},
        {"nothing read", "", "its owner is not known"},
        {"cut off", "O:BAD:P(A;CI;KA;;;SY", "its permissions are not understood"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CardKeyAccess::Verdict verdict = CardKeyAccess::judge(c.sddl);
        // The two fields must agree: the key counts as kept only when no exposure text is given.
        EXPECT_EQ(verdict.keptToAdministrators, std::string(c.exposure).empty());
        EXPECT_EQ(verdict.exposure, c.exposure);
    }
}

// An exposed key is protected at every read that finds it so; the admin is told once per time it
// was found exposed, not at every card.
TEST(CardKeyExposure, ProtectsEveryTimeAndTellsOnce) {
    struct Event {
        EventLog::Event id;
        EventLog::Level level;
        std::vector<std::string> strings;
    };
    std::vector<Event> events;
    // Events go to this vector instead of the event log, so the test can count them.
    EventLog::setSinkForTests([&](EventLog::Event id, EventLog::Level level, const std::vector<std::string>& strings) {
        events.push_back({id, level, strings});
    });
    int protections = 0;
    long protectResult = 0;
    // The callback stands for the repair: it counts each call and returns protectResult as an
    // error code, where zero means the repair succeeded.
    const CardKeyExposure::Protect protect = [&] {
        ++protections;
        return protectResult;
    };
    const std::string told =
        "[E] Card key readable by others than LocalSystem and Administrators (Users may read it): it is protected "
        "now, but it may be known: make a new key with -newkey, set it on every machine and rewrite the cards\n";
    const std::string readByUsers = "O:BAD:AI(A;CIID;KR;;;BU)(A;CIID;KA;;;BA)";
    CardKeyExposure exposure;

    // A key that is already protected passes, is not repaired and prints nothing.
    EXPECT_EQ(stdoutOf([&] { EXPECT_TRUE(exposure.check(kProtected, protect)); }), "");
    EXPECT_EQ(protections, 0);

    protectResult = 5;
    // An exposed key still makes check return false; the first finding prints the warning and then
    // the repair's nonzero result after the key path.
    EXPECT_EQ(stdoutOf([&] { EXPECT_FALSE(exposure.check(readByUsers, protect)); }),
              told + "[E] Could not protect SOFTWARE\\Velmora\\CredentialProvider 5\n");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, EventLog::Event::cardKeyExposed);
    EXPECT_EQ(events[0].level, EventLog::Level::warning);
    EXPECT_EQ(events[0].strings, std::vector<std::string>{"Users may read it"});
    EXPECT_EQ(protections, 1);

    // The next cards: tried again, told no more, whether the repair fails or works.
    EXPECT_EQ(stdoutOf([&] { EXPECT_FALSE(exposure.check(readByUsers, protect)); }), "");
    protectResult = 0;
    EXPECT_EQ(stdoutOf([&] { EXPECT_FALSE(exposure.check(readByUsers, protect)); }), "");
    // The repair ran at each of the three exposed reads, although only the first one was reported.
    EXPECT_EQ(protections, 3);
    EXPECT_EQ(events.size(), 1u);

    // Protected in between, then imported again: told again.
    EXPECT_EQ(stdoutOf([&] { EXPECT_TRUE(exposure.check(kProtected, protect)); }), "");
    EXPECT_EQ(stdoutOf([&] { EXPECT_FALSE(exposure.check(readByUsers, protect)); }), told);
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(protections, 4);
    // The sink captures events by reference, so it is cleared before that vector goes out of
    // scope.
    EventLog::setSinkForTests({});
}

}  // namespace
