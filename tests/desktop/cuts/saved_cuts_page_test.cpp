// The Saved Cuts page on a bare main view over a temporary SQLite file, and the export with a
// real ffmpeg on clips made at test time. Pure rules are checked as tables.
#include "desktop/home/background_jobs.hpp"
#include "desktop/cuts/cut_persistence.hpp"
#include "desktop/cuts/cut_actions.hpp"
#include "desktop/cuts/cut_export.hpp"
#include "desktop/cuts/cuts_page.hpp"
#include "desktop/home/home.hpp"
#include "desktop/cuts/cuts_render.hpp"
#include "desktop/app.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace orvane::desktop {
namespace {

namespace saved_cuts = processor::persistence::videos::saved_cuts;
using ui::App;
using ui::BackgroundJobs;
using ui::Context;
using ui::MouseButton;
using ui::Point;
using ui::TestAppContext;
using ui::Window;
using ui::WindowOptions;

// Tests the page from its pure rules up to a full export. The fixture puts a DesktopHome on a
// temporary database with background jobs that wait until a test runs them, so a test decides when
// a load or a write lands. Nearly all state under test sits in the home's cut_draft: handlers
// change it, jobs answer into it, and drawing shows it. Export results come from a worker over a
// channel and take effect when drain_export_results reads them. The export tests need ffmpeg, and
// one of them ffprobe, on the path.
TEST(CutExportRules, ResolutionAndFrameRateTexts) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> height;
    };
    // One leading plus and outer spaces are accepted. 4294967295 is the largest 32-bit value; one
    // more has to be refused, as it would wrap to 0.
    for (const Case& c : std::vector<Case>{{"+720", 720u}, {" 480 ", 480u}, {"720.0", std::nullopt}, {"0", std::nullopt},
                                           {"-1", std::nullopt}, {"4294967296", std::nullopt}, {"4294967295", 4294967295u},
                                           {"0x10", std::nullopt}, {"7 20", std::nullopt}, {"", std::nullopt},
                                           {"++5", std::nullopt}}) {
        const auto got = parse_export_resolution(c.text);
        // Checked with an assert because the lines below read the value or the error, and each
        // exists in just one of the two outcomes.
        ASSERT_EQ(got.has_value(), c.height.has_value()) << c.text;
        if (got) EXPECT_EQ(*got, *c.height) << c.text;
        else EXPECT_EQ(got.error(), "Export resolution must be a positive number.");
    }
    struct FpsCase {
        const char* text;
        std::optional<double> fps;
    };
    // The C library's number parser takes "inf", "NaN" and "0x10", so these need a refusal of
    // their own. 1e400 is beyond the range of a double.
    for (const FpsCase& c : std::vector<FpsCase>{{"29.97", 29.97}, {"+10", 10.0}, {"0", std::nullopt}, {"-5", std::nullopt},
                                                 {"inf", std::nullopt}, {"NaN", std::nullopt}, {"0x10", std::nullopt},
                                                 {"1e400", std::nullopt}, {"", std::nullopt}}) {
        const auto got = parse_export_fps(c.text);
        ASSERT_EQ(got.has_value(), c.fps.has_value()) << c.text;
        if (got) EXPECT_DOUBLE_EQ(*got, *c.fps) << c.text;
        else EXPECT_EQ(got.error(), "Export FPS must be a positive number.");
    }
}

TEST(CutExportRules, FileStems) {
    struct Case {
        const char* stem;
        const char* kept;
    };
    // White space turns into an underscore, the three-byte ideographic space included, while other
    // characters outside the kept set vanish: "#1" becomes "1" and the two bytes of the accented
    // letter leave "caf". Underscores at the ends are cut off, and a stem with nothing left falls
    // back to "cut".
    for (const Case& c : std::vector<Case>{{"My Cut #1 (final)", "My_Cut_1_final"},
                                           {"!!!", "cut"},
                                           {"  __a b__  ", "a_b"},
                                           {"trip\xE3\x80\x80one", "trip_one"},
                                           {"caf\xC3\xA9-run", "caf-run"},
                                           {"", "cut"}}) {
        EXPECT_EQ(sanitize_cut_export_stem(c.stem), c.kept) << c.stem;
    }
    EXPECT_EQ(build_cut_export_path("/tmp/out", "My Cut #1 (final)", 1700000000),
              std::filesystem::path("/tmp/out/My_Cut_1_final-1700000000.mp4"));
    // A time before the epoch is held at 0, so no second dash gets into the name.
    EXPECT_EQ(build_cut_export_path("/tmp/out", "x", -5).filename(), "x-0.mp4");
}

