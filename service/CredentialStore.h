#pragma once

#include <cstdint>

#include "shared/DataBuffer.h"
#include "shared/PipeMessage.h"

// The service's one place for credentials: every reader hands a card's credential JSON text to
// setCredentialData. The store keeps user name, password and arrival time in one process-wide
// MessageCredentials record and sends that record to the provider over the CommunicationChannel
// once, at arrival or when a provider connects, and only while it is younger than ten seconds.
namespace CredentialStore {

// Registers the channel handler, clears the record and starts the expiry watcher. Once per process,
// before the channel is hosted.
void start();

// Parses `data` (credential JSON, not NUL-terminated) and, if valid, replaces the held credentials
// with it, time-stamped now, then tries to send them. Invalid text leaves the held credentials as
// they are (the codec logs why).
void setCredentialData(const DataBuffer& data);

// Forgets the credentials: user name and password are zero-filled; the time stamp stays.
void reset();

// Sends the credentials if they are present, younger than ten seconds and a provider is connected;
// clears them after a send and when they have expired.
void sendToProvider();

// Channel handler: counts provider connections and sends cached credentials on a new one.
void onPipeMessage(const PipeMessage* message);

// Body of the watcher thread: every 500 ms, wipes credentials ten seconds old or older. Runs for
// the life of the process so that no password outlives its ten seconds by more than a round.
void watchExpiry();

// Number of open provider connections on the channel.
std::int32_t providerConnections();

// True while a user name is held (the record's "present" rule).
bool holdsCredentials();

}  // namespace CredentialStore
