#include "service/readers/AndroidReceiver.h"

#include "service/CredentialStore.h"
#include "service/readers/LineSplitter.h"

void AndroidReceiver::onData(const DataBuffer& data) {
    splitLines(buffer, data, &CredentialStore::setCredentialData);
}
