#pragma once

#include <cstdint>

#include "shared/DataBuffer.h"
#include "shared/PipeMessage.h"

// The service's one place for credentials: every reader hands a card's credential JSON text to
// setCredentialData. The store keeps user name, password and arrival time in one process-wide
// MessageCredentials record and sends that record to the provider over the CommunicationChannel
// once, at arrival or when a provider connects, and only while it is younger than ten seconds.
// A record counts as sent only when a provider took it: the channel hands it only to providers at
// the console, so one connected elsewhere leaves it for the next that can use it.
//
// One lock guards the record and the count of providers, and every check is made in the same
// locked step as the send or wipe it decides, so readers, pipe threads and the watcher may call in
// at once. The send happens with that lock held: it goes on into the channel's pipe (connection
// and queue locks), never back into the store. Lock order: the channel's handler list, the store,
// the pipe.
namespace CredentialStore {

// Registers the channel handler, clears the record and starts the expiry watcher, before the
// channel is hosted. False, with one error line, when the watcher thread cannot be started; a
// later call tries again. Once it succeeded, further calls do nothing and give true.
bool start();

// Parses `data` (credential JSON, not NUL-terminated) and, if valid, replaces the held credentials
// with it, time-stamped now, then tries to send them. Invalid text leaves the held credentials as
// they are (the codec logs why). `reader` names the card's reader in the events of an accepted or
// refused card. False when the text was no credential JSON.
bool setCredentialData(const DataBuffer& data, const char* reader = "a card reader");

// Forgets the credentials: user name and password are zero-filled; the time stamp stays.
void reset();

// Sends the credentials if they are present, less than ten seconds from their time stamp (either
// way) and a provider is connected; clears them once a provider took them and when they have
// expired.
void sendToProvider();

// One round of the watcher: wipes held credentials ten seconds or more from their time stamp.
void clearIfExpired();

// Channel handler: counts provider connections and sends cached credentials on a new one.
void onPipeMessage(const PipeMessage* message);

// Body of the watcher thread: while credentials are held, a round of clearIfExpired every 500 ms;
// while none are, it sleeps until a card is stored. Runs for the life of the process so that no
// password outlives its ten seconds by more than a round.
void watchExpiry();

// Number of open provider connections on the channel, at the console or not.
std::int32_t providerConnections();

// True while a user name is held (the record's "present" rule).
bool holdsCredentials();

}  // namespace CredentialStore
