#include <gtest/gtest.h>

#include "service/readers/TsBirchDetection.h"

namespace {

// The build machine's Wine lists virtual devices of its own and none of the display's services.
TEST(TsBirchDetection, AnOrdinaryMachineIsNoDisplay) {
    EXPECT_FALSE(hardwareIds().empty()) << "device enumeration found nothing";
    for (const std::string& id : hardwareIds()) {
        EXPECT_EQ(id.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << id;
    }
    EXPECT_FALSE(isTsBirchHardware());
    EXPECT_FALSE(isTsBirchServiceInstalled());
}

}  // namespace
