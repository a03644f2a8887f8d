// Every card names its reader in the log, and never its text or user; a peer that repeats bad
// cards gets its "received" lines only as long as their error lines are logged, while a good card
// among them is always told.
#include "service/readers/CardPath.h"

#include <gtest/gtest.h>

#include <string>

#include "service/CredentialStore.h"
#include "service/cards/CardKeySettings.h"
#include "shared/ErrorBudget.h"
#include "tests/support/TextCount.h"

namespace {

constexpr char kGood[] = R"({"u":"CORP/ines","p":"Quartz-9-Meadow"})";
constexpr char kBad[] = "not a card";

std::string take(const char* card, const char* reader) {
    testing::internal::CaptureStdout();
    CardPath::take(card, reader, CardText::LegacyForm::json);
    return testing::internal::GetCapturedStdout();
}

TEST(CardPath, EachCardLogsItsReaderButNotItsText) {
    const CardKeySettingsOverride settings(CardKeySettings{});
    const struct {
        const char* card;
        const char* reader;
        bool stored;
    } cases[] = {
        {kGood, "COM2", true},
        {kBad, "COM2", false},
        {kGood, "display application pipe", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reader) + ": " + c.card);
        CredentialStore::reset();
        const std::string log = take(c.card, c.reader);
        EXPECT_EQ(countOf(log, "[I] Card received on " + std::string(c.reader) + "\n"), 1u) << log;
        EXPECT_EQ(CredentialStore::holdsCredentials(), c.stored);
        EXPECT_EQ(log.find("Quartz"), std::string::npos) << log;
        EXPECT_EQ(log.find("ines"), std::string::npos) << log;
        EXPECT_EQ(log.find(kBad), std::string::npos) << log;
    }
    CredentialStore::reset();
}

TEST(CardPath, ReceivedLinesOfBadCardsAreBoundedWithTheirErrors) {
    const CardKeySettingsOverride settings(CardKeySettings{});
    ErrorBudget budget("errors of lines that are no card");
    std::string log;
    {
        const ErrorBudget::Scope scope(budget);
        for (int card = 0; card < 40; ++card) {
            log += take(kBad, "COM2");
        }
        log += take(kGood, "COM2");
    }
    EXPECT_EQ(countOf(log, "[E] "), ErrorBudget::kReportedErrors) << log;
    EXPECT_EQ(countOf(log, "[I] Card received on COM2\n"), ErrorBudget::kReportedErrors + 1) << log;
    EXPECT_TRUE(CredentialStore::holdsCredentials());
    CredentialStore::reset();
}

}  // namespace
