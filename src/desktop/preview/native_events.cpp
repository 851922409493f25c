/*
 * Carries two kinds of callback results to the program through channels. A magnify sample passes
 * through on_magnify_gesture, which works out the finger movement against one tracking record
 * shared by the whole process and sends the event into the queue it was handed.
 * native_event_sender supplies the sending end of the common gesture queue, and
 * drain_native_events empties that queue without waiting. The tracking record and the queue's
 * receiving end each have their own mutex.
 */
#include "desktop/preview/native_events.hpp"

#include <cmath>
#include <mutex>

namespace orvane::desktop {

namespace {

constexpr double kPanScale = 900.0;

struct SharedTracking {
    std::mutex mutex;
    GestureTracking tracking;
};

SharedTracking& shared_tracking() {
    static SharedTracking shared;
    return shared;
}

struct NativeEventQueue {
    NativeEventQueue() {
        auto channel = make_channel<MapGestureEvent>();
        sender = std::move(channel.sender);
        receiver = std::move(channel.receiver);
    }
    Sender<MapGestureEvent> sender;
    std::mutex receiver_mutex;
    Receiver<MapGestureEvent> receiver;
};

// A function-local static: its initialisation runs once even when both sides come at once.
NativeEventQueue& native_event_queue() {
    static NativeEventQueue queue;
    return queue;
}

}  // namespace

Sender<MapGestureEvent> native_event_sender() { return native_event_queue().sender; }

std::vector<MapGestureEvent> drain_native_events() {
    NativeEventQueue& queue = native_event_queue();
    std::vector<MapGestureEvent> events;
    std::lock_guard lock(queue.receiver_mutex);
    while (auto event = queue.receiver.try_recv()) events.push_back(*event);
    return events;
}

std::optional<MapGestureEvent> track_gesture_sample(GestureTracking& tracking, double magnification,
                                                    GesturePoint location, const GestureTouches& touches) {
    // Written as a negated comparison so that a NaN magnification is rejected too.
    if (!(std::abs(magnification) > std::ldexp(1.0, -52))) return std::nullopt;
    MapGestureEvent event{magnification, location.x, location.y, 0, 0};
    if (!touches) return event;
    // Forgetting the old mean here stops the next touch from panning by the distance between two
    // separate gestures.
    if (touches->empty()) {
        tracking = {};
        return event;
    }
    double x = 0, y = 0;
    for (const auto& touch : *touches) {
        x += touch.x;
        y += touch.y;
    }
    x /= static_cast<double>(touches->size());
    y /= static_cast<double>(touches->size());
    if (tracking.has_previous) {
        // A mean moving from (0.40, 0.50) to (0.45, 0.52) gives pan_dx 45 and pan_dy -18. The
        // first sample after a reset keeps zero pan.
        event.pan_dx = (x - tracking.previous_x) * kPanScale;
        event.pan_dy = (y - tracking.previous_y) * -kPanScale;
    }
    tracking = {true, x, y};
    return event;
}

void on_magnify_gesture(const Sender<MapGestureEvent>& queue, double magnification, GesturePoint location,
                        const GestureTouches& touches) {
    std::optional<MapGestureEvent> event;
    {
        // The lock covers only the tracking update; the send happens after it is released.
        SharedTracking& shared = shared_tracking();
        std::lock_guard lock(shared.mutex);
        event = track_gesture_sample(shared.tracking, magnification, location, touches);
    }
    if (event) (void)queue.send(*event);
}

UpdateAlertChoice update_alert_choice_for_response(long response) {
    if (response == 1000) return UpdateAlertChoice::Download;
    if (response == 1001) return UpdateAlertChoice::SkipVersion;
    return UpdateAlertChoice::Close;
}

void update_alert_completion_handler(const Sender<UpdateAlertChoice>& channel, long response) {
    (void)channel.send(update_alert_choice_for_response(response));
}

}  // namespace orvane::desktop
