/*
 * Checks two helpers. firstHardwareId upper-cases the first entry of a NUL-separated hardware-id
 * list. findTsBirchId gives the first id of a set, in ascending order, that matches the display,
 * or nothing.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "service/readers/TsBirchHardwareIds.h"

using namespace std::string_literals;

namespace {

TEST(TsBirchHardwareIds, OnlyTheFirstIdOfADeviceInUpperCaseCounts) {
    struct Case {
        std::string property;  // the hardware-id list as the device reports it
        std::string firstId;
        bool display;
    };
    // Only the first entry counts: a matching second entry after a non-matching first is ignored,
    // and a buffer with no NUL is read to its end.
    const Case cases[] = {
        {"PCI\\VEN_8086&DEV_46B3&SUBSYS_72708086&REV_04\0PCI\\VEN_8086&DEV_46B3\0\0"s,
         "PCI\\VEN_8086&DEV_46B3&SUBSYS_72708086&REV_04", true},
        {"pci\\ven_8086&dev_46b3&subsys_72708086\0\0"s, "PCI\\VEN_8086&DEV_46B3&SUBSYS_72708086", true},
        {"PCI\\DEV_46B3&VEN_8086\0\0"s, "PCI\\DEV_46B3&VEN_8086", true},
        {"PCI\\VEN_10DE&DEV_46B3\0\0"s, "PCI\\VEN_10DE&DEV_46B3", false},
        {"PCI\\VEN_8086&DEV_46B4\0\0"s, "PCI\\VEN_8086&DEV_46B4", false},
        {"PCI\\VEN_0000&DEV_0000\0PCI\\VEN_8086&DEV_46B3\0\0"s, "PCI\\VEN_0000&DEV_0000", false},
        {"root\\winebus"s, "ROOT\\WINEBUS", false},  // a full buffer without a NUL
        {""s, "", false},
    };
    for (const Case& test : cases) {
        const std::string id = firstHardwareId(test.property.data(), test.property.size());
        EXPECT_EQ(id, test.firstId);
        // The ids around the first one never match, so the set matches only when that id does.
        const std::set<std::string> ids = {"ACPI\\PNP0A08", id, "USB\\ROOT_HUB30"};
        EXPECT_EQ(findTsBirchId(ids).has_value(), test.display) << test.firstId;
    }
}

TEST(TsBirchHardwareIds, TheFirstMatchInAscendingOrderIsReported) {
    const std::set<std::string> ids = {"USB\\VEN_8086&DEV_46B3", "PCI\\VEN_8086&DEV_46B3&REV_04", "ACPI\\X"};
    // std::set orders "PCI" before "USB", so the PCI id is the first match reached. An empty set
    // gives nothing.
    EXPECT_EQ(findTsBirchId(ids), "PCI\\VEN_8086&DEV_46B3&REV_04");
    EXPECT_FALSE(findTsBirchId({}).has_value());
}

}  // namespace