TEST(CutClipCard, RecordingTimeFromNamesAndFolders) {
    struct Case {
        const char* path;
        const char* date;
        const char* time;  // the event offset 65 s reads "01:05"
    };
    // The file name is tried first, with or without separators, then a year-month folder, which
    // stands for the first day of that month. A name with an impossible part gives nothing at all:
    // hour 25 also discards its valid date, and February 30 its valid time. With no time of day in
    // the name, the event offset is shown instead, so 65 s reads 01:05.
    for (const Case& c : std::vector<Case>{
             {"/v/DJI_20240315143005_0001.MP4", "2024-03-15", "14:30:05"},
             {"/v/2024_03_15_14_30_05.mp4", "2024-03-15", "14:30:05"},
             {"/v/VID_20240315_143005.mp4", "2024-03-15", "14:30:05"},
             {"/v/clip20240315.ts", "2024-03-15", "01:05"},
             {"/v/2024-03/0001.mp4", "2024-03-01", "01:05"},
             {"/v/2024-13/0001.mp4", "\u2014", "01:05"},
             {"/v/2024-03/DJI_20241315143005.MP4", "2024-03-01", "01:05"},
             {"/v/VID_20240230_120000.mp4", "\u2014", "01:05"},
             {"/v/DJI_20240315253005.MP4", "\u2014", "01:05"},
             {"/v/plain.mp4", "\u2014", "01:05"},
         }) {
        saved_cuts::SavedCutClip clip;
        clip.source_path = c.path;
        clip.event_offset_seconds = 65;
        clip.before_seconds = 3;
        clip.after_seconds = 4;
        const auto texts = cut_clip_card_texts(clip);
        EXPECT_EQ(texts.date, c.date) << c.path;
        EXPECT_EQ(texts.time, c.time) << c.path;
        EXPECT_EQ(texts.sides, "3s \u00b7 4s");
    }
    EXPECT_EQ(cut_clip_title(std::string("Power Loop [00:02-00:05]")), "Power Loop");
    // A label that is only its bracketed range leaves an empty title, which is treated like no
    // label.
    EXPECT_EQ(cut_clip_title(std::string(" [00:02]")), "Snippet");
    EXPECT_EQ(cut_clip_title(std::nullopt), "Snippet");
    // The same clip can be shown in two strips, so the strip's name has to count in the hash.
    EXPECT_NE(cut_clip_card_hash("cuts-timeline", "a"), cut_clip_card_hash("cuts-draft-strip", "a"));
    // Both pairs join to "abc"; a hash over the plain joined text could not tell them apart.
    EXPECT_NE(cut_clip_card_hash("ab", "c"), cut_clip_card_hash("a", "bc"));
}

TEST(CutsTimeline, DropMarkersVisibleSlotsAndReveal) {
    // Clip 1 dragged over slot 3, slot 2 (right after it) and the end of five clips.
    const auto flags = [](std::size_t target, std::size_t i) { return cuts_timeline_card_flags(i, 5, 0, 1, target); };
    // A target is a gap between cards: target 3 is the gap in front of card 3, so that card draws
    // the marker.
    EXPECT_TRUE(flags(3, 3).drop_before);
    for (std::size_t i = 0; i < 5; ++i) {
        // Gap 2 lies right behind the dragged clip 1. Dropping there moves nothing, so no card
        // shows a marker.
        EXPECT_FALSE(flags(2, i).drop_before || flags(2, i).drop_after) << i;
        EXPECT_TRUE(flags(3, i).ghost == (i == 1));
    }
    // The gap after the last clip has no card to draw in front of, so card 4 carries it on its far
    // side.
    EXPECT_TRUE(flags(5, 4).drop_after);
    EXPECT_FALSE(flags(5, 3).drop_after);

    const auto visible = cuts_timeline_visible_slots(5, 0, 400.0f);
    ASSERT_TRUE(visible);
    EXPECT_EQ(visible->first, 0u);
    // The range is half open: slots 0, 1 and 2 are in view, and slot 4 is not.
    EXPECT_EQ(visible->end, 3u);
    EXPECT_TRUE(cuts_timeline_reveal_needed(CutRevealKind::StepForward, 4, visible));
    // Scrolled 264 to the left, slot 4 is within view and the same step asks for no scrolling.
    EXPECT_FALSE(cuts_timeline_reveal_needed(CutRevealKind::StepForward, 4, cuts_timeline_visible_slots(5, -264, 400.0f)));
    // An unknown visible range counts as not in view, so the reveal is asked for.
    EXPECT_TRUE(cuts_timeline_reveal_needed(CutRevealKind::Advance, 0, std::nullopt));
    EXPECT_FALSE(cuts_timeline_reveal_needed(CutRevealKind::None, 4, visible));
}

TEST(SavedCutsPage, LayoutSizes) {
    // The share is taken of the available height: 0.48 * 420 = 201.6 for the upper part, and the
    // remaining 218.4 for the lower. The preview is 24 less than the upper part, 177.6.
    const auto l = saved_cuts_page_layout(1152, 774, 0.48f);
    EXPECT_FLOAT_EQ(l.available, 420);
    EXPECT_FLOAT_EQ(l.preview_budget, 406.125f);
    EXPECT_FLOAT_EQ(l.upper_limit, 292);
    EXPECT_NEAR(l.upper, 201.6, 0.01);
    EXPECT_NEAR(l.preview, 177.6, 0.01);
    EXPECT_NEAR(l.lower, 218.4, 0.01);
    // A narrow page gets a smaller upper part, 180 against 201.6, although it asks for the larger
    // share of 0.7 at the same page height: the width limits it too.
    const auto narrow = saved_cuts_page_layout(500, 774, 0.7f);
    EXPECT_FLOAT_EQ(narrow.upper, 180);
    EXPECT_FLOAT_EQ(narrow.preview, 96);
    EXPECT_EQ(clip_side_tooltip(true, 1), "Adjust the selected snippet to start 1 second before its event");
    // Zero takes the plural, so the singular is for exactly one second.
    EXPECT_EQ(clip_side_tooltip(false, 0), "Adjust the selected snippet to end 0 seconds after its event");
}

class SavedCutsPageTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the database file outlives the app and the home that
    // use it.
    TempDir dir = testing::make_test_dir("orvane-saved-cuts-page-");
    // Manual jobs stay queued until run_job is called, which lets a test look at the state between
    // a request and its answer.
    TestAppContext t{{1152, 774}, BackgroundJobs::Manual};
    ui::Entity<DesktopHome> home;

    void SetUp() override {
        home = t.app().new_entity<DesktopHome>([&](Context<DesktopHome>& cx) {
            DesktopHome h;
            // The path and the offline flag are set before the stores are created, so the stores
            // never see a home without them.
            h.database.url = db_path();
            h.offline_mode = true;
            h.active_tab = HomeTab::Cuts;
            h.create_and_observe_stores(cx);
            return h;
        });
        t.open_window(home);
        // Runs what opening the window queued, including jobs queued by those jobs, so each test
        // starts with an empty queue.
        while (t.run_job(0)) {
        }
    }
    [[nodiscard]] std::string db_path() const { return (dir.path() / "library.db").string(); }
    template <class F>
    auto with(F&& f) {
        // Passes the callback's result through, which is how the tests read values out of the
        // entity.
        return home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { return f(h, cx); });
    }
    // Fills the list in memory only; the database has no such cuts, so a load of one of them
    // cannot succeed. Ids count from 0 and names from 1.
    void list(std::size_t n) {
        with([&](DesktopHome& h, Context<DesktopHome>&) {
            h.cuts.cut_draft.saved_cuts.clear();
            for (std::size_t i = 0; i < n; ++i) {
                saved_cuts::SavedCut cut;
                cut.cut_id = "cut-" + std::to_string(i);
                cut.name = "Cut " + std::to_string(i + 1);
                h.cuts.cut_draft.saved_cuts.push_back(cut);
            }
            // Goes back to page 0, because a shorter list could leave the earlier page number past
            // its end.
            h.cuts.cut_draft.saved_cuts_page = 0;
        });
    }
    std::size_t page() {
        return with([](DesktopHome& h, Context<DesktopHome>&) { return h.cuts.cut_draft.saved_cuts_page; });
    }
};

TEST_F(SavedCutsPageTest, PagingStaysInsideTheList) {
    struct Case {
        std::size_t cuts;
        std::size_t last;
    };
    // A page holds 50 cuts: 50 fit on one page, 51 need a second and 101 a third. An empty list
    // still counts as one page, so the last page number never goes below zero.
    for (const Case& c : std::vector<Case>{{0, 0}, {50, 0}, {51, 1}, {101, 2}}) {
        list(c.cuts);
        EXPECT_EQ(saved_cuts_page_count(c.cuts), c.last + 1);
        // The page number is unsigned, so a step back from 0 without a guard would wrap to a huge
        // page.
        with([](DesktopHome& h, Context<DesktopHome>& cx) { show_previous_saved_cuts_page(h, cx); });
        EXPECT_EQ(page(), 0u);
        // Four steps are more than the longest list has pages, so the last steps have to stop at
        // its end.
        for (int i = 0; i < 4; ++i) with([](DesktopHome& h, Context<DesktopHome>& cx) { show_next_saved_cuts_page(h, cx); });
        EXPECT_EQ(page(), c.last) << c.cuts;
        with([](DesktopHome& h, Context<DesktopHome>& cx) { show_first_saved_cuts_page(h, cx); });
        EXPECT_EQ(page(), 0u);
        with([](DesktopHome& h, Context<DesktopHome>& cx) { show_last_saved_cuts_page(h, cx); });
        EXPECT_EQ(page(), c.last);
    }
}

TEST_F(SavedCutsPageTest, ArrowKeysStopAtBothEnds) {
    list(3);
    // Gives back whether the key was used and which cut is active afterwards, with an empty string
    // for none.
    auto key = [&](const char* k) {
        return with([&](DesktopHome& h, Context<DesktopHome>& cx) {
            const bool used = on_saved_cuts_key_down(h, t.window(), k, cx);
            return std::pair{used, h.cuts.cut_draft.active_cut_id.value_or("")};
        });
    };
    // With no active cut, the first press down picks the first cut instead of skipping to the
    // second.
    EXPECT_EQ(key("down"), std::pair(true, std::string("cut-0")));
    EXPECT_EQ(key("up"), std::pair(true, std::string("cut-0")));
    key("down");
    EXPECT_EQ(key("down"), std::pair(true, std::string("cut-2")));
    // At the end of the list the key still counts as used, though the active cut stays the same.
    EXPECT_EQ(key("down"), std::pair(true, std::string("cut-2")));
    EXPECT_FALSE(key("left").first);  // no clips
    EXPECT_FALSE(key("a").first);
}

TEST_F(SavedCutsPageTest, TimelineBoundsAskARedrawOnlyWhenTheyChange) {
    // Several rounds of jobs and draws let the page come to rest, so a frame counted later is not
    // a leftover of opening it.
    for (int i = 0; i < 4; ++i) {
        while (t.run_job(0)) {
        }
        t.draw(false);
    }
    const auto stored = with([](DesktopHome& h, Context<DesktopHome>&) { return h.cuts.cut_draft.timeline_bounds; });
    ASSERT_TRUE(stored);  // the strip was measured by its paint
    const auto frames = t.frames_drawn();
    t.draw(false);
    EXPECT_EQ(t.frames_drawn(), frames);  // a still page draws nothing
    // Storing the bounds it already has must not ask for a redraw. The paint itself reports these
    // bounds, so a redraw on every report would make the page draw without end.
    with([&](DesktopHome& h, Context<DesktopHome>& cx) { store_cuts_timeline_bounds(h, *stored, cx); });
    t.draw(false);
    EXPECT_EQ(t.frames_drawn(), frames);
    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        // One pixel more in width is a real change and has to bring a new frame.
        store_cuts_timeline_bounds(h, ui::Bounds{stored->x, stored->y, stored->width + 1, stored->height}, cx);
    });
    t.draw(false);
    EXPECT_GT(t.frames_drawn(), frames);
}

