// The card settings in the real registry (of the Wine prefix): the key's protected DACL read back
// in the same run (Wine keeps RegSetKeySecurity only while its server runs), the values, and the
// card path of the service reading them.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "service/cards/CardKeyRegistry.h"
#include "service/cards/CardText.h"
#include "shared/EventLog.h"
#include "shared/MachineSettings.h"
#include "shared/RegistryKey.h"
#include "tests/cards/CardTestSupport.h"

namespace {

using namespace cardtest;

class CardKeyRegistryTest : public testing::Test {
  protected:
    void SetUp() override { removeWholeKey(); }
    void TearDown() override { removeWholeKey(); }

    static void removeWholeKey() {
        for (const char* path : {CardKeyRegistry::kKeyPath, MachineSettings::kPolicyKeyPath}) {
            const LONG result = RegDeleteTreeA(HKEY_LOCAL_MACHINE, path);
            ASSERT_TRUE(result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND) << result;
        }
    }

    static void setPolicy(DWORD accept) {
        RegistryKey key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, MachineSettings::kPolicyKeyPath, 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key.get(), MachineSettings::kAcceptLegacyCards, 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&accept), sizeof accept),
                  ERROR_SUCCESS);
    }

    static void setValue(const char* name, DWORD type, const void* data, DWORD size) {
        RegistryKey key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CardKeyRegistry::kKeyPath, 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key.get(), name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }

    // The key's DACL as SDDL read back from the registry, its control flags reduced to "P" when
    // it is protected: Windows may add "AI" (inheritance was computed), which grants nothing.
    static std::string daclOfKey() {
        RegistryKey key;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, CardKeyRegistry::kKeyPath, 0,
                                READ_CONTROL | KEY_WOW64_64KEY, key.put()),
                  ERROR_SUCCESS);
        DWORD size = 0;
        RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, nullptr, &size);
        std::string buffer(size, '\0');
        EXPECT_EQ(RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, buffer.data(), &size),
                  ERROR_SUCCESS);
        char* text = nullptr;
        EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorA(
            buffer.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
        std::string sddl = text == nullptr ? "" : text;
        LocalFree(text);
        if (sddl.starts_with("D:PAI(")) {
            sddl.erase(3, 2);
        }
        return sddl;
    }

    // Gives the key a descriptor as another tool would, with RegSetKeySecurity (which Wine keeps
    // while its server runs; RegCreateKeyEx's descriptor it ignores).
    static void plantSecurity(const char* sddl) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr));
        RegistryKey key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, CardKeyRegistry::kKeyPath, 0,
                                WRITE_DAC | WRITE_OWNER | KEY_WOW64_64KEY, key.put()),
                  ERROR_SUCCESS);
        const LONG result = RegSetKeySecurity(key.get(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor);
        LocalFree(descriptor);
        ASSERT_EQ(result, ERROR_SUCCESS);
    }

    static CardKeySettings read() {
        CardKeySettings settings;
        settings.key = SecureBytes(3, 0xEE);
        settings.acceptLegacyCards = false;
        EXPECT_TRUE(CardKeyRegistry::read(settings));
        return settings;
    }
};

TEST_F(CardKeyRegistryTest, NoKeyMeansNoCardKeyAndLegacyAccepted) {
    const CardKeySettings settings = read();
    EXPECT_TRUE(settings.key.empty());
    EXPECT_TRUE(settings.acceptLegacyCards);
    EXPECT_TRUE(CardKeyRegistry::removeKey());
}

TEST_F(CardKeyRegistryTest, StoredKeyIsReadBackBehindAProtectedDacl) {
    // Made beforehand with the default DACL, as a tool or an admin by hand would: the store
    // replaces it.
    const DWORD one = 1;
    setValue("AcceptLegacyCards", REG_DWORD, &one, sizeof(one));
    EXPECT_NE(daclOfKey(), CardKeyRegistry::kCardKeyDacl);

    ASSERT_TRUE(CardKeyRegistry::storeKey(fixtureKey()));
    EXPECT_EQ(daclOfKey(), CardKeyRegistry::kCardKeyDacl);
    const CardKeySettings settings = read();
    EXPECT_TRUE(settings.key == fixtureKey());
    EXPECT_TRUE(settings.acceptLegacyCards);

    ASSERT_TRUE(CardKeyRegistry::removeKey());
    EXPECT_TRUE(read().key.empty());
    EXPECT_TRUE(CardKeyRegistry::removeKey());
}

TEST_F(CardKeyRegistryTest, LegacySettingCreatesTheProtectedKeyToo) {
    ASSERT_TRUE(CardKeyRegistry::setAcceptLegacyCards(false));
    EXPECT_EQ(daclOfKey(), CardKeyRegistry::kCardKeyDacl);
    EXPECT_FALSE(read().acceptLegacyCards);
    ASSERT_TRUE(CardKeyRegistry::setAcceptLegacyCards(true));
    EXPECT_TRUE(read().acceptLegacyCards);
}

