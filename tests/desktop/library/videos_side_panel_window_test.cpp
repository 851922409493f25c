// Runs under xvfb-run: the selected video's side panel in the real main window on a fixture
// library whose newest videos have real recordings. Saves "videos-side-panel.png" (badges,
// actions and the player's poster), "videos-side-panel-loading.png" (the badge placeholders
// while the details load), "videos-side-panel-menu.png" (the actions menu) and
// "videos-side-panel-source-box.png" (an unreachable file with its details expanded) and
// "videos-side-panel-source-box-short.png" (the same box over a short player, scrolled to its
// buttons).
#include "desktop/library_window.hpp"
#include "desktop/app.hpp"
#include "support/screenshots.hpp"

#include "core/service.hpp"
#include "core/service/video_details.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library/media_generation_store.hpp"
#include "desktop/library/video_badges.hpp"
#include "desktop/library/videos_tab.hpp"
#include "processor/video_tools.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fixture_library.hpp"
#include "support/temp_dir.hpp"
#include "ui/glfw_platform.hpp"
#include "util/file_io.hpp"
#include "widgets/desktop_assets.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::screenshot_dir;

struct SidePanelWindow : testing_support::LibraryWindow {
    SidePanelWindow() : LibraryWindow("orvane-side-panel-window-") {}
    const ui::Element* find(std::string_view id) { return main.window->find(id); }
    template <class F>
    void update(F&& fn) {
        change(std::forward<F>(fn));
        settle();
    }
    void settle() {
        for (int i = 0; i < 6; ++i) glfw->run_once(10ms);
    }
    void click(std::string_view id) {
        const ui::Element* e = find(id);
        ASSERT_NE(e, nullptr) << id;
        const ui::Point p = e->layout().bounds.center();
        main.window->dispatch_mouse_down(ui::MouseButton::Left, p, {}, 1);
        main.window->dispatch_mouse_up(ui::MouseButton::Left, p, {});
        settle();
    }
};

