/*
 * Keeps one channel for the whole process, through which gesture records travel from the sending
 * callback to the polling view. Both access functions reach it through the same lazily created
 * static.
 */
#include "desktop/home/native_events.hpp"

#include <mutex>

namespace orvane::desktop {
namespace {

struct NativeEventQueue {
    NativeEventQueue() {
        auto channel = make_channel<NativeGestureEvent>();
        sender = std::move(channel.sender);
        receiver = std::move(channel.receiver);
    }
    Sender<NativeGestureEvent> sender;
    // Guards the receiver alone; handing out a sender does not take it.
    std::mutex receiver_mutex;
    Receiver<NativeGestureEvent> receiver;
};

// A function-local static: its initialisation runs once even when both sides come at once.
NativeEventQueue& native_event_queue() {
    static NativeEventQueue queue;
    return queue;
}

}  // namespace

Sender<NativeGestureEvent> native_event_sender() { return native_event_queue().sender; }

std::vector<NativeGestureEvent> drain_native_events() {
    NativeEventQueue& queue = native_event_queue();
    std::vector<NativeGestureEvent> events;
    // Held for the whole loop, so two concurrent drains cannot split one run of records between
    // them.
    std::lock_guard lock(queue.receiver_mutex);
    while (auto event = queue.receiver.try_recv()) events.push_back(*event);
    return events;
}

}  // namespace orvane::desktop