TEST_F(SavedCutsPageTest, ARowClickOpensItsCutOverADraftHoldingAnother) {
    // Two stored cuts whose clips name different videos, so the clip in the draft tells which cut
    // was opened.
    for (const char* id : {"cut-a", "cut-b"}) {
        saved_cuts::SavedCutInput cut;
        cut.cut_id = id;
        cut.name = std::string("Trip ") + id;
        saved_cuts::SavedCutClipInput clip;
        clip.source_surface = "video_library";
        clip.source_video_id = std::string("vid-") + id;
        clip.source_path = "/missing/clip.mp4";
        clip.end_offset_seconds = 5;
        cut.clips.push_back(clip);
        ASSERT_TRUE(saved_cuts::upsert_saved_cut(db_path(), std::nullopt, std::move(cut)));
    }
    // The reload is answered by a job, so the list is filled only after the queue has been run.
    with([](DesktopHome& h, Context<DesktopHome>& cx) { h.reload_saved_cuts(cx); });
    while (t.run_job(0)) {
    }
    ASSERT_EQ(with([](DesktopHome& h, Context<DesktopHome>&) { return h.cuts.cut_draft.saved_cuts.size(); }), 2u);
    // Plays the frames of the page by hand: the click names the cut, the sync queues its load, the
    // job reads it, and the apply step puts it into the draft. Later rounds must leave the opened
    // cut in place.
    const auto open = [&](const char* id) {
        with([&](DesktopHome& h, Context<DesktopHome>& cx) { on_saved_cut_row_click(h, id, cx); });
        for (int frame = 0; frame < 3; ++frame) {
            with([](DesktopHome& h, Context<DesktopHome>& cx) { sync_active_saved_cut(h, cx); });
            while (t.run_job(0)) {
            }
            with([&](DesktopHome& h, Context<DesktopHome>& cx) { apply_finished_saved_cut_load(h, t.window(), cx); });
        }
        return with([](DesktopHome& h, Context<DesktopHome>&) { return h.cuts.cut_draft.saved_cut_id.value_or(""); });
    };
    EXPECT_EQ(open("cut-a"), "cut-a");
    // The real case: the draft already holds cut-a, and the row that was clicked must win over it.
    EXPECT_EQ(open("cut-b"), "cut-b");
    with([](DesktopHome& h, Context<DesktopHome>&) {
        EXPECT_EQ(h.cuts.cut_draft.active_cut_id, "cut-b");
        ASSERT_EQ(h.cuts.cut_draft.clips.size(), 1u);
        EXPECT_EQ(h.cuts.cut_draft.clips[0].source_video_id, "vid-cut-b");
    });
}

// The status line speaks of the last action: an opened cut, then its removal, then Add Cut.
TEST_F(SavedCutsPageTest, EachActionReplacesTheStatusLine) {
    saved_cuts::SavedCutInput cut;
    cut.cut_id = "cut-a";
    cut.name = "Ridge run";
    saved_cuts::SavedCutClipInput clip;
    clip.source_surface = "video_library";
    clip.source_video_id = "vid-a";
    clip.source_path = "/missing/clip.mp4";
    clip.end_offset_seconds = 5;
    cut.clips.push_back(clip);
    ASSERT_TRUE(saved_cuts::upsert_saved_cut(db_path(), std::nullopt, std::move(cut)));
    with([](DesktopHome& h, Context<DesktopHome>& cx) { h.reload_saved_cuts(cx); });
    while (t.run_job(0)) {
    }
    const auto status = [&] {
        return with([](DesktopHome& h, Context<DesktopHome>&) { return h.cuts.cut_draft.cuts_status.value_or(""); });
    };
    // Written by hand as the leftover of an earlier action, so the removal has something to
    // replace.
    with([](DesktopHome& h, Context<DesktopHome>&) { h.cuts.cut_draft.cuts_status = "Opened cut 'Ridge run'."; });
    // Removing also works through the queue; the status is read after the job has run.
    with([](DesktopHome& h, Context<DesktopHome>& cx) { remove_saved_cut(h, "cut-a", cx); });
    while (t.run_job(0)) {
    }
    EXPECT_EQ(status(), "Removed cut 'Ridge run'.");
    with([](DesktopHome& h, Context<DesktopHome>& cx) { start_new_cut(h, cx); });
    // The name of a new cut is made by the handler, so it is read back for the expected text and
    // not assumed.
    const std::string name = with([](DesktopHome& h, Context<DesktopHome>&) { return h.cuts.cut_draft.name; });
    EXPECT_EQ(status(), "New cut '" + name + "' started.");
}

