/*
 * Checks that logonStatusMeaning turns each NTSTATUS a refused logon commonly carries into a short
 * English reason, several codes sharing one, and returns null for any other status, zero included.
 */
#include "provider/LogonStatus.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LogonStatus, NamesTheCommonReasonsALogonIsRefused) {
    const struct {
        std::uint32_t status;
        const char* meaning;
    } cases[] = {
        {0xC000006D, "wrong user name or password"},
        {0xC000006A, "wrong user name or password"},
        {0xC0000064, "wrong user name or password"},
        {0xC0000234, "account locked out"},
        {0xC0000072, "account disabled"},
        {0xC0000071, "password expired"},
        {0xC0000224, "password must be changed"},
        {0xC0000193, "account expired"},
        {0xC000015B, "logon type not granted"},
        {0xC0000001, nullptr},
        {0, nullptr},
    };
    for (const auto& row : cases) {
        const char* meaning = logonStatusMeaning(row.status);
        EXPECT_EQ(std::string(meaning == nullptr ? "<none>" : meaning),
                  std::string(row.meaning == nullptr ? "<none>" : row.meaning))
            << std::hex << row.status;
    }
}

}  // namespace