TEST(VideoSidePanelWindow, BadgesPosterPlaceholdersMenuAndTheSourceBox) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    options.videos = 60;
    options.media_videos = 3;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();
    // A video with a real recording, one with a saved location when the library has one.
    const testing::FixtureVideo* chosen = &library->videos.front();
    for (const auto& video : library->videos) {
        if (video.has_media && video.location == testing::FixtureLocationKind::Saved) {
            chosen = &video;
            break;
        }
    }
    const testing::FixtureVideo& clip = *chosen;
    ASSERT_TRUE(clip.has_media);

    SidePanelWindow w;
    ASSERT_TRUE(w.open(*library));
    auto rows = core::service::load_processed_files(library->location());
    ASSERT_TRUE(rows) << rows.error();
    auto details = core::service::fetch_video_details(library->location(), clip.video_id, std::nullopt, 0);
    ASSERT_TRUE(details) << details.error();
    ASSERT_TRUE(*details);
    auto profile = processor::probe_source_video_profile(clip.input_path);
    ASSERT_TRUE(profile) << profile.error();

    // The details are still loading: three placeholders of the badges' widths.
    w.update([&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        h.library_rows = std::move(*rows);
        sort_library_rows(h.library_rows.edit(), h.videos.videos_sort_mode);
        h.select_video(clip.video_id, (**details).run_id, cx);
    });
    // The selection's own load answers first; then the loading state is set by hand.
    for (int i = 0; i < 100 && (w.home().refresh_in_progress || w.home().selected_video_loading); ++i) w.settle();
    w.update([&](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.selected_video_loading = true;
        h.selected_video_details.reset();
    });
    ASSERT_NE(w.find("videos-location-badge-placeholder"), nullptr);
    EXPECT_FLOAT_EQ(w.find("videos-location-badge-placeholder")->layout().bounds.width, 178);
    ASSERT_NE(w.find("videos-details-loading"), nullptr);
    w.save("videos-side-panel-loading.png");

    // Loaded: the badges and the player's poster (the thumbnail; no verified source yet).
    w.update([&](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.selected_video_loading = false;
        h.selected_video_details = **details;
        h.videos.selected_source_profile = *profile;
    });
    ASSERT_NE(w.find("videos-vtx-badge"), nullptr);
    ASSERT_NE(w.find("videos-media-badge"), nullptr);
    ASSERT_NE(w.find("preview-still"), nullptr) << "the thumbnail as poster";
    EXPECT_EQ(w.find("videos-details-loading"), nullptr);
    w.save("videos-side-panel.png");

    w.click("videos-action-more-menu-trigger");
    ASSERT_NE(w.find("videos-action-more-menu"), nullptr);
    w.save("videos-side-panel-menu.png");
    w.click("videos-action-more-menu-trigger");
    EXPECT_EQ(w.find("videos-action-more-menu"), nullptr);

    // A file on a folder that is gone: the box with its details open.
    const std::string gone = "/mnt/flight-share/2026-03-14/DJI_0042.MP4";
    // The selection's own source check answers first, so it cannot clear the notice set here.
    // A finished thumbnail clears the notice too, so the media store must be idle as well.
    const auto busy = [&] {
        const auto& media = w.home().media_store.read(w.app);
        return w.home().source_check.source_check_receiver || w.home().selected_video_loading ||
               w.home().refresh_in_progress || media.active_count > 0 || !media.queue.empty() ||
               !media.completions.empty();
    };
    for (int i = 0; i < 200 && busy(); ++i) w.settle();
    w.update([&](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.source_check.source_unavailable_notice = SourceUnavailableNotice{
            clip.video_id, gone, "Check your network connection, or go offline to keep using cached visuals.",
            "File path: " + gone + "\nSource detail: Video source is unavailable: " + gone};
        h.library_source_error = "Video source unavailable.";
        // A file that cannot be reached is not a verified source.
        h.preview_source = PreviewSourceState{};
        // Shown with a location taken over from a neighbouring run, to see the badge's longest label.
        if (!h.selected_video_details->location) {
            core::service::locations::EffectiveVideoLocation location;
            location.latitude = clip.place.latitude;
            location.longitude = clip.place.longitude;
            location.source = core::service::locations::VideoLocationSource::Continuity;
            h.selected_video_details->location = location;
        }
    });
    w.click("videos-source-error-details");
    ASSERT_NE(w.find("videos-source-error-details-text"), nullptr);

    // Without a source profile the media badge reads its longest label, whole and inside the pill.
    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) { h.videos.selected_source_profile.reset(); });
    const ui::Element* media = w.find("videos-media-badge");
    ASSERT_NE(media, nullptr);
    const ui::Element* label = nullptr;  // the pill's last text: the one after its icon
    const std::function<void(const ui::Element&)> find_label = [&](const ui::Element& e) {
        if (!e.layout().lines.empty()) label = &e;
        for (const auto& c : e.children()) find_label(c);
    };
    find_label(*media);
    ASSERT_NE(label, nullptr);
    EXPECT_NE(w.main.window->last_tree().collect_text().find("Video info unavailable"), std::string::npos);
    ASSERT_EQ(label->layout().lines.size(), 1u);
    EXPECT_FALSE(label->layout().lines[0].ellipsis);
    const ui::Bounds pill = media->layout().bounds;
    EXPECT_GE(pill.width, kMediaBadgeWidth);
    EXPECT_LE(label->layout().bounds.x + label->layout().lines[0].width, pill.right() - 8 + 0.5f);
    EXPECT_GE(media->layout().clip.right(), pill.right() - 0.5f) << "the pill is not cut by its row";
    w.save("videos-side-panel-source-box.png");

    // Over a short player the box is shorter than what it holds: the wheel over it scrolls its
    // buttons into reach, and a click there takes them.
    const auto seen = [&](std::string_view id) {
        const ui::Element* e = w.find(id);
        return e == nullptr ? ui::Bounds{} : e->layout().clip.intersect(e->layout().bounds);
    };
    const float button_height = seen("videos-source-error-go-offline").height;
    ASSERT_GT(button_height, 0) << "whole over the tall player";
    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) { h.videos.preview_split_fraction = 0; });
    ASSERT_NE(w.find("videos-source-error"), nullptr);
    ASSERT_LT(seen("videos-source-error-go-offline").height, button_height) << "the button starts out of sight";
    const ui::Point over = seen("videos-source-error").center();
    for (int i = 0; i < 20 && seen("videos-source-error-go-offline").height < button_height - 0.5f; ++i) {
        w.main.window->dispatch_scroll_wheel(over, {0, 40});
        w.settle();
    }
    ASSERT_GE(seen("videos-source-error-go-offline").height, button_height - 0.5f) << "scrolled whole into view";
    w.save("videos-side-panel-source-box-short.png");

    w.click("videos-source-error-go-offline");
    EXPECT_EQ(w.find("videos-source-error"), nullptr);
    EXPECT_TRUE(w.home().offline_mode);
    for (int i = 0; i < 100 && (w.home().refresh_in_progress || w.home().updates.update_check_in_progress); ++i) {
        w.glfw->run_once(50ms);
    }
}

}  // namespace
}  // namespace orvane::desktop
