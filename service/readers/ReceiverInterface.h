#pragma once

// Base of every card reader, the type under which the service keeps its readers. A reader ends
// its work by handing one card's credential JSON text to CredentialStore::setCredentialData.
class ReceiverInterface {};
