#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "provider/CredentialInterface.h"
#include "provider/CredentialRecord.h"
#include "provider/MessageRelay.h"
#include "provider/TileNotice.h"
#include "shared/ErrorBudget.h"
#include "shared/MessageCredentials.h"
#include "shared/PipeMessage.h"

// The provider's one tile: it shows the NFC logo, the title and whether the service can be
// reached, keeps the credentials the service last sent, and forgets them ten seconds after their
// time stamp. Its information line also says whether a card reader is open and, for a few seconds,
// why a tapped card did nothing (TileNotice). Three threads meet here: LogonUI's (COM), the
// channel's pipe thread (onMessage) and the tile's worker. The channel's handler only hands each
// message to the worker, which acts on it with no lock of the channel's held, drops expired
// credentials and notices between messages, and alone shows a changed line through LogonUI's sink.
// The connection state with the notice, and the credentials, have a lock each; no code holds both,
// and neither is held while LogonUI is told of a change. updateStrings takes the state lock under
// the fields' lock of CredentialInterface, never the other way round.
class NfcCredential final : public CredentialInterface {
public:
    static constexpr std::int64_t kCredentialLifetime = kCredentialsExpiry;
    static constexpr std::chrono::milliseconds kExpiryPollInterval{500};

    explicit NfcCredential(CredentialProvider* provider);

    // Says in one log line why the tile takes no cards, when its session's facts refuse them now
    // (a remote session, or one away from the console); starts the worker, registers the handler
    // that relays the channel's messages to it, and takes the service link's current state (so a
    // tile made after the link came up does not show "not available"). Both stay until the
    // process ends, holding plain pointers to this tile, so a started tile is never destroyed.
    // Results: S_OK; E_OUTOFMEMORY after one error line when the system refuses the thread, and
    // then nothing points at the tile.
    // The session's facts are asked again for every card and every refresh of the texts: a card
    // is taken, and "tap your card" shown, only while they allow cards.
    HRESULT start();

    // Acts on one channel message: credentials, the connection coming and going, the state of the
    // card readers and a refused card; any other id is ignored. The worker calls it for every
    // relayed message; it holds no lock of its own while LogonUI hears of the change. A refused
    // card is shown only where a card would have been taken: in the logon or unlock scenario of a
    // session that takes cards.
    void onMessage(const PipeMessage* message);
    // The worker: acts on relayed messages as they come and, every poll interval, drops
    // credentials that have reached their lifetime and ends a notice whose time is over.
    [[noreturn]] void workerLoop();

    bool getCredentials(CredentialStrings& strings) override;
    void updateStrings(FieldTable& fields) override;
    const LogoPixels* logo() override;
    void dropCredentials() override;
    void dropCard(std::uint64_t card) override;
    void logonFailed(const std::string& account, std::uint32_t status) override;

private:
    // Whether a notice may be shown now: the scenario and the session would take a card.
    bool takesCards() const;
    // Ends a notice whose time is over; true when one ended.
    bool expireNotice(std::int64_t now);

    MessageRelay relay_;
    std::mutex stateLock_;  // guards connected_ and notice_
    bool connected_ = false;
    TileNotice notice_;
    CredentialRecord credentials_;
    // The lines about refused cards and cut-short notices: every tap of a bad card makes one, so
    // they are bounded like the service's own lines about them. Only the worker uses them.
    ErrorBudget refusalLines_{"refused cards"};
    ErrorBudget malformedLines_{"cut-short reader state or refusal messages"};
};
