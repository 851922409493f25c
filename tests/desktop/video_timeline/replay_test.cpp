// Replaying events in the preview: the selected video's timeline and the Maneuvers list, the
// seek times handed to the source check (read back from its worker's reply), the message
// slots, and the Maneuvers replay's advance on the test clock with a fake player's position.
#include "core/achievements.hpp"
#include "desktop/video_timeline/video_timeline.hpp"
#include "core/service/video_details.hpp"
#include "desktop/home/home.hpp"
#include "desktop/video_timeline/timeline_row.hpp"
#include "platform/preview_host.hpp"
#include "support/fake_preview_player.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;
using core::achievements::AchievementEventRow;
using core::service::VideoTimelineEvent;
using ui::Context;

// Starts replays directly on a DesktopHome and checks which second the preview is asked to begin
// at, what is focused and which message slots change. A start hands its path and time to a source
// check that runs on a worker, and checked_start_second() takes the reply and clears the check so
// the next start can run. The Maneuvers tests add a fake player whose position they set and a test
// clock they move by hand. An advance depends on both: the clock decides whether the guard after a
// focus is over, the player's position whether the event has played out.
VideoTimelineEvent replay_event_at(std::optional<double> offset, std::string key) {
    VideoTimelineEvent e;
    // The key is copied here because the next line moves from it.
    e.event_key = key;
    e.event_label = std::move(key);
    e.event_offset_seconds = offset;
    return e;
}

// Trick, video and key are the same for each row, so tests tell rows apart by offset, run id and
// path. The run id in particular shows which row was focused last.
AchievementEventRow maneuver_at(std::optional<double> offset, std::string run_id,
                                std::optional<std::string> path = std::nullopt) {
    AchievementEventRow row;
    row.trick_id = "power_loop";
    row.video_id = "vid-maneuver";
    row.run_id = std::move(run_id);
    row.input_path = std::move(path);
    row.event_key = "power_loop";
    row.event_offset_seconds = offset;
    return row;
}

// Holds a home with a loaded video and five timeline events, plus an almost empty window. Nothing
// is drawn from the state; the window is there because the replay functions take one and the
// preview host is attached to it.
class Replay : public ::testing::Test {
protected:
    void SetUp() override {
        window = &t.open_window([](ui::Window&, ui::App&) { return ui::div(); });
        home = t.app().new_entity<DesktopHome>([](Context<DesktopHome>&) {
            DesktopHome h;
            // With a lead of 3 s, the event at 10 s starts at 7, and the one at 2.5 s would start
            // before zero.
            h.settings.timeline_seek_lead_seconds = 3;
            h.selected_video_id = "vid-timeline";
            h.selected_run_id = "run-1";
            h.selected_video_details = core::service::VideoDetails{};
            h.selected_video_details->input_path = "/media/flights/replay.mp4";
            // The tests address these by position: 0 lies inside the lead, 1 is an ordinary event,
            // 2 is the key frame at the same time as 1, 3 has no time and 4 has a NaN time.
            h.timeline_events = {replay_event_at(2.5, "flip"), replay_event_at(10, "roll"),
                                 replay_event_at(10, std::string(kKeyFrameEventKey)),
                                 replay_event_at(std::nullopt, "dive"),
                                 replay_event_at(std::numeric_limits<double>::quiet_NaN(), "split_s")};
            return h;
        });
    }
    // The host, and with it an installed fake player, is detached from the window before the
    // fixture's members go away.
    void TearDown() override { platform::detach_native_preview_host(*window); }

