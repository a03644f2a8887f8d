#pragma once

#include <string>
#include <string_view>

// Whether the registry key that holds the site's card key is kept to LocalSystem and
// Administrators, judged from its security descriptor as SDDL (owner and DACL, the form
// ConvertSecurityDescriptorToStringSecurityDescriptor gives). A key written by our own commands
// always is; one imported by `reg import`, a Group Policy Preferences item or a script inherits
// "Users: Read" from HKLM\SOFTWARE, and then every user of the machine can read every card of the
// site. The judging is plain text work, so the native tests cover it.
namespace CardKeyAccess {

struct Verdict {
    bool keptToAdministrators = false;
    // When not: who else can read the key or take it, in an admin's words, for example
    // "Users may read it" or "it is owned by S-1-5-21-1-2-3-1001". Never any part of the key.
    std::string exposure;
};

// Fails closed: a descriptor without an owner or a DACL, a NULL DACL, an allow entry for anyone
// but LocalSystem and Administrators that grants reading, changing the permissions or the owner,
// or anything this judge does not understand counts as exposed. Deny entries are not credited.
// Entries that only pass on to subkeys (inherit-only) grant nothing on the key itself.
Verdict judge(std::string_view sddl);

}  // namespace CardKeyAccess
