#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "service/install/RegistryEntry.h"
#include "shared/RegistryKey.h"

namespace {

// Every run works below a key of its own under HKEY_CURRENT_USER, so runs never meet and the
// machine's entries are never touched.
class RegistryEntryTest : public testing::Test {
protected:
    void SetUp() override {
        base = "Software\\VelmoraRegistryEntryTest" + std::to_string(GetCurrentProcessId());
        RegistryKey key;
        ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, base.c_str(), key.put()), ERROR_SUCCESS);
    }
    void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, base.c_str()); }

    bool exists(const std::string& path) {
        RegistryKey key;
        return RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
    }
    // A REG_SZ value, or "<missing>" when there is no such value of that type.
    std::string value(const std::string& path, const char* name) {
        char data[512] = {};
        DWORD size = sizeof(data);
        if (RegGetValueA(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) !=
            ERROR_SUCCESS) {
            return "<missing>";
        }
        return data;
    }
    void createKey(const std::string& path) {
        RegistryKey key;
        ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, path.c_str(), key.put()), ERROR_SUCCESS);
    }

    std::string base;
};

TEST_F(RegistryEntryTest, CreateSetsDefaultAndNamedValuesAndRewritesAnExistingKey) {
    RegistryEntry entry{HKEY_CURRENT_USER, base, "{CLASS}", {{"", "C:\\Velmora Zoe\\x.dll"}, {"ThreadingModel", "Apartment"}}};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(entry.create());
    EXPECT_EQ(value(base + "\\{CLASS}", nullptr), "C:\\Velmora Zoe\\x.dll");
    EXPECT_EQ(value(base + "\\{CLASS}", "ThreadingModel"), "Apartment");

    entry.values = {{"", "second"}, {"ThreadingModel", "Both"}};
    EXPECT_TRUE(entry.create());
    EXPECT_EQ(value(base + "\\{CLASS}", nullptr), "second");
    EXPECT_EQ(value(base + "\\{CLASS}", "ThreadingModel"), "Both");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(RegistryEntryTest, CreateUnderAMissingParentFailsWithOneErrorLine) {
    const std::string missing = base + "\\Missing";
    RegistryEntry entry{HKEY_CURRENT_USER, missing, "{CLASS}", {{"", "value"}}};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(entry.create());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[E] Could not open " + missing + " 2\n");
    EXPECT_FALSE(exists(missing));
}

// A part that is not there is no failure; a key that stays is one, so -unregister can say so.
TEST_F(RegistryEntryTest, RemoveFailsAndLogsOnlyOnRealFailures) {
    struct Case {
        const char* name;
        const char* parent;     // below base
        const char* key;
        const char* existing;   // created below base before the removal, or null
        bool keyRemains;
        const char* errorLine;  // expected output after "[E] ", or empty; set exactly on failure
    };
    const Case cases[] = {
        {"plain key", "Parent", "{CLASS}", "Parent\\{CLASS}", false, ""},
        {"missing parent", "Gone", "{CLASS}", nullptr, false, ""},
        {"missing key", "Parent", "{CLASS}", "Parent", false, ""},
        {"key with a subkey", "Parent", "{CLASS}", "Parent\\{CLASS}\\InprocServer32", true,
         "Could not delete {CLASS} 5"},
    };
    for (const auto& current : cases) {
        SCOPED_TRACE(current.name);
        RegDeleteTreeA(HKEY_CURRENT_USER, (base + "\\Parent").c_str());
        if (current.existing != nullptr) {
            createKey(base + "\\" + current.existing);
        }
        const std::string parent = base + "\\" + current.parent;
        RegistryEntry entry{HKEY_CURRENT_USER, parent, current.key, {}};
        testing::internal::CaptureStdout();
        EXPECT_EQ(entry.remove(), *current.errorLine == '\0');
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(output, *current.errorLine ? std::string("[E] ") + current.errorLine + "\n" : "");
        EXPECT_EQ(exists(parent + "\\" + current.key), current.keyRemains);
    }
}

}  // namespace
