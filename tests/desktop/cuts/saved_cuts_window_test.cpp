// Runs under xvfb-run: the Saved Cuts page in the real main window. Saves
// "saved-cuts-page-2-playing.png" (60 cuts, page 2, a five-clip cut open with its third clip
// playing), "saved-cuts-exporting.png" (the same while an export runs) and
// "saved-cuts-empty.png" (a library without cuts).
#include "desktop/library_window.hpp"

#include "desktop/home/home.hpp"
#include "desktop/cuts/cuts_render.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"
#include "support/fixture_library.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
namespace saved_cuts = processor::persistence::videos::saved_cuts;

// Both tests drive the real window through the base class and add only a waiting helper here.
struct CutsWindow : testing_support::LibraryWindow {
    CutsWindow() : LibraryWindow("orvane-saved-cuts-window-") {}
    template <class F>
    bool wait_for(F&& done) {
        // The result of run_until is dropped on purpose of the last line: six more frames are run
        // and the condition is asked again, so the caller learns whether it still holds once the
        // window has drawn. A condition that never holds turns the call into a plain wait.
        run_until(done, std::chrono::seconds(30));
        run_frames(6);
        return done();
    }
};

// Takes the span in seconds of the source video and places the event 3 s after its start. A span
// of 12 to 20 gives an event at 15 with 3 s before and 5 s after, which adds up to the same span.
// The cast drops fractions of a second, and a span shorter than 3 s would give a negative time
// after the event, so pass whole spans of 3 s or more.
saved_cuts::SavedCutClipInput clip_of(const testing::FixtureVideo& video, std::string label, double start, double end) {
    saved_cuts::SavedCutClipInput clip;
    clip.source_surface = "video_library";
    clip.source_label = std::move(label);
    clip.source_video_id = video.video_id;
    clip.source_run_id = video.latest_run().run_id;
    clip.source_path = video.input_path;
    clip.event_offset_seconds = start + 3;
    clip.before_seconds = 3;
    clip.after_seconds = static_cast<std::int64_t>(end - start - 3);
    clip.start_offset_seconds = start;
    clip.end_offset_seconds = end;
    return clip;
}