    template <class F>
    auto with(F&& fn) {
        return home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { return fn(h, cx); });
    }
    const DesktopHome& view() { return home.read(t.app()); }
    //! The start second the source check was asked for, from its worker's one reply; the check
    //! is then forgotten so that the next start for the same file runs again.
    std::optional<std::uint64_t> checked_start_second() {
        return with([](DesktopHome& h, auto&) -> std::optional<std::uint64_t> {
            // No receiver means that no check was started, which gives the same empty result as a
            // reply that never came.
            if (!h.source_check.source_check_receiver) return std::nullopt;
            // This waits on the real clock, not the test clock, because the reply comes from a
            // worker that runs in real time.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            std::optional<SourceCheckResult> reply;
            while (!(reply = h.source_check.source_check_receiver->try_recv()) &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            h.source_check.source_check_receiver.reset();
            h.source_check.source_check_pending_path.reset();
            if (!reply) return std::nullopt;
            // Checked for each reply that is read, so each start tested through this helper must
            // also ask for playback.
            EXPECT_TRUE(reply->autoplay);
            return reply->preview_seconds;
        });
    }
    // The host takes ownership of the player. The returned reference stays valid because moving
    // the unique_ptr does not move the object, but it dangles once the host drops the player.
    testing::FakePreviewPlayer& install_player() {
        platform::PreviewHost& host = platform::ensure_native_preview_host(*window);
        auto player = std::make_unique<testing::FakePreviewPlayer>();
        testing::FakePreviewPlayer& ref = *player;
        host.player = std::move(player);
        return ref;
    }

    ui::TestAppContext t{ui::Size{400, 300}};
    ui::Window* window = nullptr;
    ui::Entity<DesktopHome> home;
};

TEST_F(Replay, TimelineRowsSeekALeadBeforeTheirEventTheKeyFrameToItselfAndNoTimeToTheStart) {
    struct Case {
        std::size_t position;
        std::uint64_t start_second;
    };
    // 2.5 - 3 is clamped to 0 and 10 - 3 gives 7. The key frame gets no lead and starts at 10,
    // while a missing or NaN time falls back to the start of the video.
    const Case cases[] = {{0, 0}, {1, 7}, {2, 10}, {3, 0}, {4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_TRUE(with([&](DesktopHome& h, Context<DesktopHome>& cx) {
            // Planted again before each start, so the check below proves that this very start
            // cleared it.
            h.library_preview_error = "old notice";
            return start_event_replay(h, c.position, TimelineScrollAlign::Center, *window, cx);
        }));
        EXPECT_EQ(view().timeline_focus, c.position);
        EXPECT_EQ(view().video_timeline.timeline_scroll_request,
                  (TimelineScrollRequest{c.position, TimelineScrollAlign::Center}));
        EXPECT_EQ(view().library_preview_error, std::nullopt);
        EXPECT_EQ(view().source_check.source_check_pending_path, "/media/flights/replay.mp4");
        // Reading the second also forgets the check. Without that the next case, which uses the
        // same file, would not start a check of its own.
        EXPECT_EQ(checked_start_second(), c.start_second);
    }
}

TEST_F(Replay, APositionOutsideTheListOrBeforeTheDetailsLoadPlaysNothing) {
    with([](DesktopHome& h, Context<DesktopHome>&) {
        // A focus and a scroll request are set beforehand so that a refused start can be seen to
        // leave both alone.
        h.timeline_focus = 1;
        h.video_timeline.timeline_scroll_request = {1, TimelineScrollAlign::Start};
    });
    EXPECT_FALSE(with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        // The list has positions 0 to 4, so 5 is the first one outside it.
        return start_event_replay(h, 5, TimelineScrollAlign::Center, *window, cx);
    }));
    EXPECT_EQ(view().timeline_focus, 1u) << "nothing changes";
    EXPECT_EQ(view().video_timeline.timeline_scroll_request, (TimelineScrollRequest{1, TimelineScrollAlign::Start}));
    EXPECT_FALSE(view().source_check.source_check_receiver);

    with([](DesktopHome& h, Context<DesktopHome>&) {
        // Without details there is no path to play yet. The call reports false but keeps the
        // focus, so a later call can still play it.
        h.selected_video_details.reset();
        EXPECT_FALSE(play_focused_timeline_event(h));
        EXPECT_EQ(h.timeline_focus, 1u) << "the focus waits for the details";
        // Only position 0 remains, so focus 1 points past the end. It is dropped although the
        // details are still absent, so the range check does not depend on them.
        h.timeline_events.resize(1);
        EXPECT_FALSE(play_focused_timeline_event(h));
        EXPECT_EQ(h.timeline_focus, std::nullopt) << "a focus past the list is dropped";
    });
    EXPECT_FALSE(view().source_check.source_check_receiver);
}

