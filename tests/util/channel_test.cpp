/*
 * Exercises both ends of a channel: values arrive in the order sent, and either end can tell when
 * the other is gone. The tests close an end by moving it into an owner that is then destroyed. A
 * receiver counts as disconnected only once its queue is drained as well.
 */
#include "util/channel.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(Channel, DeliversInOrderThenDisconnectsWhenSendersAreGone) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_FALSE(rx.try_recv());
    EXPECT_FALSE(rx.disconnected());
    tx.send(1);
    tx.send(2);
    {
        // Takes over the only sender, so the end of this block closes the sending side.
        Sender<int> moved = std::move(tx);
    }
    // Values queued before the last sender went away are still read.
    EXPECT_FALSE(rx.disconnected());
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_EQ(rx.try_recv(), 2);
    EXPECT_FALSE(rx.try_recv());
    EXPECT_TRUE(rx.disconnected());
}

TEST(Channel, SendFailsOnceTheReceiverIsDropped) {
    auto channel = make_channel<std::string>();
    Sender<std::string> tx = channel.sender;
    EXPECT_TRUE(tx.send("a"));
    { auto gone = std::move(channel.receiver); }
    EXPECT_FALSE(tx.send("b"));
    EXPECT_FALSE(tx.receiver_alive());
}

TEST(Channel, ManyProducersLoseNothing) {
    auto [tx, rx] = make_channel<int>();
    constexpr int kThreads = 8, kPerThread = 2000;
    {
        std::vector<std::jthread> producers;
        for (int t = 0; t < kThreads; ++t) {
            producers.emplace_back([sender = tx, t] {
                for (int i = 0; i < kPerThread; ++i) sender.send(t * kPerThread + i);
            });
        }
        // Drops the test's own sender, without which the channel would stay connected after the
        // producers finish. Leaving the block then joins them, so the loop below can take an empty
        // queue as the end.
        tx = Sender<int>();
    }
    std::vector<bool> seen(kThreads * kPerThread, false);
    int count = 0;
    while (auto v = rx.try_recv()) {
        // Values are unique across threads: thread 3 sends 6000 to 7999.
        ASSERT_FALSE(seen[*v]);
        seen[*v] = true;
        ++count;
    }
    EXPECT_EQ(count, kThreads * kPerThread);
    EXPECT_TRUE(rx.disconnected());
}

TEST(Channel, RecvTimeoutWakesOnSendAndOnDisconnect) {
    auto [tx, rx] = make_channel<int>();
    std::jthread producer([sender = std::move(tx)] { sender.send(7); });
    EXPECT_EQ(rx.recv_timeout(std::chrono::seconds(5)), 7);
    producer.join();
    EXPECT_FALSE(rx.recv_timeout(std::chrono::seconds(5)));
    EXPECT_TRUE(rx.disconnected());
}

}  // namespace
}  // namespace orvane
