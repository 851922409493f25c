/*
 * Checks the event side of the native preview: how trackpad samples turn into map gesture events,
 * and how alert response codes turn into update choices. Gesture samples share one tracking state,
 * so the order of calls decides the pan reported. The handlers push results into a channel, and
 * the tests read the other end with a non-blocking receive to see what was queued and what was
 * dropped.
 */
#include "desktop/preview/native_events.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvane::desktop {
namespace {

TEST(GestureTracking, PanFollowsTheFingersMeanPosition) {
    GestureTracking tracking;
    const GesturePoint at{120, 80};
    // First sample with fingers down: nothing to compare with yet.
    auto first = track_gesture_sample(tracking, 0.05, at, std::vector<GesturePoint>{{0.40, 0.50}, {0.60, 0.50}});
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (MapGestureEvent{0.05, 120, 80, 0, 0}));
    // Both fingers 0.01 of the width to the right.
    auto right = track_gesture_sample(tracking, 0.05, at, std::vector<GesturePoint>{{0.41, 0.50}, {0.61, 0.50}});
    ASSERT_TRUE(right);
    // The mean x goes from 0.50 to 0.51, and 0.01 of the surface times a scale of 900 gives 9.
    EXPECT_NEAR(right->pan_dx, 9.0, 1e-9);
    EXPECT_NEAR(right->pan_dy, 0.0, 1e-9);
    // Up the surface (larger y) pans with a negative dy.
    auto up = track_gesture_sample(tracking, 0.05, at, std::vector<GesturePoint>{{0.41, 0.52}, {0.61, 0.52}});
    ASSERT_TRUE(up);
    EXPECT_NEAR(up->pan_dy, -18.0, 1e-9);
    // A sample without a touch set keeps the tracking; an empty set resets it.
    auto wheel = track_gesture_sample(tracking, 0.1, at, std::nullopt);
    ASSERT_TRUE(wheel);
    EXPECT_EQ(wheel->pan_dx, 0);
    EXPECT_TRUE(tracking.has_previous);
    ASSERT_TRUE(track_gesture_sample(tracking, 0.1, at, std::vector<GesturePoint>{}));
    EXPECT_FALSE(tracking.has_previous);
    // Had the old mean of (0.51, 0.52) survived the reset, this finger would report a pan of about
    // 351 in x.
    auto after_reset = track_gesture_sample(tracking, 0.05, at, std::vector<GesturePoint>{{0.9, 0.9}});
    ASSERT_TRUE(after_reset);
    EXPECT_EQ(after_reset->pan_dx, 0);
}

TEST(GestureTracking, NegligibleMagnificationPassesThroughAndQueuesNothing) {
    auto [sender, receiver] = make_channel<MapGestureEvent>();
    on_magnify_gesture(sender, 0.0, {1, 2}, std::nullopt);
    on_magnify_gesture(sender, std::ldexp(1.0, -53), {1, 2}, std::nullopt);
    // NaN compares false with any threshold, so a plain "too small" test would let it through.
    on_magnify_gesture(sender, std::nan(""), {1, 2}, std::nullopt);
    EXPECT_FALSE(receiver.try_recv());
    on_magnify_gesture(sender, -0.25, {3, 4}, std::nullopt);  // Ctrl + wheel: no touch set, no pan
    auto event = receiver.try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, (MapGestureEvent{-0.25, 3, 4, 0, 0}));
    EXPECT_FALSE(receiver.try_recv());
}

TEST(UpdateAlertCompletion, ResponseCodesBecomeChoices) {
    // 1002 and the unrelated -1000 both end as Close, so an unlisted code neither downloads nor
    // skips a version.
    const std::pair<long, UpdateAlertChoice> cases[] = {{1000, UpdateAlertChoice::Download},
                                                        {1001, UpdateAlertChoice::SkipVersion},
                                                        {1002, UpdateAlertChoice::Close},
                                                        {-1000, UpdateAlertChoice::Close}};
    auto [sender, receiver] = make_channel<UpdateAlertChoice>();
    for (const auto& [response, choice] : cases) {
        SCOPED_TRACE(response);
        update_alert_completion_handler(sender, response);
        EXPECT_EQ(receiver.try_recv(), choice);
    }
}

TEST(UpdateAlertCompletion, ChoiceIsDroppedWhenNobodyWaits) {
    auto channel = make_channel<UpdateAlertChoice>();
    // The sender is copied out first, since the receiver is then moved into a scope that ends
    // before the handler runs.
    Sender<UpdateAlertChoice> sender = channel.sender;
    { Receiver<UpdateAlertChoice> gone = std::move(channel.receiver); }
    update_alert_completion_handler(sender, 1000);  // must not throw or block
    EXPECT_FALSE(sender.receiver_alive());
}

}  // namespace
}  // namespace orvane::desktop
