/*
 * Lets long waits end early by polling an optional stop callback between short sleeps.
 */
#include "processor/provider_callbacks.hpp"

#include <algorithm>

namespace orvane::processor {
namespace {

//! How long a wait goes without looking at the stop check.
constexpr std::chrono::milliseconds kWaitSlice{200};

}  // namespace

// Calling an empty std::function throws, so presence is tested first.
bool stop_requested(const StopCheck& stop_check) { return stop_check && stop_check(); }

bool wait_unless_stopped(Clock& clock, std::chrono::milliseconds duration, const StopCheck& stop_check) {
    if (!stop_check) {
        clock.sleep_for(duration);
        return true;
    }
    auto remaining = duration;
    while (remaining.count() > 0) {
        if (stop_check()) return false;
        // A 450 ms wait sleeps 200, 200 and 50; a stop during the last slice still returns true.
        const auto slice = std::min(remaining, kWaitSlice);
        clock.sleep_for(slice);
        remaining -= slice;
    }
    return true;
}

}  // namespace orvane::processor
