#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "provider/ServiceLink.h"
#include "shared/EventLog.h"
#include "shared/Log.h"

namespace fs = std::filesystem;

namespace {

struct ReportedEvent {
    EventLog::Event event;
    std::vector<std::string> strings;
    std::thread::id thread;
};

}  // namespace

// The library's entry runs under the loader lock, where an event (an RPC to the event log service)
// must not be reported. A refused log folder is set up there; its event comes from the service
// link's thread, before that thread starts connecting. The logger decides about its folder once
// per process, so this program holds this one test.
TEST(ServiceLink, ALogFolderRefusedAtAttachIsReportedFromTheLinksThreadNotFromTheEntry) {
    const auto data = fs::temp_directory_path() / ("velmora-service-link-" + std::to_string(::getpid()));
    fs::remove_all(data);
    fs::create_directories(data / "elsewhere");
    fs::create_directory_symlink(data / "elsewhere", data / "Velmora");
    ASSERT_EQ(setenv("VELMORA_DATA_DIR", data.c_str(), 1), 0);

    std::mutex lock;
    std::vector<ReportedEvent> events;
    EventLog::setSinkForTests([&](EventLog::Event event, EventLog::Level, const std::vector<std::string>& strings) {
        std::lock_guard guard(lock);
        events.push_back({event, strings, std::this_thread::get_id()});
    });
    const auto eventsNow = [&] {
        std::lock_guard guard(lock);
        return events;
    };

    // What the entry does.
    Log::initHoldingEvents("Provider");
    Log::info("Library attach");
    EXPECT_TRUE(eventsNow().empty()) << "an event was reported while the library was being attached";

    std::promise<std::size_t> connecting;
    std::promise<std::thread::id> linkThread;
    ServiceLink::start([&] {
        linkThread.set_value(std::this_thread::get_id());
        connecting.set_value(eventsNow().size());
        return true;
    });
    auto eventsBeforeConnecting = connecting.get_future();
    ASSERT_EQ(eventsBeforeConnecting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(eventsBeforeConnecting.get(), 1u) << "reported before the link starts connecting";
    const std::thread::id link = linkThread.get_future().get();

    const auto reported = eventsNow();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].event, EventLog::Event::logFolderRefused);
    EXPECT_EQ(reported[0].strings, (std::vector<std::string>{(data / "Velmora").string() + " is a link or junction"}));
    EXPECT_EQ(reported[0].thread, link);
    EXPECT_NE(reported[0].thread, std::this_thread::get_id());

    // Held once, reported once.
    Log::reportHeldEvents();
    Log::error("a later error");
    EXPECT_EQ(eventsNow().size(), 1u);
    EventLog::setSinkForTests({});
    fs::remove_all(data);
}
