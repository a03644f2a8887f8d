#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A security descriptor's owner and DACL read from the string form Windows writes
// (ConvertSecurityDescriptorToStringSecurityDescriptor), so that rules about who may do what to a
// file or folder are judged in plain code, natively tested from tables of descriptors: Wine keeps
// no file's descriptor, so it cannot show them.
namespace SecurityDescriptorText {

// Well-known accounts as SIDs.
inline constexpr std::string_view kLocalSystem = "S-1-5-18";
inline constexpr std::string_view kAdministrators = "S-1-5-32-544";
inline constexpr std::string_view kTrustedInstaller =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

struct Ace {
    std::string type;     // "A" allowed, "D" denied, "XA" conditional allowed, ...
    std::string flags;    // "OICIIOID" and the like
    std::uint32_t rights = 0;  // every right when the text held an alias that is not known
    std::string trustee;  // a SID, aliases resolved ("BU" becomes "S-1-5-32-545")

    bool allows() const;
    // Applies only to what is created below, not to the object itself.
    bool inheritOnly() const;
};

struct Descriptor {
    std::string owner;  // a SID, empty when the text has none
    bool daclPresent = false;
    bool daclNull = false;       // "NO_ACCESS_CONTROL": everyone may do anything
    bool daclProtected = false;  // "P": nothing inherited from the parent
    std::vector<Ace> aces;
};

// Nothing when the text cannot be read (an entry cut off or with too few fields).
std::optional<Descriptor> parse(std::string_view sddl);

// An account as an administrator reads it: "Authenticated Users" for S-1-5-11, else the SID.
std::string nameOf(std::string_view sid);

}  // namespace SecurityDescriptorText
