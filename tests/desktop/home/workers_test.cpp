/*
 * Checks how background workers hand results to the view that started them. A worker sends through
 * a channel whose receiver sits in a slot; the view drains that slot without blocking and learns
 * of the worker's end from the disconnect. The tests order the threads with promises and futures,
 * so they don't depend on lucky timing, and polling loops carry a deadline. The last two tests add
 * the wake, which asks the window for a frame when a worker ends.
 */
#include "desktop/home/workers.hpp"

#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;

//! Drains until the channel reports disconnected (the worker's thread has ended), collecting
//! everything in order; fails the test after a few seconds.
template <class T>
DrainedMessages<T> drain_until_disconnected(Receiver<T>& receiver) {
    DrainedMessages<T> all;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto drained = drain_ready_messages(receiver);
        // Messages are kept before the disconnect is looked at, because one drain can return the
        // last messages and the disconnect together.
        for (auto& m : drained.messages) all.messages.push_back(std::move(m));
        if (drained.disconnected) {
            all.disconnected = true;
            return all;
        }
        std::this_thread::sleep_for(1ms);
    }
    // ADD_FAILURE is used because a fatal assertion returns without a value, which this function
    // can't do.
    ADD_FAILURE() << "the worker never disconnected";
    return all;
}

// The attributes have to be read by the worker itself, since they describe the calling thread; the
// promises carry them back to the test, where get() waits for the report.
TEST(WorkerThreads, RunOnADetachedThreadWithATwoMebibyteStack) {
    std::promise<std::size_t> stack_size;
    std::promise<int> detach_state;
    auto started = spawn_worker([&] {
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        std::size_t size = 0;
        int detached = 0;
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_getdetachstate(&attributes, &detached);
        // pthread_getattr_np may allocate memory for the attribute object, so it has to be
        // destroyed after the reads.
        pthread_attr_destroy(&attributes);
        stack_size.set_value(size);
        detach_state.set_value(detached);
    });
    ASSERT_TRUE(started) << started.error();
    // glibc may hand the thread a cached stack of an earlier, larger thread.
    EXPECT_GE(stack_size.get_future().get(), 2u * 1024 * 1024);
    EXPECT_EQ(detach_state.get_future().get(), PTHREAD_CREATE_DETACHED);
}

// An exception that leaves a thread's top function ends the whole process, so passing this test
// means the throw was stopped inside the worker. The view sees the same disconnect as for a normal
// return, after messages 1, 2 and 3.
TEST(WorkerThreads, AThrowingBodyShowsAsADisconnectAfterItsEarlierMessages) {
    WorkerSlot<int> slot;
    auto started = start_worker(slot, [](Sender<int> sender) {
        for (int i = 1; i <= 3; ++i) sender.send(i);
        throw std::runtime_error("worker failed");
    });
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(slot.has_value());
    const auto drained = drain_until_disconnected(*slot);
    EXPECT_TRUE(drained.disconnected);
    EXPECT_EQ(drained.messages, (std::vector<int>{1, 2, 3}));
}

// Sends race with the drains here. A drain that found the queue empty and only then looked for the
// sender could miss messages sent in between; the count and the order of 2000 numbers would show
// the loss.
TEST(WorkerThreads, EveryMessageSentBeforeTheEndIsDeliveredBeforeTheDisconnect) {
    WorkerSlot<int> slot;
    ASSERT_TRUE(start_worker(slot, [](Sender<int> sender) {
        for (int i = 0; i < 2000; ++i) sender.send(i);
    }));
    const auto drained = drain_until_disconnected(*slot);
    // The size is a fatal check because the loop below indexes up to 1999.
    ASSERT_EQ(drained.messages.size(), 2000u);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(drained.messages[static_cast<std::size_t>(i)], i);
}

TEST(WorkerThreads, AQueuedMessageIsTakenBeforeTheDisconnectIsReported) {
    auto channel = make_channel<int>();
    // Queued, and the last sender gone: the drain must still take the message first.
    channel.sender.send(7);
    { auto gone = std::move(channel.sender); }
    auto drained = drain_ready_messages(channel.receiver);
    EXPECT_EQ(drained.messages, std::vector<int>{7});
    EXPECT_TRUE(drained.disconnected);

    // The sender stays alive inside this channel object until the test ends, so the drain has no
    // reason to report a disconnect.
    auto live = make_channel<int>();
    auto nothing = drain_ready_messages(live.receiver);
    EXPECT_TRUE(nothing.messages.empty());
    EXPECT_FALSE(nothing.disconnected) << "an empty channel with a live sender is only empty";
}

// Starting a second worker in the same slot replaces the first one's receiver without stopping its
// thread. The first worker learns of this only from send returning false.
TEST(WorkerThreads, AReplacedWorkerRunsOnAndItsSendsFailQuietly) {
    WorkerSlot<std::string> slot;
    std::promise<void> release_first;
    std::promise<bool> first_send;
    // A shared future can be copied into the worker's capture, which a plain future can't.
    auto release = release_first.get_future().share();
    ASSERT_TRUE(start_worker(slot, [release, &first_send](Sender<std::string> sender) {
        release.wait();
        first_send.set_value(sender.send("stale"));
    }));
    ASSERT_TRUE(start_worker(slot, [](Sender<std::string> sender) { sender.send("fresh"); }));
    // The gate opens only after the second start has replaced the receiver, so the stale send
    // can't get in before the replacement.
    release_first.set_value();
    EXPECT_FALSE(first_send.get_future().get()) << "the first worker still ran, and its send failed";
    const auto drained = drain_until_disconnected(*slot);
    EXPECT_EQ(drained.messages, std::vector<std::string>{"fresh"});
}

