/*
 * Checks both ways of running a list of functions: all at the same time, or in order on the
 * calling thread. In both, run_parts returns after the parts have ended, which lets the tests read
 * their results without a lock, and an exception from one part reaches the caller after the others
 * have run.
 */
#include "util/parts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(RunParts, AtOnceEveryPartRunsWhileTheOthersDo) {
    // Each part waits until all three are running: one after another they never would be.
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    std::vector<bool> met(3, false);
    std::vector<std::function<void()>> parts;
    for (std::size_t i = 0; i < met.size(); ++i) {
        parts.emplace_back([&, i] {
            std::unique_lock lock(mutex);
            ++running;
            changed.notify_all();
            // wait_for releases the mutex while waiting and holds it again for the write, which
            // matters because vector<bool> packs its elements into shared words. The 10 s limit
            // turns a sequential run into a false instead of a hang.
            met[i] = changed.wait_for(lock, 10s, [&] { return running == 3; });
        });
    }
    run_parts(parts);
    EXPECT_EQ(met, std::vector<bool>(3, true));
}

TEST(RunParts, OneAfterAnotherRunsInOrderOnTheCallingThread) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::vector<std::function<void()>> parts;
    for (int i = 0; i < 3; ++i) {
        parts.emplace_back([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    }
    run_parts(parts, PartsRun::OneAfterAnother);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(threads, std::vector<std::thread::id>(3, std::this_thread::get_id()));
}

TEST(RunParts, AFailingPartIsRethrownOnceTheOthersEnded) {
    bool slow_part_ended = false;
    // The throwing part comes first, so in order mode the slow part runs only if the exception is
    // held back.
    const std::vector<std::function<void()>> parts = {
        [] { throw std::runtime_error("part failed"); },
        [&] {
            std::this_thread::sleep_for(50ms);
            slow_part_ended = true;
        },
    };
    for (const PartsRun run : {PartsRun::AtOnce, PartsRun::OneAfterAnother}) {
        slow_part_ended = false;
        EXPECT_THROW(run_parts(parts, run), std::runtime_error);
        EXPECT_TRUE(slow_part_ended);
    }
}

}  // namespace
}  // namespace orvane
