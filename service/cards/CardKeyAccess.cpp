/*
 * Judges a registry key's SDDL text without calling the system. judge takes the owner and DACL
 * parts out with part, checks the owner, then walks the DACL's parenthesised entries and hands
 * each one to judgeEntry. judgeEntry splits an entry into its fields, parses its rights from SDDL
 * codes or hexadecimal with parseRights, and names the trustee through nameOf. Each finding about
 * another trustee is added once to a single text. Any shape the code does not expect ends the walk
 * as exposed.
 */
#include "service/cards/CardKeyAccess.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace CardKeyAccess {

namespace {

// Rights that give the key's value away: reading values, and taking the key's permissions or
// owner (whoever can, grants himself reading).
constexpr std::uint32_t kKeyQueryValue = 0x0001;
constexpr std::uint32_t kWriteDac = 0x00040000;
constexpr std::uint32_t kWriteOwner = 0x00080000;
constexpr std::uint32_t kMaximumAllowed = 0x02000000;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericExecute = 0x20000000;  // a key's execute right is its read right
constexpr std::uint32_t kGenericRead = 0x80000000;
// MAXIMUM_ALLOWED and the generic rights count as reading, since an entry may grant them instead
// of KEY_QUERY_VALUE itself. KA and KR contain bit 0x1 and so match here too.
constexpr std::uint32_t kReadingRights = kKeyQueryValue | kMaximumAllowed | kGenericAll | kGenericExecute | kGenericRead;
// These are tested only after the reading rights, so an entry that grants both is reported as
// reading.
constexpr std::uint32_t kControllingRights = kWriteDac | kWriteOwner;

// One two-letter code of an entry's rights field and the bits it stands for. Several codes share
// bits: KR and KX are both 0x00020019.
struct Right {
    std::string_view code;
    std::uint32_t mask;
};

// The SDDL right codes; Windows writes a mask as these where it can, else as hexadecimal.
constexpr std::array<Right, 27> kRights{{
    {"GA", 0x10000000}, {"GR", 0x80000000}, {"GW", 0x40000000}, {"GX", 0x20000000},
    {"RC", 0x00020000}, {"SD", 0x00010000}, {"WD", 0x00040000}, {"WO", 0x00080000},
    {"RP", 0x00000010}, {"WP", 0x00000020}, {"CC", 0x00000001}, {"DC", 0x00000002},
    {"LC", 0x00000004}, {"SW", 0x00000008}, {"LO", 0x00000080}, {"DT", 0x00000040},
    {"CR", 0x00000100}, {"FA", 0x001F01FF}, {"FR", 0x00120089}, {"FW", 0x00120116},
    {"FX", 0x001200A0}, {"KA", 0x000F003F}, {"KR", 0x00020019}, {"KW", 0x00020006},
    {"KX", 0x00020019}, {"NR", 0x00000001}, {"NW", 0x00000002},
}};

// An SDDL alias or SID string, and the name a finding shows for it.
struct Trustee {
    std::string_view sddl;
    std::string_view name;
};

// Names an admin reads more easily than the SDDL alias or the SID.
constexpr std::array<Trustee, 8> kNames{{
    {"BU", "Users"},
    {"WD", "Everyone"},
    {"AU", "Authenticated Users"},
    {"IU", "Interactive users"},
    {"AC", "All application packages"},
    {"CO", "Creator owner"},
    {"S-1-5-32-545", "Users"},
    {"S-1-1-0", "Everyone"},
}};

// The alias and the SID string of each are both accepted. Any other trustee text fails this test.
bool isAdministratorOrSystem(std::string_view sid) {
    return sid == "SY" || sid == "BA" || sid == "S-1-5-18" || sid == "S-1-5-32-544";
}

// An unknown SID comes back as it is, so a user's full SID appears in the finding.
std::string nameOf(std::string_view sid) {
    for (const auto& trustee : kNames) {
        if (trustee.sddl == sid) {
            return std::string(trustee.name);
        }
    }
    return std::string(sid);
}

Verdict exposed(std::string text) {
    return Verdict{false, std::move(text)};
}

// Accepts two forms: "0x" followed by 1 to 8 hex digits, or a run of two-letter codes ORed
// together. For example, "KR" and "0x20019" both give 0x00020019. An unknown code, an odd length
// or an empty text gives nullopt, which the caller reports as not understood.
std::optional<std::uint32_t> parseRights(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        const std::string digits(text.substr(2));
        if (digits.empty() || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
            digits.size() > 8) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    }
    if (text.empty() || text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        bool known = false;
        // The whole table is searched, so codes that share bits just OR the same bits again.
        for (const auto& right : kRights) {
            if (right.code == text.substr(i, 2)) {
                mask |= right.mask;
                known = true;
            }
        }
        if (!known) {
            return std::nullopt;
        }
    }
    return mask;
}

// Every separator makes a cut and empty parts are kept. For example, "A;;KA;;;SY" gives six
// fields, and a text without the separator gives one part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// Flags are read as two-letter codes from the start. "CIIO" holds IO, but an "IO" that straddles a
// pair boundary, as in "CIO", does not count.
bool hasFlag(std::string_view flags, std::string_view flag) {
    for (std::size_t i = 0; i + 1 < flags.size(); i += 2) {
        if (flags.substr(i, 2) == flag) {
            return true;
        }
    }
    return false;
}

