/*
 * Asks Windows Installer for the first product related to the upgrade code; success means present,
 * anything else absent.
 */
#include "service/install/PackageInstallation.h"

#include <windows.h>

#include <msi.h>

namespace PackageInstallation {

bool present() {
    char productCode[39] = {};
    return MsiEnumRelatedProductsA(kUpgradeCode, 0, 0, productCode) == ERROR_SUCCESS;
}

}  // namespace PackageInstallation
