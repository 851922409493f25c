// Per-frame polling in the headless context: the window polls exactly while work is pending,
// the finished saved-cut load, the feedback result and the cut playback rule.
#include "desktop/app.hpp"
#include "desktop/cuts/cut_persistence.hpp"
#include "desktop/home/events.hpp"
#include "desktop/home/home.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;
using processor::persistence::videos::saved_cuts::SavedCut;

// Opens the real main window on a headless test context and hands the tests its DesktopHome. The
// member order matters: members are destroyed in reverse, so the home handle goes before the app
// context in t, and the folder the config points into goes last.
struct WindowFixture {
    TempDir dir = testing::make_test_dir("orvane-polling-");
    TestAppContext t{Size{1152, 774}};
    DesktopStartupConfig config = testing::startup_config_in(dir.path() / "orvane");
    DesktopPlatform platform;
    Entity<DesktopHome> home;

    WindowFixture() {
        // The lambda keeps this, so the fixture has to stay at its address for as long as platform
        // may open a window.
        platform.open_window = [this](const WindowOptions&, App::RootFn root) -> Result<Window*> {
            return &t.open_window(std::move(root));
        };
        auto main = open_main_window(t.app(), platform, config);
        // The ASSERT macros return from their function, which a constructor does not allow, so a
        // failed open is only recorded and home keeps its empty default.
        EXPECT_TRUE(main) << main.error();
        if (main) home = main->home;
    }
    // The body runs before any member is destroyed, so work that is still pending gets its chance
    // to finish while the app and the folder exist. The result is dropped: a window that does not
    // settle is no failure here.
    ~WindowFixture() { (void)testing::settle_window(t); }
    template <class F>
    auto with(F&& fn) {
        // Passes on what fn returns, so a test can read a value out of the view in one expression.
        return home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { return fn(h, cx); });
    }
};

TEST(Polling, ARunningRefreshAsksForNoFrameAndItsAnswerIsDrawn) {
    WindowFixture f;
    // Only a frame drains the refresh: it is still running here, whatever its worker did.
    EXPECT_TRUE(f.with([&](DesktopHome& h, auto&) {
        // Both halves count: the refresh is still marked as running, and yet the view does not
        // want a frame just to look for its answer.
        return h.refresh_in_progress && !h.wants_next_frame_poll(f.t.window());
    })) << "the first refresh runs, and wakes the window when it has answered";
    ASSERT_TRUE(testing::settle_window(f.t));
    EXPECT_EQ(f.with([](DesktopHome& h, auto&) { return h.library_status; }), "Loaded");
    EXPECT_FALSE(f.with([](DesktopHome& h, auto&) { return h.refresh_in_progress || h.refresh_receiver.has_value(); }));

    // The count is taken after settling, so the two draws below could only raise it if something
    // still asked for a frame.
    const auto idle = f.t.frames_drawn();
    f.t.draw(false);
    f.t.draw(false);
    EXPECT_EQ(f.t.frames_drawn(), idle) << "nothing pending: no frame";
}

TEST(Polling, TheLastSavedCutAskedForIsTheOneApplied) {
    WindowFixture f;
    f.with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        // The active id names the cut asked for last. The first result below belongs to cut-a, as
        // if its load had finished after the user went on to cut-b.
        h.cuts.cut_draft.active_cut_id = "cut-b";
        h.cuts.cut_draft.cuts_status = "Opened cut 'A'.";
        // An empty optional is a load that worked but found no such cut. For the active id it
        // would set an error, so an unset error afterwards shows that the id was compared first.
        h.cuts.pending_saved_cut_load = SavedCutLoadResult{"cut-a", std::optional<SavedCut>()};
        apply_finished_saved_cut_load(h, f.t.window(), cx);
        EXPECT_EQ(h.cuts.cut_draft.cuts_error, std::nullopt) << "A's result is dropped";
        EXPECT_EQ(h.cuts.cut_draft.cuts_status, "Opened cut 'A'.");
        // A dropped result has to leave the slot as well, or it would count as pending work for
        // good.
        EXPECT_FALSE(h.cuts.pending_saved_cut_load);

        // The same empty result under the active id is applied: it sets the error and clears the
        // status, so the two never stand side by side.
        h.cuts.pending_saved_cut_load = SavedCutLoadResult{"cut-b", std::optional<SavedCut>()};
        apply_finished_saved_cut_load(h, f.t.window(), cx);
        EXPECT_EQ(h.cuts.cut_draft.cuts_error, "Cut not found.");
        EXPECT_EQ(h.cuts.cut_draft.cuts_status, std::nullopt);

        // A load that failed brings its own text, which replaces the error left by the step
        // before.
        h.cuts.pending_saved_cut_load = SavedCutLoadResult{"cut-b", fail("Failed loading saved cut: disk I/O error")};
        apply_finished_saved_cut_load(h, f.t.window(), cx);
        EXPECT_EQ(h.cuts.cut_draft.cuts_error, "Failed loading saved cut: disk I/O error");
    });
}

