/*
 * Checks PipeServerTrust::refusal two ways, against a table of server facts and against its exact
 * texts. An empty result means the handle's server is served; any other text is the reason it is
 * refused, naming the server process and the service.
 */
#include <gtest/gtest.h>

#include <string>

#include "shared/PipeServerTrust.h"

namespace {

// Passed as the service name, and it appears word for word in the expected refusal texts.
constexpr char kService[] = "velmora_credential_service";

// Facts about the server of one handle in, served or not out.
TEST(PipeServerTrust, OnlyTheServicesProcessOrLocalSystemIsServed) {
    // Per the row descriptions, each row's facts are the server process, the service process (0
    // while stopped) and whether the server runs as LocalSystem.
    const struct {
        const char* what;
        PipeServerTrust::Facts facts;
        bool served;
    } cases[] = {
        {"the service's own process", {4321, 4321, false}, true},
        {"a LocalSystem process while the service is stopped", {4321, 0, true}, true},
        {"a LocalSystem process beside the running service", {4321, 1234, true}, true},
        {"a user's process while the service is stopped", {4321, 0, false}, false},
        {"a user's process beside the running service", {4321, 1234, false}, false},
        {"no server process known, service stopped (0 is no match)", {0, 0, false}, false},
        {"no server process known, service running", {0, 1234, false}, false},
        {"no server process known, whatever its token was said to be", {0, 1234, true}, false},
    };
    // A server process of 0 is refused even when the service process is also 0, so two zeros never
    // count as a match.
    for (const auto& row : cases) {
        EXPECT_EQ(PipeServerTrust::refusal(row.facts, kService).empty(), row.served) << row.what;
    }
}

// The one line the client logs says which process it refused and why, without guessing at who
// that is.
TEST(PipeServerTrust, RefusalSaysWhichProcessAndWhatTheServiceIs) {
    EXPECT_EQ(PipeServerTrust::refusal({4321, 0, false}, kService),
              "process 4321 serves it, neither service velmora_credential_service (which is not running) nor "
              "LocalSystem");
    EXPECT_EQ(PipeServerTrust::refusal({4321, 1234, false}, kService),
              "process 4321 serves it, neither service velmora_credential_service (process 1234) nor LocalSystem");
    // With no server process known, the text names neither the service nor LocalSystem.
    EXPECT_EQ(PipeServerTrust::refusal({0, 1234, false}, kService),
              "the system does not tell which process serves it");
}

}  // namespace