TEST_F(SavedCutsPageTest, ACardClickRightAfterADragNeitherSelectsNorPlays) {
    with([](DesktopHome& h, Context<DesktopHome>& cx) {
        for (int i = 0; i < 3; ++i) {
            saved_cuts::SavedCutClip clip;
            clip.clip_id = "clip-" + std::to_string(i);
            clip.source_path = "/missing/clip.mp4";
            h.cuts.cut_draft.clips.push_back(clip);
        }
        h.cuts.cut_draft.current_clip = 0;
        h.cuts.cut_draft.drag_source = 0;  // a drag released outside the strip
        // Ends the drag. Letting go of the mouse also arrives as a click on whatever card lies
        // below, so clicks right after the end of a drag are ignored.
        commit_cut_clip_move(h, cx);
        click_cut_clip_card(h, 2, cx);
        EXPECT_EQ(h.cuts.cut_draft.current_clip, 0u);
        // The clip's file is missing, so an error here would show that the click had tried to play
        // it.
        EXPECT_FALSE(h.cuts.cut_draft.cuts_error);
    });
    // 249 ms after the drag the click is still ignored, and with 2 ms more, at 251 ms, it counts:
    // the limit lies between them.
    t.advance_clock(std::chrono::milliseconds(249));
    with([](DesktopHome& h, Context<DesktopHome>& cx) {
        click_cut_clip_card(h, 2, cx);
        EXPECT_EQ(h.cuts.cut_draft.current_clip, 0u);
    });
    t.advance_clock(std::chrono::milliseconds(2));
    with([](DesktopHome& h, Context<DesktopHome>& cx) {
        click_cut_clip_card(h, 2, cx);
        EXPECT_EQ(h.cuts.cut_draft.current_clip, 2u);
        EXPECT_TRUE(h.cuts.cut_draft.cuts_error) << "it tried to play the missing file";
    });
}

// The page's preview shows the current clip's recording from that clip's start, or says why
// it shows nothing: never what the shared preview still holds for another clip or page.
TEST_F(SavedCutsPageTest, ThePreviewShowsOnlyTheCurrentClipOrNothing) {
    // Whether the file exists is what matters here, so one byte is enough and nothing has to
    // decode it.
    const std::string here = (dir.path() / "here.mp4").string();
    std::ofstream(here) << "x";
    const std::string gone = (dir.path() / "gone.mp4").string();
    // Draws before reading, since the text comes from the last drawn tree.
    const auto message = [&] {
        t.draw();
        return t.text_of("preview-message");
    };
    // No clip yet: a source another page played is not this page's picture.
    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        h.preview_source = PreviewSourceState::ready(PreviewSource{here, 12, false});
        cx.notify();
    });
    EXPECT_EQ(message(), "Play a clip to preview it here.");

    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        cx.notify();
        for (const std::string& path : {here, gone}) {
            saved_cuts::SavedCutClip clip;
            // The ids follow the number of clips so far: clip-0 is the file that exists and clip-1
            // the missing one.
            clip.clip_id = "clip-" + std::to_string(h.cuts.cut_draft.clips.size());
            clip.source_path = path;
            // The clip starts at 12.5 and the matching source at 12, so the two are compared by
            // whole seconds.
            clip.start_offset_seconds = 12.5;
            clip.end_offset_seconds = 16;
            h.cuts.cut_draft.clips.push_back(clip);
        }
        h.cuts.cut_draft.current_clip = 0;
        h.preview_source = PreviewSourceState::ready(PreviewSource{here, 12, false});
    });
    t.draw();
    EXPECT_EQ(t.find("preview-message"), nullptr) << "the current clip plays";

    // The same recording from another start is another clip's picture.
    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        // The path still matches the current clip; the start of 40 alone makes it another picture.
        h.preview_source = PreviewSourceState::ready(PreviewSource{here, 40, false});
        cx.notify();
    });
    EXPECT_EQ(message(), "Play a clip to preview it here.");

    // The missing clip clicked: it cannot play, and the earlier clip's video does not stay.
    // Online from here: the files are looked up (and the shown source checked again).
    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        h.offline_mode = false;
        h.preview_source = PreviewSourceState::ready(PreviewSource{here, 12, false});
        // The missing clip is selected and gives an error, while the source set just above belongs
        // to the clip before it.
        click_cut_clip_card(h, 1, cx);
        EXPECT_EQ(h.cuts.cut_draft.current_clip, 1u);
        EXPECT_TRUE(h.cuts.cut_draft.cuts_error);
    });
    // The cards drawn asked for both files; once that lookup has answered the panel says why.
    ASSERT_TRUE(testing::settle_window_free([&] {
        // Drawing belongs inside the wait: the drawn cards are what ask for the file lookup, and
        // its answer comes later.
        t.draw();
        return with([&](DesktopHome& h, Context<DesktopHome>&) { return h.source_check.unavailable_sources.missing(gone); });
    }));
    EXPECT_EQ(message(), "Video source unavailable. The drive that holds it is not connected, or the file was moved.");

    // Another cut opened over the draft: its first clip is not the one that played.
    std::ofstream(dir.path() / "other.mp4") << "x";
    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        saved_cuts::SavedCut other;
        other.cut_id = "cut-other";
        other.name = "Other";
        saved_cuts::SavedCutClip clip;
        clip.clip_id = "clip-other";
        clip.source_path = (dir.path() / "other.mp4").string();
        clip.end_offset_seconds = 5;
        other.clips.push_back(clip);
        // Index 0 is valid in the old draft and in the new one, so an unchanged index must not
        // make the earlier video pass for the new first clip.
        h.cuts.cut_draft.current_clip = 0;
        open_saved_cut_in_draft(h, other, t.window(), cx);
    });
    EXPECT_EQ(message(), "Play a clip to preview it here.");
}

