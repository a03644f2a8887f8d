#pragma once

#include <cstdint>
#include <string>

#include "shared/SystemClock.h"

// What the tile's information line says while the service can be reached: the tap hint, that no
// card reader of this machine is open, or, for a few seconds, why the last card did nothing (the
// service refused it, or Windows refused its logon). People tap again and again when nothing
// happens; a few words in their language tell them why. Not thread-safe: the tile guards it.
class TileNotice {
public:
    // How long a notice stays, from the tap (a refusal's time stamp) or from the failed logon.
    static constexpr std::int64_t kShownFor = 8 * SystemClock::kTicksPerSecond;

    // Whether at least one card reader is open, as the service last said. Until it says, the tile
    // assumes one is: a service that never tells keeps the plain hint. True when that changed.
    bool setReadersOpen(bool open);

    // Shows why the card tapped at `timestamp` was refused (a CardRefusal code; one this tile
    // does not know reads as an unreadable card) until kShownFor after the tap. A refusal that
    // kShownFor or more away from `now`, in either direction, is not shown: false.
    bool cardRefused(std::uint16_t reason, std::int64_t timestamp, std::int64_t now);

    // Shows that Windows refused the logon of `account` ("CORP\alice") with NTSTATUS `status`,
    // until kShownFor after `now`.
    void logonFailed(std::string account, std::uint32_t status, std::int64_t now);

    // Ends the notice, as a new card does.
    void clear();

    // Ends a notice once kShownFor or more lies between `now` and its start, in either direction,
    // so a clock set back cannot keep it. True when it ended one.
    bool expire(std::int64_t now);

    // The line in the user's UI language.
    std::wstring text() const;

private:
    enum class Kind { none, refused, logonFailed };

    bool readersOpen_ = true;
    Kind kind_ = Kind::none;
    std::int64_t start_ = 0;
    std::uint16_t reason_ = 0;
    std::uint32_t status_ = 0;
    std::string account_;
};
