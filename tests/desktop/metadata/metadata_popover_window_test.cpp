// Runs under xvfb-run: the metadata popovers in the real main window on a fixture library.
// Saves "metadata-vtx-editor.png" (the VTX editor opened from the Details dialog),
// "timeline-card-action-menu.png" (a timeline card's action menu) and
// "timeline-add-event-card.png" (the add-event card with a new type typed).
#include "desktop/library_window.hpp"
#include "desktop/metadata/metadata_target.hpp"

#include "core/service.hpp"
#include "core/service/video_details.hpp"
#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/video_timeline/video_timeline.hpp"
#include "desktop/library/videos_tab.hpp"
#include "desktop/ui_kit.hpp"
#include "support/fixture_library.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace orvane::desktop {
namespace {

std::string hashed(std::string_view name, std::string_view key) { return ui::element_id(name, hash_element_id(key)); }

struct PopoverWindow : testing_support::LibraryWindow {
    PopoverWindow() : LibraryWindow("orvane-metadata-popover-window-") {}
    void settle(int frames = 8) { run_frames(frames); }
    //! The primary button goes down and up on the element's centre.
    void press(std::string_view id) {
        const ui::Element* e = find(id);
        ASSERT_NE(e, nullptr) << id;
        const ui::Point p = e->layout().bounds.center();
        main.window->dispatch_mouse_move(p);
        main.window->dispatch_mouse_down(ui::MouseButton::Left, p, {}, 1);
        main.window->dispatch_mouse_up(ui::MouseButton::Left, p, {});
        settle();
    }
};

TEST(MetadataPopoverWindow, TheVtxEditorTheCardMenuAndTheAddEventCard) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    options.videos = 60;
    options.media_videos = 0;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();
    const testing::FixtureVideo* chosen = nullptr;
    for (const auto& video : library->videos) {
        if (video.latest_run().events.size() >= 4) {
            chosen = &video;
            break;
        }
    }
    ASSERT_NE(chosen, nullptr);

    PopoverWindow w;
    ASSERT_TRUE(w.open(*library));
    auto rows = core::service::load_processed_files(library->location());
    ASSERT_TRUE(rows) << rows.error();
    w.change([&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        h.library_rows = std::move(*rows);
        sort_library_rows(h.library_rows.edit(), h.videos.videos_sort_mode);
        h.select_video(chosen->video_id, chosen->latest_run().run_id, cx);
    });
    for (int i = 0; i < 300 && (w.home().refresh_in_progress || w.home().selected_video_loading ||
                                !w.home().selected_video_details || !w.home().filter_options);
         ++i) {
        w.settle(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(w.home().selected_video_details);
    ASSERT_TRUE(w.home().filter_options);

    // The VTX editor from the Details dialog's VTX row.
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) { h.details_modal_open = true; });
    w.settle();
    const std::string vtx = "videos-details-vtx-popover";
    w.press(hashed("video-metadata-trigger", vtx));
    ASSERT_NE(w.find(hashed("video-metadata-editor", vtx)), nullptr);
    EXPECT_EQ(w.home().metadata.metadata_edit_target, MetadataTarget{MetadataTarget::VtxType{}});
    EXPECT_FALSE(w.text_of(ui::element_id("video-metadata-option", 0)).empty());
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.inputs.metadata_value.state = widgets::TextInputState(h.inputs.metadata_value.state.focus, "d");
    });
    w.settle();
    w.save("metadata-vtx-editor.png");

    // A timeline card's action menu on the Video Library page.
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.details_modal_open = false;
        h.open_popovers.close_all();
        h.metadata.open_metadata_popover_key.reset();
        h.metadata.metadata_edit_target.reset();
    });
    w.settle();
    const auto shown = shown_timeline_events(w.home().timeline_events,
                                             w.home().settings.timeline_event_dedupe_window_seconds);
    ASSERT_GE(shown.size(), 2u);
    std::size_t ix = 1;
    while (ix < shown.size() && shown[ix].event_key == kKeyFrameEventKey) ++ix;
    ASSERT_LT(ix, shown.size());
    const std::string card = "videos-timeline-event-popover-" + event_key_from_label(shown[ix].event_key) + "-" +
                             std::to_string(ix);
    ASSERT_NE(w.find(hashed("video-metadata-trigger-plain", card)), nullptr) << card;
    const std::optional<std::size_t> focus_before = w.home().timeline_focus;
    w.press(hashed("video-metadata-trigger-plain", card));
    ASSERT_NE(w.find(hashed("video-metadata-menu-edit", card)), nullptr);
    EXPECT_NE(w.find(hashed("video-metadata-menu-remove", card)), nullptr);
    EXPECT_EQ(w.home().timeline_focus, focus_before) << "opening the menu leaves the card unfocused";
    w.save("timeline-card-action-menu.png");

    // "Edit" turns the open panel into the event type editor.
    w.press(hashed("video-metadata-menu-edit", card));
    ASSERT_NE(w.find(hashed("video-metadata-editor", card)), nullptr);
    w.save("timeline-card-event-editor.png");

    // The add-event card with a new type typed.
    ui::Window& window = *w.main.window;
    w.change([&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        h.open_popovers.close_all();
        set_metadata_target(h, MetadataTarget{MetadataTarget::AddEvent{83'000}}, window, cx);
        h.open_popovers.open(kAddEventCardPopoverId);
        h.metadata.add_event_type_text = "gap hop";
        h.inputs.add_event_type.state = widgets::TextInputState(h.inputs.add_event_type.state.focus, "gap hop");
    });
    w.settle();
    ASSERT_NE(w.find("videos-timeline-add-event-card"), nullptr);
    EXPECT_NE(w.text_of("videos-timeline-add-event-card").find("New event type will be added: gap hop"),
              std::string::npos);
    w.save("timeline-add-event-card.png");

    // The card itself still takes its click beside the menu.
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) { h.open_popovers.close_all(); });
    w.settle();
    w.press(ui::element_id("videos-timeline-row", ix));
    EXPECT_EQ(w.home().timeline_focus, ix);
}

}  // namespace
}  // namespace orvane::desktop
