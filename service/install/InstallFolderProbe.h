#pragma once

#include <string>
#include <vector>

#include "service/install/InstallFolderSecurity.h"

// Windows build only: reads the owner and DACL of the installation's folder and files for
// InstallFolderSecurity to judge.
namespace InstallFolderProbe {

// Wine keeps no file's or folder's descriptor: it makes one from Unix permissions, owned by the
// Wine user with full control for that user, which the judging rightly refuses. Test seam: under
// Wine only (never on Windows), the SDDL in this environment variable is judged in place of what
// Wine makes up for every file and folder, so that the tests can install and can show a refusal.
inline constexpr const char* kWineTestVariable = "VELMORA_WINE_FILE_SDDL";

// The folder `folder`, its program velmora_credential_service.exe and `library`, in that order.
// Only the library may be missing (exists false); a folder or program that cannot be found is
// read as one whose permissions could not be read.
std::vector<InstallFolderSecurity::Entry> read(const std::string& folder, const std::string& library);

}  // namespace InstallFolderProbe
