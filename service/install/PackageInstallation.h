#pragma once

// Whether this machine has the product from its Windows Installer package, in any version: found
// by the package's upgrade code, which the package declares in installer/VelmoraNfcLogon.wxs
// (UpgradeCode) and which stays the same across versions.
namespace PackageInstallation {

inline constexpr char kUpgradeCode[] = "{7C3E2A91-5D0B-4F6E-9A48-2B1D6E0F3C57}";

// True when Windows Installer lists a product of that upgrade code; false when it lists none or
// cannot be asked (then -register behaves as before the package existed).
bool present();

}  // namespace PackageInstallation