TEST_F(SavedCutsPageTest, ARunningExportLocksTheFolderInputButNotTheName) {
    with([](DesktopHome& h, Context<DesktopHome>&) { h.cuts.cut_draft.export_running = true; });
    t.draw();
    // Typing goes to the focused input. Both texts are checked afterwards, so "/tmp" must neither
    // enter the locked folder nor end up in the file name.
    t.click("cuts-export-folder-input");
    t.type_text("/tmp");
    t.click("cuts-export-file-input");
    t.type_text("trip");
    with([](DesktopHome& h, Context<DesktopHome>&) {
        EXPECT_EQ(h.inputs.export_folder.state.text, "");
        EXPECT_EQ(h.inputs.output_file_name.state.text, "trip");
    });
    // The same clicks and keys work once the flag is cleared, which shows that the lock and not
    // the typing kept the folder empty.
    with([](DesktopHome& h, Context<DesktopHome>&) { h.cuts.cut_draft.export_running = false; });
    t.draw();
    t.click("cuts-export-folder-input");
    t.type_text("/tmp");
    with([](DesktopHome& h, Context<DesktopHome>&) { EXPECT_EQ(h.inputs.export_folder.state.text, "/tmp"); });
}

TEST_F(SavedCutsPageTest, AFailingAutomaticOpenIsNotRetriedEveryFrame) {
    // A database file that is no database: the load fails.
    {
        std::FILE* f = std::fopen(db_path().c_str(), "wb");
        std::fputs("not a database at all, not even close.................................", f);
        std::fclose(f);
    }
    // The sync needs cuts to choose from, and the broken file cannot supply them, so they are put
    // in memory.
    list(2);
    // With no cut active, the sync picks the first of the list and queues exactly one load for it.
    with([](DesktopHome& h, Context<DesktopHome>& cx) { sync_active_saved_cut(h, cx); });
    EXPECT_EQ(t.manual_jobs()->pending_jobs(), 1u);
    while (t.run_job(0)) {
    }
    with([&](DesktopHome& h, Context<DesktopHome>& cx) { apply_finished_saved_cut_load(h, t.window(), cx); });
    // Stands for five further frames. A sync that took the failed load for one not yet made would
    // queue it again each time.
    for (int frame = 0; frame < 5; ++frame) {
        with([](DesktopHome& h, Context<DesktopHome>& cx) { sync_active_saved_cut(h, cx); });
    }
    EXPECT_EQ(t.manual_jobs()->pending_jobs(), 0u);
    with([](DesktopHome& h, Context<DesktopHome>&) {
        EXPECT_TRUE(h.cuts.cut_draft.cuts_error);
        // The choice survives the failure, so the list keeps its active row and the error has a
        // cut to refer to.
        EXPECT_EQ(h.cuts.cut_draft.active_cut_id, "cut-0");
    });
}

// Export with a real ffmpeg ---------------------------------------------------------------

bool make_clip(const std::filesystem::path& path) {
    // Two seconds of a generated 320 by 240 picture at 25 frames per second, so the export's
    // ranges fit inside and its 10 frames per second differ from the source. The path is quoted
    // for the shell.
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -pix_fmt yuv420p '" +
                                path.string() + "' >/dev/null 2>&1";
    // False also when ffmpeg is not installed, as the shell then ends with a nonzero status.
    return std::system(command.c_str()) == 0;
}

// Returns the bare values, one to a line and without their keys; an empty string when the command
// cannot be started.
std::string probe(const std::filesystem::path& path, const char* entries) {
    const std::string command = std::string("ffprobe -v error -show_entries ") + entries +
                                " -of default=noprint_wrappers=1:nokey=1 '" + path.string() + "'";
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        ::pclose(p);
    }
    return out;
}