TEST_F(Replay, OfflineOrWithoutAPathTheSlotsSayWhyAndNoCheckStarts) {
    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        h.offline_mode = true;
        h.library_source_error = "Video source unavailable.";
        h.library_preview_error = "notice";
        // The start counts as done even though offline mode keeps the check from running: it
        // returns true and empties both library messages.
        EXPECT_TRUE(start_event_replay(h, 1, TimelineScrollAlign::None, *window, cx));
        EXPECT_EQ(h.library_source_error, std::nullopt);
        EXPECT_EQ(h.library_preview_error, std::nullopt);

        // Called directly with a path, the source check reports offline mode in the cuts error and
        // leaves no receiver behind.
        start_preview_source_check(h, "/media/flights/clip.mp4", 4.5);
        EXPECT_EQ(h.cuts.cut_draft.cuts_error, "Offline mode is active; source video access is paused.");
        EXPECT_FALSE(h.source_check.source_check_receiver);

        h.offline_mode = false;
        // Online again but with no path, the reason goes to library_source_error instead, and the
        // old preview notice is still cleared.
        h.selected_video_details->input_path.reset();
        h.library_preview_error = "notice";
        EXPECT_TRUE(start_event_replay(h, 0, TimelineScrollAlign::None, *window, cx));
        EXPECT_EQ(h.library_source_error, "No file path for this video.");
        EXPECT_EQ(h.library_preview_error, std::nullopt);
        EXPECT_FALSE(h.source_check.source_check_receiver);

        // A ready source for another file is planted, so that the reset to the default state below
        // can be told from one that was empty all along.
        h.preview_source = PreviewSourceState::ready({"/media/flights/replay.mp4", 3, true});
        start_preview_source_check(h, "/media/flights/clip.mp4", 4.9);
        EXPECT_EQ(h.cuts.cut_draft.cuts_error, std::nullopt);
        EXPECT_EQ(h.preview_source, PreviewSourceState{}) << "nothing stale shows while the check runs";
    });
    // The fraction is cut off, not rounded: 4.9 becomes 4.
    EXPECT_EQ(checked_start_second(), 4u);
}

TEST_F(Replay, FocusingAManeuverSelectsItsRunWithoutReselectingAndSeeksBeforeIt) {
    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        h.settings.achievement_replay_before_seconds = 2;
        // With a lead of 2 s, 1.5 s is clamped to 0, and 42.25 s gives 40.25, which reaches the
        // check as 40.
        h.maneuvers.maneuver_events = {maneuver_at(1.5, "run-7", "/media/flights/a.mp4"),
                                       maneuver_at(42.25, "", "/media/flights/b.mp4")};
        h.maneuvers.maneuver_visible_indices = {0, 1};
        // Two rows are visible, so index 2 is refused and nothing has been selected by the time
        // the next call runs.
        EXPECT_FALSE(focus_maneuver_event(h, 2, 0, *window, cx));
        EXPECT_TRUE(focus_maneuver_event(h, 1, 0, *window, cx));
        EXPECT_EQ(h.maneuvers.selected_visible_index, 1u);
        EXPECT_EQ(h.maneuvers.replay_visible_index, 1u);
        EXPECT_EQ(h.maneuvers.replay_scroll_target, 1u);
        EXPECT_EQ(h.maneuvers.replay_scroll_mode, 5) << "0 asks to leave the list where it is";
        // The start is stamped from the app's clock, the one advance_clock moves. The guard in the
        // advance tests is measured from this stamp.
        EXPECT_EQ(h.maneuvers.replay_started_at, cx.app().now());
        EXPECT_EQ(h.selected_video_id, "vid-maneuver");
        EXPECT_EQ(h.selected_run_id, std::nullopt) << "an empty run id leaves the run absent";
        EXPECT_TRUE(h.selected_video_details) << "no reselection: the shown details stay";
    });
    EXPECT_EQ(checked_start_second(), 40u);
    with([&](DesktopHome& h, Context<DesktopHome>& cx) { EXPECT_TRUE(focus_maneuver_event(h, 0, 3, *window, cx)); });
    EXPECT_EQ(view().selected_run_id, "run-7");
    EXPECT_EQ(checked_start_second(), 0u);
}