// One entry of the DACL, without its parentheses: empty when it leaves the key to LocalSystem and
// Administrators, otherwise who else it lets in.
std::optional<std::string> judgeEntry(std::string_view entry) {
    // The fields are in SDDL ACE order: type, flags, rights, object GUID, inherited object GUID,
    // SID. An entry with fewer than six is reported, not skipped.
    const auto fields = split(entry, ';');
    if (fields.size() < 6) {
        return "an entry this check does not understand";
    }
    const std::string_view type = fields[0];
    // Deny entries grant nothing, and they are not counted in the key's favour either.
    if (type == "D" || type == "OD" || type == "XD") {
        return std::nullopt;
    }
    if (hasFlag(fields[1], "IO")) {
        return std::nullopt;
    }
    // Rights are parsed before the trustee is checked, so unreadable rights are reported even on
    // an entry for LocalSystem or Administrators.
    const auto rights = parseRights(fields[2]);
    if (!rights) {
        return "an entry for " + nameOf(fields[5]) + " with rights this check does not understand";
    }
    if (isAdministratorOrSystem(fields[5])) {
        return std::nullopt;
    }
    // Example: "A;CI;KR;;;BU" has bit 0x1 through KR and gives "Users may read it".
    if ((*rights & kReadingRights) != 0) {
        return nameOf(fields[5]) + " may read it";
    }
    // Example: rights "WD" for AU give "Authenticated Users may change its permissions". An entry
    // holding only RC passes.
    if ((*rights & kControllingRights) != 0) {
        return nameOf(fields[5]) + " may change its permissions";
    }
    return std::nullopt;
}

// The text of one part ("O:", "D:", ...) up to the next part. SIDs and entries hold no ':'
// outside of parentheses.
std::optional<std::string_view> part(std::string_view sddl, char name) {
    // The depth count keeps letters inside parentheses from being taken as part names. Example: in
    // "O:BAG:SYD:P(A;;KA;;;SY)", 'O' gives "BA" (ended by "G:") and 'D' gives "P(A;;KA;;;SY)"
    // (which runs to the end).
    int depth = 0;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < sddl.size(); ++i) {
        const char c = sddl[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (depth == 0 && i + 1 < sddl.size() && sddl[i + 1] == ':' &&
                   (c == 'O' || c == 'G' || c == 'D' || c == 'S')) {
            // The first part label after the wanted one ends the wanted part.
            if (start != std::string_view::npos) {
                return sddl.substr(start, i - start);
            }
            if (c == name) {
                start = i + 2;
            }
            ++i;
        }
    }
    // A missing part gives nullopt, while a part that is present but empty gives an empty view.
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    return sddl.substr(start);
}

}  // namespace

// Checks run in order: owner, DACL present, NULL DACL, DACL flags, then entries. The first failed
// check is the only finding, while entry findings are all gathered.
Verdict judge(std::string_view sddl) {
    const auto owner = part(sddl, 'O');
    if (!owner || owner->empty()) {
        return exposed("its owner is not known");
    }
    if (!isAdministratorOrSystem(*owner)) {
        return exposed("it is owned by " + nameOf(*owner));
    }
    const auto dacl = part(sddl, 'D');
    if (!dacl) {
        return exposed("its permissions are not known");
    }
    // NO_ACCESS_CONTROL is how SDDL writes a NULL DACL.
    if (dacl->find("NO_ACCESS_CONTROL") != std::string_view::npos) {
        return exposed("it has no permissions, so everyone may read it");
    }
    // With no entries, first is npos and the whole DACL text must be flags. So "D:P" passes with
    // nothing found.
    const std::size_t first = dacl->find('(');
    // Before the entries: control flags only (P, AI, AR).
    if (dacl->substr(0, first).find_first_not_of("PAIR") != std::string_view::npos) {
        return exposed("its permissions are not understood");
    }
    std::string found;
    int depth = 0;
    std::size_t start = 0;
    // Entries are cut at matching parentheses, so nested parentheses stay inside one entry's text.
    // Only stray text between entries is refused.
    for (std::size_t i = first == std::string_view::npos ? dacl->size() : first; i < dacl->size(); ++i) {
        if ((*dacl)[i] == '(') {
            if (depth++ == 0) {
                start = i + 1;
            }
        } else if ((*dacl)[i] == ')') {
            if (--depth == 0) {
                const auto who = judgeEntry(dacl->substr(start, i - start));
                // This substring test lists a finding once, for example when an explicit and an
                // inherited entry both let Users read.
                if (who && found.find(*who) == std::string::npos) {
                    found += (found.empty() ? "" : ", ") + *who;
                }
            } else if (depth < 0) {
                return exposed("its permissions are not understood");
            }
        } else if (depth == 0) {
            return exposed("its permissions are not understood");
        }
    }
    // An unclosed parenthesis leaves depth above zero.
    if (depth != 0) {
        return exposed("its permissions are not understood");
    }
    if (!found.empty()) {
        return exposed(found);
    }
    return Verdict{true, {}};
}

}  // namespace CardKeyAccess