TEST_F(SavedCutsPageTest, ExportsTheDraftAndRecordsTheExportOnTheCut) {
    const auto media = dir.path() / "media";
    const auto out = dir.path() / "out";
    std::filesystem::create_directories(media);
    std::filesystem::create_directories(out);
    ASSERT_TRUE(make_clip(media / "a.mp4") && make_clip(media / "b.mp4"));
    std::vector<saved_cuts::SavedCutClip> clips;
    // The missing file stands in the middle, so the error has to name clip 2 and not just the
    // first or last.
    for (const char* name : {"a.mp4", "missing.mp4", "b.mp4"}) {
        saved_cuts::SavedCutClip c;
        c.clip_id = std::string("clip-") + name;
        c.source_surface = "video_library";
        c.source_video_id = "vid";
        c.source_path = (media / name).string();
        c.start_offset_seconds = 0.5;
        c.end_offset_seconds = 1.5;
        clips.push_back(c);
    }
    // The stored cut keeps all three clips, the missing one included; the export at the end is
    // expected to replace them with the draft's two.
    saved_cuts::SavedCutInput stored;
    stored.name = "My Cut #1 (final)";
    for (const auto& c : clips) {
        saved_cuts::SavedCutClipInput in;
        in.clip_id = c.clip_id;
        in.source_surface = c.source_surface;
        in.source_video_id = c.source_video_id;
        in.source_path = c.source_path;
        in.start_offset_seconds = c.start_offset_seconds;
        in.end_offset_seconds = c.end_offset_seconds;
        stored.clips.push_back(in);
    }
    const auto id = saved_cuts::upsert_saved_cut(db_path(), std::nullopt, stored);
    ASSERT_TRUE(id) << id.error();

    // The checks, in order.
    struct Case {
        const char* folder;
        const char* resolution;
        const char* fps;
        bool clips;
        const char* error;
    };
    // Spaces around the folder check that it is trimmed before it is looked up.
    const std::string folder = "  " + out.string() + "  ";
    const std::string file = (media / "a.mp4").string();
    const std::string missing_error = "Clip 2 source file is missing: '" + (media / "missing.mp4").string() + "'";
    for (const Case& c : std::vector<Case>{
             {"", "240", "10", true, "Export folder is required."},
             {"/nowhere/at/all", "240", "10", true, "Export directory does not exist."},
             {file.c_str(), "240", "10", true, "Export location is not a directory."},
             {folder.c_str(), "240", "10", false, "Export requires at least one available clip."},
             // A clip whose recording is gone is named, never dropped from the export.
             {folder.c_str(), "240", "10", true, missing_error.c_str()},
         }) {
        // A fresh draft for each case, so the expected error comes from that row alone. The
        // settings not under test are valid.
        CutDraft draft;
        draft.name = "My Cut #1 (final)";
        draft.export_folder_text = c.folder;
        draft.export_resolution = c.resolution;
        draft.export_fps = c.fps;
        if (c.clips) draft.clips = clips;
        const auto request = prepare_cut_export(draft, 1700000000);
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error(), c.error);
    }
    // With the missing clip removed, the texts for resolution and frame rate are the first thing
    // left to fail.
    clips.erase(clips.begin() + 1);
    for (const Case& c : std::vector<Case>{
             {folder.c_str(), "720.0", "10", true, "Export resolution must be a positive number."},
             {folder.c_str(), "240", "NaN", true, "Export FPS must be a positive number."},
         }) {
        CutDraft draft;
        draft.name = "My Cut #1 (final)";
        draft.export_folder_text = c.folder;
        draft.export_resolution = c.resolution;
        draft.export_fps = c.fps;
        draft.clips = clips;
        const auto request = prepare_cut_export(draft, 1700000000);
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error(), c.error);
    }

    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        CutDraft& d = h.cuts.cut_draft;
        // Ties the draft to the stored cut, which is the row the finished export is recorded on.
        d.saved_cut_id = *id;
        d.name = "My Cut #1 (final)";
        d.clips = clips;
        d.export_folder_text = folder;
        d.export_resolution = "240";
        d.export_fps = "10";
        export_saved_cut(h, cx);
        // The trimmed folder is stored back, without the spaces that were typed.
        EXPECT_EQ(d.export_folder, out.string());
        EXPECT_TRUE(d.export_running);
        export_saved_cut(h, cx);  // a second press while it runs starts nothing
    });
    std::optional<CutExportResult> result;
    with([&](DesktopHome& h, Context<DesktopHome>&) {
        // Waits for the worker itself, for at most 60 s. This takes the result out of the channel,
        // so the page's own drain would find nothing there.
        result = h.cuts.cut_draft.export_results->recv_timeout(std::chrono::seconds(60));
    });
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->outcome) << result->outcome.error();
    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        // The result taken above is sent again through a new channel, so that drain_export_results
        // handles it as it would the worker's own answer.
        auto [sender, receiver] = make_channel<CutExportResult>();
        (void)sender.send(*result);
        h.cuts.cut_draft.export_results.emplace(std::move(receiver));
        drain_export_results(h, cx);
        EXPECT_FALSE(h.cuts.cut_draft.export_running);
    });
    while (t.run_job(0)) {  // the write-back runs in the background
    }
    t.run_until_parked();
    with([&](DesktopHome& h, Context<DesktopHome>&) {
        EXPECT_FALSE(h.cuts.cut_draft.cuts_error) << h.cuts.cut_draft.cuts_error.value_or("");
    });
    t.draw();
    EXPECT_EQ(t.text_of("cuts-status"), "Exported cut to '" + result->output_path + "'.");
    const std::filesystem::path first(result->output_path);
    EXPECT_TRUE(first.filename().string().starts_with("My_Cut_1_final-"));
    // ffprobe prints the fields in its own order, not in the order asked for, so the codec name
    // comes before the type.
    EXPECT_EQ(probe(first, "stream=codec_type,codec_name,height,r_frame_rate"), "h264\nvideo\n240\n10/1\n");
    // One file in the folder means the second press exported nothing and no partial file was left
    // beside the result.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()), 1);

    const auto cut = saved_cuts::load_saved_cut(db_path(), std::nullopt, *id);
    ASSERT_TRUE(cut && *cut);
    // Two and not the stored three: the write-back saves the clips that were exported, together
    // with the settings used.
    EXPECT_EQ((*cut)->clips.size(), 2u);
    EXPECT_EQ((*cut)->last_export_height, 240);
    EXPECT_EQ((*cut)->last_export_fps, 10.0);
    EXPECT_EQ((*cut)->export_artifact_uri, result->output_path);
    EXPECT_EQ((*cut)->last_export_name, "My Cut #1 (final)");

    // The same name again: the existing file stays, the new one gets the next free name.
    auto [sender, receiver] = make_channel<CutExportResult>();
    // The worker function is called directly and not on a thread, so it has finished when it
    // returns and the result can be taken without waiting.
    cut_export_thread(CutExportInput{std::move(sender), {clips[0]}, first.string(),
                                     CutExportRecord{*id, "again", "again", 240, 10}});
    auto second = receiver.try_recv();
    ASSERT_TRUE(second && second->outcome);
    // The taken name gets "-2" before its extension, and the file from the first export is checked
    // to be still there.
    EXPECT_EQ(std::filesystem::path(second->output_path).filename(),
              first.stem().string() + "-2.mp4");
    EXPECT_TRUE(std::filesystem::exists(first));
}