// Values written by hand in a wrong shape: the key counts as not set, legacy cards as refused.
TEST_F(CardKeyRegistryTest, MisshapenValuesAreLoggedAndFailClosed) {
    const struct {
        const char* name;
        DWORD type;
        std::string data;
        std::string logged;
    } cases[] = {
        {"CardKey", REG_BINARY, std::string(16, 'k'),
         "[E] The card key in the registry is not 32 bytes of binary data\n"},
        {"CardKey", REG_BINARY, std::string(33, 'k'),
         "[E] The card key in the registry is not 32 bytes of binary data\n"},
        {"CardKey", REG_SZ, std::string(31, 'k') + '\0',
         "[E] The card key in the registry is not 32 bytes of binary data\n"},
        {"AcceptLegacyCards", REG_DWORD, std::string("\2\0\0\0", 4),
         "[E] AcceptLegacyCards is neither 0 nor 1: legacy cards refused\n"},
        {"AcceptLegacyCards", REG_SZ, std::string("1\0", 2),
         "[E] AcceptLegacyCards is neither 0 nor 1: legacy cards refused\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged + std::to_string(c.type));
        removeWholeKey();
        setValue(c.name, c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
        CardKeySettings settings;
        EXPECT_EQ(stdoutOf([&] { settings = read(); }), c.logged);
        EXPECT_TRUE(settings.key.empty());
        EXPECT_EQ(settings.acceptLegacyCards, std::string(c.name) == "CardKey");
    }
}

// A key that another tool left readable by others is still used, protected again (owner and DACL,
// read back), and reported in one error line and one warning event; the next read says nothing.
TEST_F(CardKeyRegistryTest, AKeyOthersMayReadIsProtectedAgainAndReportedOnce) {
    const struct {
        const char* planted;
        const char* exposure;
    } cases[] = {
        {"O:BAD:AI(A;CI;KR;;;BU)(A;CI;KA;;;BA)(A;CI;KA;;;SY)", "Users may read it"},
        {"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;;KR;;;WD)", "Everyone may read it"},
        {"O:BUD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)", "it is owned by Users"},
    };
    std::vector<std::vector<std::string>> events;
    EventLog::setSinkForTests([&](EventLog::Event event, EventLog::Level level, const std::vector<std::string>& strings) {
        EXPECT_EQ(event, EventLog::Event::cardKeyExposed);
        EXPECT_EQ(level, EventLog::Level::warning);
        events.push_back(strings);
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.planted);
        events.clear();
        ASSERT_TRUE(CardKeyRegistry::storeKey(fixtureKey()));
        EXPECT_TRUE(CardKeyRegistry::security().starts_with("O:BAD:")) << CardKeyRegistry::security();
        EXPECT_EQ(daclOfKey(), CardKeyRegistry::kCardKeyDacl);
        plantSecurity(c.planted);
        CardKeySettings settings;
        EXPECT_EQ(stdoutOf([&] { settings = read(); }),
                  std::string("[E] Card key readable by others than LocalSystem and Administrators (") + c.exposure +
                      "): it is protected now, but it may be known: make a new key with -newkey, set it on every "
                      "machine and rewrite the cards\n");
        EXPECT_TRUE(settings.key == fixtureKey());
        EXPECT_EQ(events, std::vector<std::vector<std::string>>{{c.exposure}});
        EXPECT_TRUE(CardKeyRegistry::security().starts_with("O:BAD:")) << CardKeyRegistry::security();
        EXPECT_EQ(daclOfKey(), CardKeyRegistry::kCardKeyDacl);
        EXPECT_EQ(stdoutOf([&] { settings = read(); }), "");
        EXPECT_EQ(events.size(), 1u);
    }
    EventLog::setSinkForTests({});
}

// Group Policy's AcceptLegacyCards wins over the local one -legacycards writes, with or without
// the local key, and the local one counts again once the policy is gone.
TEST_F(CardKeyRegistryTest, GroupPolicyDecidesTheLegacySwitch) {
    const std::string legacy(kLegacyCard);
    SecureString json;
    setPolicy(0);
    EXPECT_FALSE(read().acceptLegacyCards);
    EXPECT_EQ(stdoutOf([&] { EXPECT_FALSE(CardText::decode(legacy, json)); }), "[E] Legacy card refused\n");
    ASSERT_TRUE(CardKeyRegistry::setAcceptLegacyCards(true));
    EXPECT_FALSE(read().acceptLegacyCards);
    setPolicy(1);
    ASSERT_TRUE(CardKeyRegistry::setAcceptLegacyCards(false));
    EXPECT_TRUE(read().acceptLegacyCards);
    EXPECT_TRUE(CardText::decode(legacy, json));
    ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, MachineSettings::kPolicyKeyPath), ERROR_SUCCESS);
    EXPECT_FALSE(read().acceptLegacyCards);
}

// The card path reads what the registry says at each card.
TEST_F(CardKeyRegistryTest, CardsFollowTheRegistryFromOneCardToTheNext) {
    const std::string card(kFixtureCard);
    const std::string legacy(kLegacyCard);
    SecureString json;
    EXPECT_EQ(stdoutOf([&] { EXPECT_FALSE(CardText::decode(card, json)); }),
              "[E] Card key not set: V2 card ignored\n");
    ASSERT_TRUE(CardKeyRegistry::storeKey(fixtureKey()));
    EXPECT_TRUE(CardText::decode(card, json));
    EXPECT_TRUE(json.view() == kFixtureJson);
    EXPECT_TRUE(CardText::decode(legacy, json));
    ASSERT_TRUE(CardKeyRegistry::setAcceptLegacyCards(false));
    EXPECT_EQ(stdoutOf([&] { EXPECT_FALSE(CardText::decode(legacy, json)); }), "[E] Legacy card refused\n");
    EXPECT_TRUE(CardText::decode(card, json));
}

}  // namespace
