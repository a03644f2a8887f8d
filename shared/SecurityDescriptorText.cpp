/*
 * Reads the SDDL text of a security descriptor into a Descriptor: the owner, whether a DACL is
 * present, null or protected, and each entry's type, flags, rights mask and trustee SID. component
 * cuts the owner and DACL parts out of the text, and split breaks an entry into fields. sidOf and
 * rightsOf turn aliases into SIDs and masks through the two tables, and nameOf maps a SID back to
 * a name.
 */
#include "shared/SecurityDescriptorText.h"

#include <cstdlib>

namespace SecurityDescriptorText {

namespace {

struct Alias {
    std::string_view code;
    std::string_view sid;
    std::string_view name;
};
// The entry with an empty code is reachable only by its SID through nameOf, since sidOf skips
// empty codes.
constexpr Alias kAliases[] = {
    {"SY", kLocalSystem, "LocalSystem"},
    {"BA", kAdministrators, "Administrators"},
    {"AU", "S-1-5-11", "Authenticated Users"},
    {"BU", "S-1-5-32-545", "Users"},
    {"WD", "S-1-1-0", "Everyone"},
    {"IU", "S-1-5-4", "INTERACTIVE"},
    {"CO", "S-1-3-0", "CREATOR OWNER"},
    {"OW", "S-1-3-4", "OWNER RIGHTS"},
    {"PU", "S-1-5-32-547", "Power Users"},
    {"BG", "S-1-5-32-546", "Guests"},
    {"LS", "S-1-5-19", "LocalService"},
    {"NS", "S-1-5-20", "NetworkService"},
    {"AC", "S-1-15-2-1", "ALL APPLICATION PACKAGES"},
    {"", kTrustedInstaller, "TrustedInstaller"},
};

struct RightAlias {
    std::string_view code;
    std::uint32_t mask;
};
constexpr RightAlias kRights[] = {
    {"GA", 0x10000000}, {"GR", 0x80000000}, {"GW", 0x40000000}, {"GX", 0x20000000}, {"RC", 0x20000},
    {"SD", 0x10000},    {"WD", 0x40000},    {"WO", 0x80000},    {"FA", 0x1f01ff},   {"FR", 0x120089},
    {"FW", 0x120116},   {"FX", 0x1200a0},   {"KA", 0xf003f},    {"KR", 0x20019},    {"KW", 0x20006},
    {"KX", 0x20019},    {"RP", 0x10},       {"WP", 0x20},       {"CC", 0x1},        {"DC", 0x2},
    {"LC", 0x4},        {"SW", 0x8},        {"LO", 0x80},       {"DT", 0x40},       {"CR", 0x100},
};

std::string sidOf(std::string_view trustee) {
    for (const auto& alias : kAliases) {
        if (!alias.code.empty() && alias.code == trustee) {
            return std::string(alias.sid);
        }
    }
    // A trustee that matches no alias is kept as written, taken to be SID text already.
    return std::string(trustee);
}

// A number (hexadecimal with 0x) or a run of two-letter aliases.
std::uint32_t rightsOf(std::string_view text) {
    // Needs a digit after the prefix. A number with a trailing character, like an unknown alias
    // below, gives all bits set instead of a mask.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const std::string number(text);
        char* end = nullptr;
        const unsigned long value = std::strtoul(number.c_str(), &end, 16);
        return end != nullptr && *end == '\0' ? static_cast<std::uint32_t>(value) : 0xffffffffu;
    }
    std::uint32_t mask = 0;
    // Two letters at a time: "GRGW" ORs the masks of GR and GW, and an odd last letter matches no
    // code.
    for (std::size_t at = 0; at < text.size(); at += 2) {
        const std::string_view code = text.substr(at, 2);
        bool known = false;
        for (const auto& right : kRights) {
            if (right.code == code) {
                mask |= right.mask;
                known = true;
            }
        }
        if (!known) {
            return 0xffffffffu;
        }
    }
    return mask;
}

// The component that starts with `tag` and a colon ("O:", "D:"), up to the next one; parentheses
// (entries, conditions) are skipped whole.
std::optional<std::string_view> component(std::string_view sddl, char tag) {
    int depth = 0;
    std::optional<std::size_t> start;
    for (std::size_t at = 0; at < sddl.size(); ++at) {
        const char c = sddl[at];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (depth == 0 && at + 1 < sddl.size() && sddl[at + 1] == ':' &&
                   (c == 'O' || c == 'G' || c == 'D' || c == 'S')) {
            // The next tag after the wanted one ends its part: in "O:SYD:P(...)" the owner part is
            // "SY".
            if (start) {
                return sddl.substr(*start, at - *start);
            }
            if (c == tag) {
                start = at + 2;
            }
            ++at;
        }
    }
    if (start) {
        return sddl.substr(*start);
    }
    return std::nullopt;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    // Runs to size inclusive so the last part is kept, and empty fields stay: "A;;GA" gives "A",
    // "" and "GA".
    for (std::size_t at = 0; at <= text.size(); ++at) {
        if (at == text.size() || text[at] == separator) {
            parts.push_back(text.substr(begin, at - begin));
            begin = at + 1;
        }
    }
    return parts;
}

bool hasFlag(std::string_view flags, std::string_view flag) {
    // Pairs are aligned, so "OICIIO" holds IO, but the IO straddling the pairs of "OIOI" does not
    // count.
    for (std::size_t at = 0; at + 2 <= flags.size(); at += 2) {
        if (flags.substr(at, 2) == flag) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool Ace::allows() const {
    return type == "A" || type == "OA" || type == "XA" || type == "ZA";
}

bool Ace::inheritOnly() const {
    return hasFlag(flags, "IO");
}

std::optional<Descriptor> parse(std::string_view sddl) {
    Descriptor descriptor;
    if (const auto owner = component(sddl, 'O')) {
        descriptor.owner = sidOf(*owner);
    }
    const std::optional<std::string_view> dacl = component(sddl, 'D');
    // Without a D: part, daclPresent stays false and there are no entries.
    if (!dacl) {
        return descriptor;
    }
    descriptor.daclPresent = true;
    const std::size_t firstAce = dacl->find('(');
    const std::string_view flags = dacl->substr(0, firstAce);
    // Only the flags before the first entry are searched, and a null DACL is never reported
    // protected.
    descriptor.daclNull = flags.find("NO_ACCESS_CONTROL") != std::string_view::npos;
    descriptor.daclProtected = flags.find('P') != std::string_view::npos && !descriptor.daclNull;
    if (firstAce == std::string_view::npos) {
        return descriptor;
    }
    int depth = 0;
    std::size_t begin = 0;
    for (std::size_t at = firstAce; at < dacl->size(); ++at) {
        const char c = (*dacl)[at];
        // Only the outermost parentheses delimit an entry. "P(A;;GA;;;SY)" yields type A, no
        // flags, GA's mask and LocalSystem's SID.
        if (c == '(' && depth++ == 0) {
            begin = at + 1;
        } else if (c == ')' && --depth == 0) {
            // type;flags;rights;object type;inherited object type;trustee[;condition]
            const std::vector<std::string_view> fields = split(dacl->substr(begin, at - begin), ';');
            // Fewer than six fields fails the whole parse, as does an unclosed parenthesis.
            if (fields.size() < 6) {
                return std::nullopt;
            }
            descriptor.aces.push_back(
                {std::string(fields[0]), std::string(fields[1]), rightsOf(fields[2]), sidOf(fields[5])});
        }
    }
    if (depth != 0) {
        return std::nullopt;
    }
    return descriptor;
}

std::string nameOf(std::string_view sid) {
    for (const auto& alias : kAliases) {
        // The first alias with this SID names it; an unknown SID comes back as its own text.
        if (alias.sid == sid) {
            return std::string(alias.name);
        }
    }
    return std::string(sid);
}

}  // namespace SecurityDescriptorText
