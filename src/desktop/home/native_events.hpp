// The process-wide queue of native gesture records. The platform's gesture monitor
// sends on it from its callback and never touches UI state; the main view takes
// whatever arrived when it polls.
#pragma once

#include "util/channel.hpp"

#include <vector>

namespace orvane::desktop {

//! One magnify gesture: the magnification, the location in the window, and two
//! coordinates derived from the touches (0 where the platform reports none).
struct NativeGestureEvent {
    double magnification = 0;
    double location_x = 0;
    double location_y = 0;
    double touch_x = 0;
    double touch_y = 0;
    friend bool operator==(const NativeGestureEvent&, const NativeGestureEvent&) = default;
};

//! A sender of the queue, which is created on first use by whichever side comes first.
[[nodiscard]] Sender<NativeGestureEvent> native_event_sender();

//! Every record queued at the moment of the call, oldest first; never blocks.
[[nodiscard]] std::vector<NativeGestureEvent> drain_native_events();

}  // namespace orvane::desktop
