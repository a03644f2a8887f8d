#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "provider/CredentialInterface.h"
#include "provider/CredentialRecord.h"
#include "shared/MessageCredentials.h"
#include "shared/PipeMessage.h"

// The provider's one tile: it shows the NFC logo, the title and whether the service can be
// reached, keeps the credentials the service last sent, and forgets them ten seconds after their
// time stamp. Three threads meet here: LogonUI's (COM), the channel's pipe thread (onMessage) and
// the tile's expiry worker. The connected flag and the credentials have a lock each; no code
// holds both, and neither is held while the provider is told of a change.
class NfcCredential final : public CredentialInterface {
public:
    static constexpr std::int64_t kCredentialLifetime = kCredentialsExpiry;
    static constexpr std::chrono::milliseconds kExpiryPollInterval{500};

    explicit NfcCredential(CredentialProvider* provider);

    // Registers onMessage on the channel, takes the service link's current state (so a tile made
    // after the link came up does not show "not available") and starts the expiry worker. Both stay until the process ends, holding plain pointers to this tile, so a
    // started tile is never destroyed. Throws if the system refuses the thread.
    void start();

    // The channel's handler: credentials, and the connection coming and going.
    void onMessage(const PipeMessage* message);
    // The worker: every poll interval, drops credentials that have reached their lifetime.
    [[noreturn]] void expiryLoop();

    bool getCredentials(CredentialStrings& strings) override;
    void updateStrings(FieldTable& fields) override;
    bool loadLogo(std::vector<std::uint8_t>& png) override;
    void dropCredentials() override;

private:
    std::mutex stateLock_;
    bool connected_ = false;
    CredentialRecord credentials_;
};
