/*
 * Checks startDetachedThread both ways. With the default launcher, the body runs on a thread other
 * than the caller's and nothing is printed. With a launcher that throws, the start returns false,
 * the body never runs, and one error line naming the thread is printed.
 */
#include "service/readers/ThreadStart.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <system_error>
#include <thread>

namespace {

TEST(ThreadStart, RunsTheBodyOnAThreadOfItsOwn) {
    std::promise<std::thread::id> ran;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(startDetachedThread("test", [&ran] { ran.set_value(std::this_thread::get_id()); }));
    auto future = ran.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A system out of threads makes std::thread throw; uncaught, that would end the service (or
// LogonUI) through std::terminate.
TEST(ThreadStart, AThreadTheSystemCannotGiveIsOneErrorLineAndAFailedStart) {
    // Throws the way std::thread does when no thread can be made, without calling the body.
    const ThreadLauncher exhausted = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
    };
    bool ran = false;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(startDetachedThread("COM1", [&ran] { ran = true; }, exhausted));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ran);
    EXPECT_EQ(log.rfind("[E] Failed to start the thread of COM1: no thread", 0), 0u) << log;
    // The only newline is the last character, so exactly one line was logged.
    EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
}

}  // namespace
