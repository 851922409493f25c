// Runs under xvfb-run: the selected video's timeline strip in the real main window on a fixture
// library, with 40 events over the recording and the preview double at 75 s. Saves
// "video-timeline-strip.png" (the strip with keyboard focus and a focused card),
// "video-timeline-stepper-tooltip.png" (the Lead stepper's tooltip) and
// "video-timeline-add-event-popover.png" (the add-event popover open).
#include "desktop/library_window.hpp"
#include "desktop/metadata/metadata_target.hpp"

#include "core/service.hpp"
#include "desktop/home/home.hpp"
#include "desktop/media_paths.hpp"
#include "desktop/video_timeline/video_timeline.hpp"
#include "desktop/library/videos_tab.hpp"
#include "platform/preview_host.hpp"
#include "support/fake_preview_player.hpp"
#include "support/fixture_library.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;
using core::service::VideoTimelineEvent;

struct TimelineStripWindow : testing_support::LibraryWindow {
    testing::FakePreviewPlayer* player = nullptr;

    TimelineStripWindow() : LibraryWindow("orvane-video-timeline-window-") {
        platform::set_preview_player_factory([this](ui::Window&) {
            auto made = std::make_unique<testing::FakePreviewPlayer>();
            player = made.get();
            return made;
        });
    }
    ~TimelineStripWindow() {
        platform::set_preview_player_factory(nullptr);
        if (main.window != nullptr) platform::detach_native_preview_host(*main.window);
    }
    DesktopHome& view() { return const_cast<DesktopHome&>(home()); }
    //! Draws until the loads and the source check asked for have answered.
    void settle() {
        for (int i = 0; i < 400 && (view().refresh_in_progress || view().selected_video_loading ||
                                    view().source_check.source_check_receiver);
             ++i) {
            glfw->run_once(25ms);
        }
        run_frames(6);
    }
    ui::Point centre_of(std::string_view id) {
        const ui::Element* e = find(id);
        EXPECT_NE(e, nullptr) << id;
        return e != nullptr ? e->layout().bounds.center() : ui::Point{};
    }
};

TEST(VideoTimelineWindow, StripWithAFocusedCardTheStepperTooltipAndTheAddEventPopover) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached({.videos = 60, .media_videos = 3});
    ASSERT_TRUE(library) << library.error();
    const testing::FixtureVideo* clip = nullptr;
    for (const auto& v : library->videos) {
        if (v.has_media && !v.latest_run().events.empty()) clip = &v;
    }
    ASSERT_NE(clip, nullptr) << "a fixture video with a recording and events";

    TimelineStripWindow w;
    ASSERT_TRUE(w.open(*library));
    auto rows = core::service::load_processed_files(library->location());
    ASSERT_TRUE(rows) << rows.error();
    w.change([&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        h.library_rows = std::move(*rows);
        sort_library_rows(h.library_rows.edit(), h.videos.videos_sort_mode);
        h.select_video(clip->video_id, clip->latest_run().run_id, cx);
    });
    w.settle();
    ASSERT_TRUE(w.home().selected_video_details) << "the selection's details loaded";
    ASSERT_NE(w.find("videos-timeline"), nullptr);

    // 40 events over the recording, the run's own kinds in turn, and the preview at 75 s.
    std::vector<VideoTimelineEvent> events;
    const auto& kinds = clip->latest_run().events;
    const std::vector<std::string> labels = {"Power Loop", "Split S", "Dive", "Matty Flip", "Orbit", "Gap"};
    for (int i = 0; i < 40; ++i) {
        VideoTimelineEvent e;
        e.event_key = i < static_cast<int>(kinds.size()) ? kinds[static_cast<std::size_t>(i)].first
                                                         : labels[static_cast<std::size_t>(i) % labels.size()];
        e.event_label = e.event_key;
        e.event_index = i;
        e.event_offset_seconds = clip->duration_seconds * (i + 0.5) / 40.0;
        events.push_back(std::move(e));
    }
    w.change([&](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.timeline_events = events;
        h.settings.timeline_event_dedupe_window_seconds = 0;
        h.settings.timeline_seek_lead_seconds = 1;
        h.timeline_focus = 12;
        h.video_timeline.timeline_scroll_request = TimelineScrollRequest{12, TimelineScrollAlign::Center};
        h.preview_source = PreviewSourceState::ready({clip->input_path, 75, false});
    });
    w.run_frames(10);
    ASSERT_NE(w.player, nullptr) << "the side panel's painter made the preview double";
    // The frames of the cards around the focus come from the recording.
    const auto framed = [&] {
        for (std::size_t k = 9; k < 17; ++k) {
            if (cached_event_thumbnail_path(&*w.home().selected_video_details, events[k]).file() == nullptr) return false;
        }
        return true;
    };
    for (int i = 0; i < 1200 && !framed(); ++i) w.glfw->run_once(25ms);
    EXPECT_TRUE(framed()) << "the visible cards got their frames";
    EXPECT_EQ(w.text_of("videos-timeline-title"), "Timeline (40)");

    // A press in the strip gives it keyboard focus; "right" moves to card 13 and plays it.
    const ui::Point title = w.centre_of("videos-timeline-title");
    w.main.window->dispatch_mouse_down(ui::MouseButton::Left, title, {}, 1);
    w.main.window->dispatch_mouse_up(ui::MouseButton::Left, title, {});
    w.run_frames(4);
    w.main.window->dispatch_key_down(ui::KeyDownEvent{{{}, "right"}, {}});
    w.run_frames(6);
    EXPECT_EQ(w.home().timeline_focus, 13u);
    ASSERT_TRUE(w.home().video_timeline.timeline_scroll_request.index == 13);
    // The played card restarted the preview at its time less the lead; put the double back
    // at 75 s for the header's texts.
    w.player->time = {75.0, true};
    w.run_frames(4);
    ASSERT_NE(w.find(ui::element_id("videos-timeline-row", 13)), nullptr) << "the focused card is in view";
    w.save("video-timeline-strip.png");
    {
        // No event within the window before 75 s: the trigger is tinted, visibly.
        int width = 0, height = 0;
        const auto pixels = w.glfw->capture(*w.main.window, width, height);
        const ui::Bounds b = w.find("videos-timeline-add-event-trigger")->layout().bounds;
        const auto at = [&](float x, float y) {
            return &pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4];
        };
        const std::uint8_t* fill = at(b.x + 4, b.center().y);
        EXPECT_LT(fill[0] + 12, fill[2]) << "blue outweighs red inside the trigger";
    }

    // The Lead "+" tooltip after the hover delay.
    w.main.window->dispatch_mouse_move(w.centre_of(timeline_counter_button_id("Lead", "inc")));
    for (int i = 0; i < 70; ++i) w.glfw->run_once(10ms);
    w.save("video-timeline-stepper-tooltip.png");

    // The trigger opens the add-event target at the preview time and its popover.
    w.click("videos-timeline-add-event-trigger");
    w.main.window->dispatch_mouse_move({4, 760});
    w.run_frames(6);
    EXPECT_TRUE(w.home().open_popovers.is_open(std::string(kAddEventCardPopoverId)));
    const auto target = current_metadata_target(w.home().metadata);
    ASSERT_TRUE(target && target->is_add_event());
    EXPECT_NE(w.find("videos-timeline-add-event-card"), nullptr);
    w.save("video-timeline-add-event-popover.png");
}

}  // namespace
}  // namespace orvane::desktop