// Puts the replay on the first of two maneuvers, at 10 s and 20 s, with the Maneuvers list open on
// its trick. With 2 s of replay after each event, the rows are played out at 12 s and 22 s. The
// focus in SetUp starts the guard, so a test has to move the clock before an advance can happen.
class ManeuverAdvance : public Replay {
protected:
    void SetUp() override {
        Replay::SetUp();
        player = &install_player();
        with([&](DesktopHome& h, Context<DesktopHome>& cx) {
            h.active_tab = HomeTab::Achievements;
            h.settings.achievement_replay_after_seconds = 2;
            h.maneuvers.expanded_trick_id = "power_loop";
            h.maneuvers.selected_row = 0;
            h.maneuvers.maneuver_events = {maneuver_at(10, "run-1"), maneuver_at(20, "run-2")};
            h.maneuvers.maneuver_visible_indices = {0, 1};
            // ASSERT_TRUE returns from the lambda only, not from SetUp.
            ASSERT_TRUE(focus_maneuver_event(h, 0, 0, *window, cx));
        });
    }
    //! One advance step with the player at `ms`; the position the replay is at afterwards.
    std::optional<std::size_t> advance_at(std::uint64_t ms) {
        player->time = {static_cast<double>(ms) / 1000.0, true};
        with([&](DesktopHome& h, Context<DesktopHome>& cx) { advance_maneuver_replay(h, *window, cx); });
        return view().maneuvers.replay_visible_index;
    }

    testing::FakePreviewPlayer* player = nullptr;
};

