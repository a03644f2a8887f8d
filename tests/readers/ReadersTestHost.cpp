// The service's card path in one process, for the end-to-end tests: the credential store, the
// service pipe under the name given (so parallel tests do not meet) and a control-pipe reader on
// the control pipe given, and with a port number the serial readers on that COM port. Logs what
// the service logs; runs until it is ended.
//
//   readers_test_host <service pipe> <control pipe> [<COM port number>]
#include <chrono>
#include <cstdlib>
#include <thread>

#include "service/CredentialStore.h"
#include "service/readers/AlderReceiver.h"
#include "service/readers/AndroidReceiver.h"
#include "service/readers/BirchReceiver.h"
#include "service/readers/ComPort.h"
#include "shared/CommunicationChannel.h"
#include "shared/Log.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        return 2;
    }
    Log::init("ReadersTestHost");
    CredentialStore::start();
    CommunicationChannel::addHandler([](const PipeMessage* message) {
        const std::uint16_t id = message->id;
        if (id == messageId("MessagePipeConnected")) {
            Log::info("Provider connected");
        } else if (id == messageId("MessagePipeDisconnected")) {
            Log::info("Provider disconnected");
        }
    });
    CommunicationChannel::messagePipe().host(argv[1]);
    new BirchReceiver(argv[2]);
    if (argc == 4) {
        const int port = std::atoi(argv[3]);
        new AndroidReceiver(port);
        new AlderReceiver;
        ComPort::instance().addDataCallback(&forwardComData);
        ComPort::instance().addStateCallback(&forwardComPortState);
        if (!ComPort::instance().start(port)) {
            return 1;
        }
    }
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
