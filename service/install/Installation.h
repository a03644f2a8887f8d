#pragma once

#include <vector>

#include "service/ServiceInterface.h"
#include "service/install/RegistryEntry.h"

// The registry entries that make LogonUI load the credential provider: the class id in the
// machine's list of credential providers and its in-process server registration, which points at
// VelmoraCredentialProvider.dll beside this program; and the event source in the Application log,
// whose message file is this program. Parents come before their children.
std::vector<RegistryEntry> buildRegistryEntries();

// -register: refuses (one error line, nothing written) on a machine that has the product from its
// installation package, unless `force` (the package would stay listed while this program took
// over), and when anyone but LocalSystem, Administrators and TrustedInstaller may change this
// program's folder or either file; says so
// when it replaces an installation in another folder, writes the entries in
// order, stopping at the first that fails (nothing is rolled back and the service is then not
// installed), then installs and starts the service. True when every step succeeded.
bool registerInstallation(ServiceInterface& service, bool force = false);
// -unregister: removes the entries children first and the machine's own settings key
// (HKLM\SOFTWARE\Velmora\CredentialProvider: the card key and the local settings), then stops
// and deletes the service. Every step is attempted; true when none failed (a part that was not
// there is no failure).
bool unregisterInstallation(ServiceInterface& service);
