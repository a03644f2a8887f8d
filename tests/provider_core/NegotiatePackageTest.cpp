/*
 * Checks retrieveNegotiateAuthPackage for both outcomes the host allows, capturing standard output
 * to compare its log line, and checks that a null out pointer is rejected.
 */
#include "provider/NegotiatePackage.h"

#include <gtest/gtest.h>

namespace {

// Wine exports wine_get_version from ntdll, so finding that export tells a Wine host apart from
// Windows.
bool runsUnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(NegotiatePackageTest, LooksUpTheNegotiatePackage) {
    // 12345 is a sentinel: on failure the out value must stay untouched.
    ULONG package = 12345;
    testing::internal::CaptureStdout();
    const HRESULT result = retrieveNegotiateAuthPackage(&package);
    const std::string output = testing::internal::GetCapturedStdout();
    if (runsUnderWine()) {
        // Wine connects but has no such package: STATUS_UNSUCCESSFUL as HRESULT_FROM_NT.
        EXPECT_EQ(static_cast<unsigned long>(result), 0xD0000001ul);
        EXPECT_EQ(package, 12345u);
        EXPECT_EQ(output, "[E] Unable to find the Negotiate package: 0xd0000001\n");
    } else {
        EXPECT_EQ(result, S_OK);
        EXPECT_EQ(output, "");
    }
}

TEST(NegotiatePackageTest, RejectsANullOutPointer) {
    EXPECT_EQ(retrieveNegotiateAuthPackage(nullptr), E_INVALIDARG);
}

}  // namespace
