// Runs under xvfb-run: the cuts draft strip in the real main window on a fixture library.
// Saves "cuts-draft-strip-videos.png" (expanded over the Video Library table),
// "cuts-draft-strip-collapsed.png" (the one-line form over the table) and
// "cuts-draft-strip-expanded.png" (a card per clip, the second one playing, on the Cuts page).
#include "desktop/layout_checks.hpp"
#include "desktop/cuts/cut_actions.hpp"
#include "desktop/library_window.hpp"

#include "core/service.hpp"
#include "desktop/home/home.hpp"
#include "desktop/media_paths.hpp"
#include "desktop/library/videos_tab.hpp"
#include "support/fixture_library.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace orvane::desktop {
namespace {

using processor::persistence::videos::saved_cuts::SavedCutClip;

// Takes the strip through its states in a real window, in one pass: a five-clip draft over the
// video table, collapsed, expanded on the Cuts page, and dismissed, with screenshots on the way.
// The home's cut_draft is the state behind all of it, and each step starts from what the step
// before left there, so the order of the clicks matters. Changes made through update() are
// followed by six frames, so that lookups and clicks after it meet a tree laid out with the new
// state.
struct StripWindow : testing_support::LibraryWindow {
    StripWindow() : LibraryWindow("orvane-cuts-strip-window-") {}
    template <class F>
    void update(F&& fn) {
        change(std::forward<F>(fn));
        run_frames(6);
    }
};

TEST(CutsDraftStripWindow, ExpandedAndCollapsedOverAPage) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    // The table gets 60 rows, but just three videos are asked for with media, which is why the
    // wait for thumbnails below looks at the first three clips and not at all five.
    options.videos = 60;
    options.media_videos = 3;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();

    StripWindow w;
    ASSERT_TRUE(w.open(*library));
    // A bounded wait of at most 200 rounds; the assert after it tells a finished refresh from one
    // that ran out of rounds.
    for (int i = 0; i < 200 && w.home().refresh_in_progress; ++i) w.run_frames(6);
    ASSERT_FALSE(w.home().refresh_in_progress);

    const char* labels[] = {"Power loop [00:12-00:20]", "Split S [01:05-01:13]", "Matty flip [00:40-00:46]",
                            "Orbit around the tree line [02:01-02:15]", "Current time [00:03-00:09]"};
    std::vector<SavedCutClip> clips;
    for (std::size_t i = 0; i < std::size(labels); ++i) {
        const testing::FixtureVideo& video = library->videos[i];
        SavedCutClip clip;
        clip.clip_id = "cut-clip-" + std::to_string(i);
        clip.source_surface = "video_library";
        clip.source_label = labels[i];
        clip.source_video_id = video.video_id;
        clip.source_path = video.input_path;
        // Clip i starts at 12 + 20i and lasts 8 + i seconds, so the five lengths 8, 9, 10, 11 and
        // 12 add up to the 00:50 of the summary.
        clip.start_offset_seconds = 12.0 + 20.0 * static_cast<double>(i);
        clip.end_offset_seconds = clip.start_offset_seconds + 8.0 + static_cast<double>(i);
        clip.source_run_id = video.latest_run().run_id;
        // The event fields agree with the range: 2 s before the event is the start, and 6 + i s
        // after it is the end, 8 + i s in all.
        clip.event_offset_seconds = clip.start_offset_seconds + 2.0;
        clip.before_seconds = 2;
        clip.after_seconds = 6 + static_cast<std::uint32_t>(i);
        clips.push_back(std::move(clip));
    }

    w.update([&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        h.cuts.cut_draft.name = "Quarry session";
        h.cuts.cut_draft.clips = clips;
        // The clips are put into the draft directly, so their thumbnails have to be requested here
        // as well.
        request_cut_clip_thumbnails(h, cx);
    });
    // The clips of the recordings get their first frames.
    const auto framed = [&] {
        for (std::size_t i = 0; i < 3; ++i) {
            const SavedCutClip& c = clips[i];
            // The run id is part of the thumbnail's key, and it can be read without a check
            // because every clip above was given one.
            if (cached_clip_thumbnail_path(c.source_video_id, *c.source_run_id, c.source_path, c.start_offset_seconds)
                    .file() == nullptr) {
                return false;
            }
        }
        return true;
    };
    // Missing thumbnails fail the test but do not stop it, so the screenshots are still saved.
    EXPECT_TRUE(w.run_until(framed, std::chrono::seconds(30)));
    w.run_frames(4);
    ASSERT_NE(w.find("cuts-strip"), nullptr) << "shown on the table page";
    EXPECT_EQ(w.text_of("cuts-strip-summary"), "5 clips · 00:50");
    const ui::Bounds strip = w.find("cuts-strip")->layout().bounds;
    // The strip is compared with the window's own viewport, as a real display may not grant a
    // fixed size.
    EXPECT_FLOAT_EQ(strip.bottom(), w.main.window->viewport().bottom());
    w.save("cuts-draft-strip-videos.png");

    // Unlike a counting stub, this click runs the real handler, so both the flag and the redrawn
    // form are checked.
    w.click("cuts-strip-collapse");
    EXPECT_TRUE(w.home().cuts.cut_draft.strip_collapsed);
    ASSERT_NE(w.find("cuts-strip-expand"), nullptr);
    EXPECT_EQ(w.text_of("cuts-strip-title"), "Cuts Draft · Quarry session (5 clips · 00:50)");
    w.save("cuts-draft-strip-collapsed.png");

    w.click("cuts-strip-expand");
    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.set_home_tab(HomeTab::Cuts);
        // Playing is set on the draft by hand, index 1 being the second card, so the picture does
        // not depend on a player starting.
        h.cuts.cut_draft.playing_clip = 1;
        h.cuts.cut_draft.playback_started_at = ui::Clock::now();
    });
    ASSERT_NE(w.find(ui::element_id("cuts-draft-strip", 4)), nullptr);
    w.save("cuts-draft-strip-expanded.png");
    // Docked: the Saved Cuts page ends where the strip begins, so the strip covers none of its
    // controls (the cut name input, Add Cut, Edit, Remove), expanded or collapsed.
    const auto docked = [&] {
        // The half pixel allows for rounding in the layout. The check runs for both forms because
        // the page has to give up a different height for each.
        const ui::Bounds page = w.find("cuts-page")->layout().bounds;
        EXPECT_LE(page.bottom(), w.find("cuts-strip")->layout().bounds.y + 0.5f);
        testing_support::expect_no_overlapping_controls(w.main.window->last_tree());
    };
    docked();
    w.click("cuts-strip-collapse");
    docked();
    w.click("cuts-strip-expand");

    // Collapsed once more because the dismiss button clicked next belongs to the one-line form.
    w.click("cuts-strip-collapse");
    w.click("cuts-strip-dismiss-collapsed");
    EXPECT_EQ(w.find("cuts-strip"), nullptr);
    EXPECT_TRUE(w.home().cuts.cut_draft.strip_dismissed);
}

}  // namespace
}  // namespace orvane::desktop