TEST_F(ManeuverAdvance, MovesOnOnceTheEventPlayedOutButNeverWithinTheGuardAndStopsAfterTheLastRow) {
    // 30 s is far past the 12 s end of the first event, so only the time since the focus can hold
    // the replay here.
    EXPECT_EQ(advance_at(30'000), 0u) << "within 0.4 s of the focus nothing moves";
    t.advance_clock(399ms);
    EXPECT_EQ(advance_at(30'000), 0u);
    // This completes 400 ms, and the guard no longer applies at exactly that point.
    t.advance_clock(1ms);
    // The comparison allows 1 ms of tolerance: 11.998 + 0.001 stays below 12, while 11.999 + 0.001
    // reaches it and moves on.
    EXPECT_EQ(advance_at(11'998), 0u) << "11.998 + 0.001 is still before 12";
    EXPECT_EQ(advance_at(11'999), 1u);
    EXPECT_EQ(view().maneuvers.selected_visible_index, 1u);
    // An advance leaves scroll mode 3, whereas the focus in SetUp leaves 5. The next test uses
    // this difference to see that no advance happened.
    EXPECT_EQ(view().maneuvers.replay_scroll_mode, 3);
    EXPECT_EQ(view().selected_run_id, "run-2");

    // Moving to the second row stamped a new start, so its guard has to pass as well before 20 + 2
    // = 22 s can count.
    t.advance_clock(400ms);
    EXPECT_EQ(advance_at(21'998), 1u);
    EXPECT_EQ(advance_at(22'000), std::nullopt) << "after the last row the replay ends";
    // Only the replay position is cleared at the end; the last row stays selected.
    EXPECT_EQ(view().maneuvers.selected_visible_index, 1u);
    EXPECT_EQ(std::count(player->calls.begin(), player->calls.end(), "pause"), 0) << "the preview keeps playing";
}

TEST_F(ManeuverAdvance, EachGuardHoldsTheReplayWhereItIs) {
    // The guard is put behind the replay first, so that a hold can only come from the change each
    // case makes.
    t.advance_clock(1s);
    struct Case {
        std::string name;
        std::function<void(DesktopHome&)> change;
    };
    // Each entry breaks one condition and leaves the others intact. "replay elsewhere" selects row
    // 1 while the replay is still at row 0, and the future start makes the time since the focus
    // negative.
    const Case cases[] = {
        {"another page", [](DesktopHome& h) { h.active_tab = HomeTab::Videos; }},
        {"keep playing", [](DesktopHome& h) { h.settings.achievement_replay_keep_playing = true; }},
        {"no maneuver open", [](DesktopHome& h) { h.maneuvers.expanded_trick_id.reset(); }},
        {"timeline loading", [](DesktopHome& h) { h.maneuvers.maneuver_timeline_loading = true; }},
        {"timeline error", [](DesktopHome& h) { h.maneuvers.maneuver_timeline_error = "Failed querying"; }},
        {"nothing selected", [](DesktopHome& h) { h.maneuvers.selected_visible_index.reset(); }},
        {"replay elsewhere", [](DesktopHome& h) { h.maneuvers.selected_visible_index = 1; }},
        {"no maneuver row", [](DesktopHome& h) { h.maneuvers.selected_row.reset(); }},
        {"a start in the future", [](DesktopHome& h) { *h.maneuvers.replay_started_at += std::chrono::hours(1); }},
        {"an entry past the events",
         [](DesktopHome& h) {
             // Only two events exist, so entry 7 leads to no event and must not be used as an
             // index.
             h.maneuvers.maneuver_visible_indices = {7, 1};
         }},
        {"no event time", [](DesktopHome& h) { h.maneuvers.maneuver_events[0].event_offset_seconds.reset(); }},
        {"an infinite event time",
         [](DesktopHome& h) {
             h.maneuvers.maneuver_events[0].event_offset_seconds = std::numeric_limits<double>::infinity();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        with([&](DesktopHome& h, auto&) { c.change(h); });
        const auto before = view().maneuvers.replay_visible_index;
        // 60 s lies past the end of both events, so without the broken condition the replay would
        // have moved.
        EXPECT_EQ(advance_at(60'000), before);
        EXPECT_EQ(view().maneuvers.replay_scroll_mode, 5);
        // Undo: refocus the first row on a clean state.
        with([&](DesktopHome& h, Context<DesktopHome>& cx) {
            // The selection and the start stamp are not restored by hand, because the focus call
            // below sets both again. It also brings the scroll mode back to 5 for the next case.
            h.active_tab = HomeTab::Achievements;
            h.settings.achievement_replay_keep_playing = false;
            h.maneuvers.expanded_trick_id = "power_loop";
            h.maneuvers.maneuver_timeline_loading = false;
            h.maneuvers.maneuver_timeline_error.reset();
            h.maneuvers.selected_row = 0;
            h.maneuvers.maneuver_events = {maneuver_at(10, "run-1"), maneuver_at(20, "run-2")};
            h.maneuvers.maneuver_visible_indices = {0, 1};
            ASSERT_TRUE(focus_maneuver_event(h, 0, 0, *window, cx));
        });
        // The refocus began a new guard, which has to pass before the next case.
        t.advance_clock(1s);
    }
    // Without a player the time cannot be read: this frame waits.
    platform::detach_native_preview_host(*window);
    with([&](DesktopHome& h, Context<DesktopHome>& cx) { advance_maneuver_replay(h, *window, cx); });
    // The clock is again a full second past the guard, so it is the absent player that keeps row 0
    // in place.
    EXPECT_EQ(view().maneuvers.replay_visible_index, 0u);
}

}  // namespace
}  // namespace orvane::desktop