TEST(SavedCutsWindow, SixtyCutsWithAFiveClipCutOpenOnPageTwo) {
    // GTEST_SKIP returns from the test body, so no window is opened without a display.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    options.videos = 60;
    options.media_videos = 3;
    auto shared = testing::fixture_library_cached(options);
    ASSERT_TRUE(shared) << shared.error();

    // A copy of the shared library's database, with its artifacts linked, takes the new cuts.
    CutsWindow w;
    // The copy keeps the video list with its source paths; only data_dir changes. It must change
    // before database_path() and artifact_root() are asked for, since both follow it.
    testing::FixtureLibrary library = *shared;
    library.data_dir = w.dir.path() / "library" / "orvane";
    fs::create_directories(library.database_path().parent_path());
    // Committed changes can still sit in the write-ahead log beside the database, so copying the
    // main file alone could lose cuts. The log may be absent, hence the check.
    for (const char* suffix : {"", "-wal"}) {
        const fs::path from = shared->database_path().string() + suffix;
        if (fs::exists(from)) fs::copy_file(from, library.database_path().string() + suffix);
    }
    // This is a link and not a copy: whatever is written below it lands in the shared library.
    fs::create_directory_symlink(shared->artifact_root(), library.artifact_root());

    const std::string db = library.database_path().string();
    // The library brings some cuts of its own, and the test tops them up to 60. With 4 of them,
    // the loop below writes k = 5 to 59, which is 55 cuts, and the quarry cut makes 60.
    const std::size_t existing = shared->saved_cuts.size();
    ASSERT_LT(existing, 60u);
    {
        // Written first, so it lists after the later ones: on page 2.
        saved_cuts::SavedCutInput quarry;
        quarry.cut_id = "cut-0000-quarry";
        quarry.name = "Quarry session";
        const char* labels[] = {"Power loop [00:12-00:20]", "Split S [00:22-00:31]", "Matty flip [00:30-00:40]",
                                "Orbit around the tree line [00:41-00:52]", "Current time [00:03-00:15]"};
        const double starts[] = {12, 22, 30, 41, 3};
        // The clips last 8 to 12 s, which gives the spans named in the labels, and they take
        // videos 0, 1, 2, 0, 1 in turn. The third clip, used further down, runs from 30 to 40 s in
        // video 2.
        for (std::size_t i = 0; i < 5; ++i) {
            quarry.clips.push_back(
                clip_of(library.videos[i % 3], labels[i], starts[i], starts[i] + 8 + static_cast<double>(i)));
        }
        ASSERT_TRUE(saved_cuts::upsert_saved_cut(db, std::nullopt, std::move(quarry)));
    }
    for (std::size_t k = existing + 1; k < 60; ++k) {
        saved_cuts::SavedCutInput cut;
        cut.cut_id = "cut-" + std::to_string(1000 + k);
        cut.name = "Evening session " + std::to_string(k);
        // Gives one to three clips, each from another video: k = 59 has 59 % 3 = 2 and so three
        // clips, at 10, 15 and 20 s.
        for (std::size_t c = 0; c <= k % 3; ++c) {
            cut.clips.push_back(clip_of(library.videos[c], "Power loop [00:10-00:18]", 10.0 + 5 * c, 18.0 + 5 * c));
        }
        ASSERT_TRUE(saved_cuts::upsert_saved_cut(db, std::nullopt, std::move(cut)));
    }

    ASSERT_TRUE(w.open(library));
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Cuts); });
    // The list and the first opened cut are waited for separately, as the tab change alone
    // promises neither.
    ASSERT_TRUE(w.wait_for([&] { return w.home().cuts.cut_draft.saved_cuts.size() == 60; }));
    ASSERT_TRUE(w.wait_for([&] { return !w.home().cuts.cut_draft.clips.empty(); })) << "the first cut opens by itself";
    EXPECT_NE(w.text_of("cuts-list-header").find("Cuts (60)"), std::string::npos);

    w.click("cuts-page-next");
    // The page is counted from 0 in the state and from 1 in the text, so 1 reads "Page 2/2".
    EXPECT_EQ(w.home().cuts.cut_draft.saved_cuts_page, 1u);
    EXPECT_NE(w.text_of("cuts-list-card").find("Page 2/2"), std::string::npos);
    const auto& listed = w.home().cuts.cut_draft.saved_cuts;
    // Starting at the list's size marks "not found": a missing cut leaves 60 here and fails the
    // upper check below.
    std::size_t quarry = listed.size();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (listed[i].cut_id == "cut-0000-quarry") quarry = i;
    }
    ASSERT_GE(quarry, 50u) << "on page 2";
    ASSERT_LT(quarry, 60u);
    // A page holds 50 rows and row ids count through the whole list, so page 2 has rows 50 to 59
    // and row 49 is gone.
    EXPECT_EQ(w.find(ui::element_id("cuts-row", 49)), nullptr);
    ASSERT_NE(w.find(ui::element_id("cuts-row", 59)), nullptr);
    EXPECT_NE(w.text_of(ui::element_id("cuts-row", quarry)).find("5 clips"), std::string::npos);

    w.click(ui::element_id("cuts-row", quarry));
    ASSERT_TRUE(w.wait_for([&] { return w.home().cuts.cut_draft.saved_cut_id == "cut-0000-quarry"; }));
    ASSERT_EQ(w.home().cuts.cut_draft.clips.size(), 5u);
    EXPECT_EQ(w.home().cuts.cut_draft.saved_cuts_page, 1u) << "the open cut keeps its page";

    // Cards are named after the clip's own id and not its position, so the id is read from the
    // open cut at each call.
    const auto card = [&](std::size_t i) {
        return cut_clip_card_id("cuts-timeline", w.home().cuts.cut_draft.clips[i].clip_id);
    };
    for (std::size_t i = 0; i < 5; ++i) ASSERT_NE(w.find(card(i)), nullptr) << i;
    w.click(card(2));
    EXPECT_EQ(w.home().cuts.cut_draft.current_clip, 2u);
    EXPECT_EQ(w.home().cuts.cut_draft.playing_clip, 2u);
    EXPECT_FALSE(w.home().cuts.cut_draft.cuts_error) << w.home().cuts.cut_draft.cuts_error.value_or("");
    // Let the preview load the clip and show a frame.
    w.wait_for([&] { return false; });
    // The clip's video was not the selected one: its details have landed meanwhile, and the
    // preview still plays the clicked clip from its start.
    const saved_cuts::SavedCutClip clicked = w.home().cuts.cut_draft.clips[2];
    ASSERT_TRUE(w.home().selected_video_details);
    EXPECT_EQ(w.home().selected_video_details->video_id, clicked.source_video_id);
    EXPECT_EQ(w.home().cuts.cut_draft.playing_clip, 2u);
    ASSERT_TRUE(w.home().preview_source.ready());
    EXPECT_EQ(w.home().preview_source.ready()->path, clicked.source_path);
    // The third entry of the starts table above.
    EXPECT_EQ(w.home().preview_source.ready()->start_seconds, 30u);
    w.save("saved-cuts-page-2-playing.png");

    // Only the flag is set, no export is started: the test is about what the page draws meanwhile.
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) { h.cuts.cut_draft.export_running = true; });
    w.run_frames(6);
    EXPECT_EQ(w.text_of("cuts-export"), "Exporting...");
    w.save("saved-cuts-exporting.png");
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) { h.cuts.cut_draft.export_running = false; });
}

TEST(SavedCutsWindow, ALibraryWithoutCuts) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    CutsWindow w;
    // Only the folders are made, no database file is put in them, so the window has to open on a
    // library that has none yet.
    testing::FixtureLibrary library;
    library.data_dir = w.dir.path() / "empty" / "orvane";
    fs::create_directories(library.database_path().parent_path());
    fs::create_directories(library.artifact_root());
    ASSERT_TRUE(w.open(library));
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Cuts); });
    // An empty list looks the same before and after loading, so there is no condition to wait for
    // and a fixed number of frames is run.
    w.run_frames(20);
    EXPECT_NE(w.text_of("cuts-table-list").find("No saved cuts yet."), std::string::npos);
    // An empty list still counts as one page.
    EXPECT_NE(w.text_of("cuts-list-card").find("Page 1/1"), std::string::npos);
    EXPECT_NE(w.text_of("cuts-timeline-pane").find("Add snippets from Video Library or Maneuvers"), std::string::npos);
    w.save("saved-cuts-empty.png");
}

}  // namespace
}  // namespace orvane::desktop