TEST(Polling, ThePollTakesTheFeedbackResultAndStopsPlaybackOffTheCutsPage) {
    WindowFixture f;
    ASSERT_TRUE(testing::settle_window(f.t));
    // The test keeps the sender, so the receiver stays connected but empty until a result is sent
    // further down.
    auto channel = make_channel<Status>();
    f.with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        // Marks the view as changed, so that the next draw(false) has a reason to draw a frame.
        cx.notify();
        h.settings_page.feedback_receiver = std::move(channel.receiver);
        h.settings_page.feedback_sending = true;
        h.inputs.feedback_message.state.text = "The map is great";
        // Index 0 is a clip that is playing; an unset optional is what stands for no playback.
        h.cuts.cut_draft.playing_clip = 0;
        h.cuts.cut_draft.playback_started_at = f.t.app().now();
        h.active_tab = HomeTab::Videos;  // switched away without set_home_tab
    });
    // Two draws come before the state is checked: the first leaves a redraw pending, and the
    // second gives that request its frame.
    f.t.draw(false);
    EXPECT_TRUE(f.t.window().needs_redraw()) << "feedback and playback keep polling";
    f.t.draw(false);
    f.with([](DesktopHome& h, auto&) {
        EXPECT_FALSE(h.cuts.cut_draft.playing_clip);
        EXPECT_FALSE(h.cuts.cut_draft.playback_started_at);
        EXPECT_TRUE(h.settings_page.feedback_receiver) << "kept while nothing came";
        EXPECT_TRUE(h.settings_page.feedback_sending);
    });
    // A default Status is a success, so the poll thanks the user, empties the message box and lets
    // go of the receiver.
    ASSERT_TRUE(channel.sender.send(Status{}));
    f.t.draw(false);
    f.t.draw(false);
    f.with([](DesktopHome& h, auto&) {
        EXPECT_EQ(h.settings_page.feedback_status, "Thank you. Feedback sent.");
        EXPECT_EQ(h.inputs.feedback_message.state.text, "");
        EXPECT_FALSE(h.settings_page.feedback_sending);
        EXPECT_FALSE(h.settings_page.feedback_receiver);
    });
    EXPECT_TRUE(testing::settle_window(f.t)) << "nothing pending any more";
}

// The poll holds its view weakly, so it can come due after the view is gone. It must then neither
// touch the view nor ask for a frame.
TEST(Polling, APollForAClosedViewDoesNothing) {
    TestAppContext t;
    Window& window = t.open_window([](Window&, App&) { return div(); });
    WeakEntity<DesktopHome> weak;
    {
        // This handle is the only strong one, so the end of the block leaves weak with nothing to
        // upgrade to.
        auto home = t.app().new_entity<DesktopHome>([](Context<DesktopHome>&) { return DesktopHome(); });
        weak = home.downgrade();
    }
    const auto drawn = t.frames_drawn();
    poll_results_next_frame(weak, window, t.app());
    t.draw(false);
    EXPECT_EQ(t.frames_drawn(), drawn);
}

TEST(Polling, CutPlaybackWaitsForTheClipsEndWithinAMillisecond) {
    // A fixed time well above zero keeps the subtraction in started positive and the cases
    // independent of the real clock.
    const ui::Clock::time_point now = ui::Clock::time_point(std::chrono::hours(2));
    const auto started = [&](int ms_ago) {
        CutDraftPlayback p;
        p.playing = true;
        p.clip_index = 0;
        p.clip_started_at = now - std::chrono::milliseconds(ms_ago);
        return p;
    };
    // The clip's end is in seconds while the player's time is in milliseconds, so an end of 5.0
    // matches a time of 5000. An unset end means there is no such clip, an unset time that the
    // player gave none.
    struct Case {
        const char* name;
        CutDraftPlayback playback;
        HomeTab tab;
        std::size_t clips;
        std::optional<double> end;
        std::optional<std::uint64_t> time_ms;
        CutPlaybackStep expected;
    };
    // Index 1 of two clips is the last one, so its end pauses the player where the end of clip 0
    // plays the next.
    CutDraftPlayback second = started(1000);
    second.clip_index = 1;
    // Most cases differ from a playing one in a single respect. With a time of 6000 and an end of
    // 5.0 the clip is over, yet 399 ms after its start nothing happens; 400 ms is enough. At time
    // 5000 an end of 5.0005 is 0.0005 s away and counts as reached, while 5.002 is 0.002 s away
    // and does not.
    const std::vector<Case> cases = {
        {"off the Cuts page", started(1000), HomeTab::Videos, 2, 5.0, 0, CutPlaybackStep::Stop},
        {"not playing", CutDraftPlayback{}, HomeTab::Cuts, 2, 5.0, 6000, CutPlaybackStep::Nothing},
        {"started 0.399 s ago", started(399), HomeTab::Cuts, 2, 5.0, 6000, CutPlaybackStep::Nothing},
        {"past the last clip", started(1000), HomeTab::Cuts, 0, std::nullopt, 6000, CutPlaybackStep::Stop},
        {"time unreadable", started(1000), HomeTab::Cuts, 2, 5.0, std::nullopt, CutPlaybackStep::Nothing},
        {"end 0.0005 s after the time", started(400), HomeTab::Cuts, 2, 5.0005, 5000, CutPlaybackStep::PlayNext},
        {"end 0.002 s after the time", started(1000), HomeTab::Cuts, 2, 5.002, 5000, CutPlaybackStep::Nothing},
        {"the last clip ended", second, HomeTab::Cuts, 2, 5.0, 5000, CutPlaybackStep::PauseAndStop},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(next_cut_playback_step(c.playback, c.tab, now, c.clips, c.end, c.time_ms), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace orvane::desktop
