#pragma once

#include <atomic>
#include <functional>
#include <string_view>

// What the service does when the card key's registry key turns out readable by others than
// LocalSystem and Administrators (CardKeyAccess): it protects the key again, and tells the admin
// once, in one error line and one warning event, that the key may be known and should be
// replaced. The key is read at every card, so it is told again only after the key was found
// protected in between (an admin who imports the key anew hears of it anew).
class CardKeyExposure {
public:
    // Gives the protected descriptor to the key; 0 on success, otherwise the system's error code.
    using Protect = std::function<long()>;

    // `sddl` is the key's owner and DACL as read just now. Calls `protect` whenever they expose
    // the key; its failure is logged with the report. True when the key was kept to LocalSystem
    // and Administrators as found.
    bool check(std::string_view sddl, const Protect& protect);

private:
    std::atomic<bool> reported_{false};
};