// No worker is told by an absent result, not by an empty batch of messages.
TEST(WorkerThreads, AnEmptySlotDrainsToNothing) {
    WorkerSlot<int> slot;
    EXPECT_FALSE(drain_worker_slot(slot).has_value());
}

// The captured unique_ptr makes the body impossible to copy, so storing it in a std::function
// would not compile. Receiving 41 + 1 shows that the capture reached the thread intact.
TEST(WorkerThreads, AMoveOnlyBodyIsAccepted) {
    auto value = std::make_unique<int>(41);
    std::promise<int> seen;
    ASSERT_TRUE(spawn_worker([value = std::move(value), &seen] { seen.set_value(*value + 1); }));
    EXPECT_EQ(seen.get_future().get(), 42);
}

TEST(WorkerThreads, AReleasedValueIsDestroyedOnAnotherThread) {
    struct NotesItsEnd {
        // Moving the struct leaves this pointer null in the source, so of all the moved copies
        // only the final holder reports its end. A second report on the same promise would throw.
        std::shared_ptr<std::promise<std::thread::id>> ended = std::make_shared<std::promise<std::thread::id>>();
        NotesItsEnd() = default;
        NotesItsEnd(NotesItsEnd&&) = default;
        NotesItsEnd& operator=(NotesItsEnd&&) = default;
        ~NotesItsEnd() {
            if (ended) ended->set_value(std::this_thread::get_id());
        }
    };
    NotesItsEnd value;
    // The future is taken before the move, which empties the pointer it comes from.
    auto ended = value.ended->get_future();
    release_off_ui_thread(std::move(value));
    // A timed wait turns a value that is never freed into a failed test instead of a hang.
    ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
    EXPECT_NE(ended.get(), std::this_thread::get_id()) << "freeing a library's rows never holds up a frame";
}

//! Draws until a frame is drawn (5 s at most); false when none came.
bool draw_until_a_frame(ui::TestAppContext& t) {
    const auto drawn = t.frames_drawn();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Draws with false leave the counter alone until something has asked for a frame, so the loop
    // ends on the first requested one.
    while (t.frames_drawn() == drawn) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
        t.draw(false);
    }
    return true;
}

// Runs once for a body that returns and once for one that throws, because both ways out have to
// fire the wake.
TEST(WorkerWakes, TheWindowDrawsNothingWhileItsWorkerRunsAndOneFrameFindsItsEnd) {
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "a body that throws" : "a body that returns");
        ui::TestAppContext t;
        t.open_window([](ui::Window&, ui::App&) { return ui::div(); });
        WorkerWakes wakes(t.app());
        WorkerSlot<int> slot;
        std::promise<void> go;
        auto released = go.get_future().share();
        ASSERT_TRUE(start_worker(
            slot,
            [released, throws](Sender<int> sender) {
                released.wait();
                sender.send(7);
                if (throws) throw std::runtime_error("worker failed");
            },
            wakes.wake()));
        const auto drawn = t.frames_drawn();
        // Five steps of 16 ms give the window 80 ms of its own clock while the gate holds the
        // worker, so a view that polled by redrawing would raise the count.
        for (int i = 0; i < 5; ++i) {
            t.advance_clock(16ms);
            t.draw(false);
        }
        EXPECT_EQ(t.frames_drawn(), drawn) << "nothing changes while the worker runs";
        go.set_value();
        ASSERT_TRUE(draw_until_a_frame(t)) << "the worker's end wakes the window";
        // A single drain has to find both the message and the disconnect. If the wake fired before
        // the sender was gone, this frame could miss the end, and no later wake would announce it.
        const auto drained = drain_ready_messages(*slot);
        EXPECT_EQ(drained.messages, std::vector<int>{7});
        EXPECT_TRUE(drained.disconnected) << "the frame it asks for sees the worker gone";
        t.draw(false);
        EXPECT_EQ(t.frames_drawn(), drawn + 1) << "one wake, one frame";
    }
}

TEST(WorkerWakes, AWakeFiredAfterItsViewIsGoneAsksForNoFrame) {
    ui::TestAppContext t;
    t.open_window([](ui::Window&, ui::App&) { return ui::div(); });
    // Held by pointer so that the test can destroy it while the wake taken from it lives on, as
    // happens when a view closes before its worker ends.
    auto wakes = std::make_unique<WorkerWakes>(t.app());
    WorkerWake wake = wakes->wake();
    EXPECT_TRUE(wake.armed());
    wakes.reset();
    wake.fire();
    const auto drawn = t.frames_drawn();
    t.draw(false);
    EXPECT_EQ(t.frames_drawn(), drawn);
    EXPECT_FALSE(WorkerWakes().wake().armed()) << "a view bound to no application makes wakes that reach nothing";
}

}  // namespace
}  // namespace orvane::desktop
