/*
 * Checks that termination signals raised in this process reach the owner's callback in order, that
 * the default handler returns afterwards, and that the program name and arguments match what the
 * system holds.
 */
#include "platform/signals.hpp"

#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace orvane::platform {
namespace {

TEST(TerminationSignals, EachSignalReachesTheOwnerOnTheWatcherThread) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<int> received;
    auto signals = TerminationSignals::install([&](int number) {
        // The callback runs on the watcher thread, so the list shares a mutex with the waiting
        // test.
        std::lock_guard lock(mutex);
        received.push_back(number);
        arrived.notify_all();
    });
    ASSERT_TRUE(signals) << signals.error();
    EXPECT_FALSE(TerminationSignals::install([](int) {})) << "one owner at a time";
    EXPECT_FALSE(TerminationSignals::received());
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return received.size() == 2; }));
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT}));
    EXPECT_TRUE(TerminationSignals::received());
    // Unlocked first so that a callback needing the mutex cannot be stuck during the reset.
    lock.unlock();
    signals->reset();
    struct sigaction current {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << "the default handler is back";
}

TEST(Process, TheProgramNameAndArgumentsComeFromTheKernel) {
    set_program_name("orvane-test-name-that-is-long");
    char name[17] = {};
    ASSERT_EQ(::prctl(PR_GET_NAME, name, 0, 0, 0), 0);
    // Linux keeps 15 characters and a NUL, so the 29-character name is cut.
    EXPECT_STREQ(name, "orvane-test-nam");
    std::vector<std::string> want = ::testing::internal::GetArgvs();
    // process_arguments leaves out the program itself.
    want.erase(want.begin());
    EXPECT_EQ(process_arguments(), want);
}

}  // namespace
}  // namespace orvane::platform
