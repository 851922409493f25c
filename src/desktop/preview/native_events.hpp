// Two callbacks of the window system that hand their results to the program through queues and
// touch no UI state: the magnify gesture (on Linux the window's Ctrl + wheel hook reports it)
// and the completion of the update-available alert; and the process-wide gesture queue, which
// the main view drains when it polls.
#pragma once

#include "util/channel.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvane::desktop {

//! One sample of the gesture queue.
struct MapGestureEvent {
    double magnification = 0;
    double location_x = 0;  //!< position in the window
    double location_y = 0;
    double pan_dx = 0;  //!< movement of the fingers' mean position since the previous sample, × 900
    double pan_dy = 0;  //!< the same, × −900
    friend bool operator==(const MapGestureEvent&, const MapGestureEvent&) = default;
};

struct GesturePoint {
    double x = 0;
    double y = 0;
};

//! The touching fingers' positions (0..1 across the touch surface): none when the window system
//! reports no touch set (a wheel has none), an empty list when the set holds no finger.
using GestureTouches = std::optional<std::vector<GesturePoint>>;

//! The fingers' mean position at the previous sample, when there was one.
struct GestureTracking {
    bool has_previous = false;
    double previous_x = 0;
    double previous_y = 0;
};

//! The event of one magnify sample, or none when |magnification| is not above 2^−52 (the
//! tracking is then left alone). An empty touch set resets the tracking; no touch set leaves it.
[[nodiscard]] std::optional<MapGestureEvent> track_gesture_sample(GestureTracking& tracking, double magnification,
                                                                  GesturePoint location, const GestureTouches& touches);

//! The gesture monitor: tracks the sample against the process-wide tracking state (under its
//! own lock) and sends the event, if any, into `queue`; a failed send is ignored.
void on_magnify_gesture(const Sender<MapGestureEvent>& queue, double magnification, GesturePoint location,
                        const GestureTouches& touches);

//! A sender of the process-wide gesture queue, which is created on first use by whichever side
//! comes first (the gesture monitor or the first drain).
[[nodiscard]] Sender<MapGestureEvent> native_event_sender();

//! Every record queued at the moment of the call, oldest first; never blocks.
[[nodiscard]] std::vector<MapGestureEvent> drain_native_events();

enum class UpdateAlertChoice : uint8_t { Download = 0, SkipVersion = 1, Close = 2 };

//! 1000 (the first button) is Download, 1001 (the second) SkipVersion, anything else Close.
[[nodiscard]] UpdateAlertChoice update_alert_choice_for_response(long response);
//! Sends the choice of `response` into the alert's channel; dropped when nobody waits any more.
void update_alert_completion_handler(const Sender<UpdateAlertChoice>& channel, long response);

}  // namespace orvane::desktop