TEST(SavedCutsExport, TwoQuickPressesRightAfterTypingTheFrameRateExportOnce) {
    const TempDir dir = testing::make_test_dir("orvane-cut-export-twice-");
    const auto media = dir.path() / "media";
    const auto out = dir.path() / "out";
    std::filesystem::create_directories(media);
    std::filesystem::create_directories(out);
    ASSERT_TRUE(make_clip(media / "a.mp4"));
    // Large enough that the activity button in the corner covers no export input.
    TestAppContext t{{1600, 1000}};
    DesktopPlatform platform;
    // Hands the app's request for a window to the test context, so the whole main window is built
    // without a display.
    platform.open_window = [&](const WindowOptions&, App::RootFn root) -> Result<Window*> {
        return &t.open_window(std::move(root));
    };
    const DesktopStartupConfig config = testing::startup_config_in(dir.path() / "orvane");
    ASSERT_TRUE(write_file_atomically(config.settings_path, R"({"first_run_at": "2026-01-01T00:00:00+00:00"})"));
    auto main = open_main_window(t.app(), platform, config);
    ASSERT_TRUE(main) << main.error();
    ASSERT_TRUE(testing::settle_window(t));
    const auto with = [&](auto&& fn) {
        return main->home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { return fn(h, cx); });
    };
    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        h.set_home_tab(HomeTab::Cuts);
        saved_cuts::SavedCutClip c;
        c.clip_id = "clip-a";
        c.source_surface = "video_library";
        c.source_video_id = "vid";
        c.source_path = (media / "a.mp4").string();
        c.start_offset_seconds = 0.0;
        c.end_offset_seconds = 1.0;
        h.cuts.cut_draft.clips = {c};
        h.cuts.cut_draft.name = "Quick";
        h.cuts.cut_draft.export_folder_text = out.string();
        // The resolution is set on the draft, while the frame rate is left to be typed, as the
        // typed value is what is under test.
        h.cuts.cut_draft.export_resolution = "120";
        cx.notify();
    });
    ASSERT_TRUE(testing::settle_window(t));
    t.click("cuts-export-fps-input");
    // Two backspaces clear the two characters the input starts with; the draft is later checked to
    // hold exactly "12".
    t.press("backspace");
    t.press("backspace");
    t.type_text("12");
    // Two presses before the next frame is drawn.
    const Point export_button = t.bounds_of("cuts-export").center();
    // The events go to the window directly, with nothing drawn in between. The second press
    // therefore meets the same button as the first, still drawn as enabled, and the handler has to
    // refuse it.
    t.window().dispatch_mouse_move(export_button);
    for (int i = 0; i < 2; ++i) {
        t.window().dispatch_mouse_down(MouseButton::Left, export_button);
        t.window().dispatch_mouse_up(MouseButton::Left, export_button);
    }
    t.draw();
    const auto files = [&] {
        return std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator());
    };
    // Waits up to 600 times 20 ms, about 12 s plus the drawing. A file is required as well as a
    // cleared flag, because the flag alone is also clear before an export has begun.
    for (int i = 0; i < 600; ++i) {
        if (!with([](DesktopHome& h, auto&) { return h.cuts.cut_draft.export_running; }) && files() >= 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        t.draw();
    }
    // Time for a second export to start and end, had one been queued.
    for (int i = 0; i < 100; ++i) {
        // One hundred rounds make at least 2 s, with draws in between so that any further result
        // would be taken up.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        t.draw();
    }
    EXPECT_FALSE(with([](DesktopHome& h, auto&) { return h.cuts.cut_draft.export_running; }));
    // The export was pressed straight after typing, so this shows that the typed text reached the
    // draft and was not lost to the default.
    EXPECT_EQ(with([](DesktopHome& h, auto&) { return h.cuts.cut_draft.export_fps; }), "12");
    EXPECT_EQ(files(), 1);
    (void)testing::settle_window(t);
}

TEST_F(SavedCutsPageTest, AWorkerThatEndsWithoutAnAnswerEndsTheExport) {
    with([](DesktopHome& h, Context<DesktopHome>& cx) {
        auto [sender, receiver] = make_channel<CutExportResult>();
        // The test holds the sending end itself, so no worker is involved and the moment it ends
        // can be chosen.
        h.cuts.cut_draft.export_results.emplace(std::move(receiver));
        h.cuts.cut_draft.export_running = true;
        drain_export_results(h, cx);
        EXPECT_TRUE(h.cuts.cut_draft.export_running);  // still running while the sender lives
        { auto gone = std::move(sender); }
        // The sender was moved into the inner block and destroyed at its end. A closed channel
        // with nothing in it means no answer can come, so the export is ended with an error
        // instead of staying locked as running.
        drain_export_results(h, cx);
        EXPECT_FALSE(h.cuts.cut_draft.export_running);
        EXPECT_EQ(h.cuts.cut_draft.cuts_error, "Export failed.");
    });
}

}  // namespace
}  // namespace orvane::desktop
