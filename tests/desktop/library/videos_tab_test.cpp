// The Video Library table page: the row order, the page's sizes, the tooltip wrap, and the
// page, its rows and its mode bar in the headless window.
#include "desktop/library/videos_tab.hpp"

#include "desktop/app.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library/media_generation_store.hpp"
#include "desktop/library/mode_bar.hpp"
#include "desktop/media_paths.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fixture_library.hpp"
#include "support/media.hpp"
#include "support/silent_peer.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"
#include "widgets/theme.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace orvane::ui;
using core::service::ProcessedFileRow;
using Mode = VideoTableSortMode;

// Only the id and the name are required, so a test gives just the columns it is about. Timestamps
// and duration left out stay unset in the row, which the page treats differently from zero.
ProcessedFileRow make_row(std::string id, std::string name, std::optional<std::int64_t> run_ts = std::nullopt,
                          std::optional<std::int64_t> last_seen = std::nullopt,
                          std::optional<double> duration = std::nullopt) {
    ProcessedFileRow row;
    row.video_id = std::move(id);
    // The run id follows from the video id, so tests can predict it: "vid-0000" gives
    // "run-vid-0000". It reads row.video_id because the parameter id has already been moved from.
    row.run_id = "run-" + row.video_id;
    row.input_file_name = std::move(name);
    row.run_ts = run_ts;
    row.last_seen_at = last_seen;
    row.video_duration_seconds = duration;
    return row;
}

// Reduces sorted rows to their ids, so a whole order is compared in one expectation and a failure
// prints both lists.
std::vector<std::string> ids_of(const std::vector<ProcessedFileRow>& rows) {
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.video_id);
    return ids;
}

TEST(VideoTableOrder, EachModeOrdersByItsKeysThenByNameAndId) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The input is deliberately out of order. vid-b and vid-a share the date 100, so the name has
    // to decide, and the capital in "A.ts" shows that case does not count. vid-seen has only a
    // last-seen time and vid-none has no time at all.
    const std::vector<ProcessedFileRow> rows = {
        make_row("vid-b", "b.ts", 100),
        make_row("vid-a", "A.ts", 100),
        make_row("vid-seen", "seen.ts", std::nullopt, 50),
        make_row("vid-none", "none.ts"),
        make_row("vid-late", "late.ts", 200),
    };
    struct Case {
        Mode mode;
        std::vector<std::string> order;
    };
    // A row without a run time is placed by its last-seen time, so vid-seen counts as 50, and a
    // row with neither comes before any dated one. Descending is the exact reverse of ascending,
    // ties included: vid-b then stands before vid-a.
    const Case dates[] = {
        {Mode::DateAscending, {"vid-none", "vid-seen", "vid-a", "vid-b", "vid-late"}},
        {Mode::DateDescending, {"vid-late", "vid-b", "vid-a", "vid-seen", "vid-none"}},
    };
    for (const auto& c : dates) {
        // Sorts a fresh copy for each mode, so one mode's result cannot help the next one pass.
        auto sorted = rows;
        sort_library_rows(sorted, c.mode);
        EXPECT_EQ(ids_of(sorted), c.order) << static_cast<int>(c.mode);
    }

    // These rows share one date, so only duration and name can order them. Zero, negative, NaN and
    // absent durations all count as unusable. NaN needs this treatment because every < comparison
    // with it is false, which leaves a comparator without a consistent order.
    std::vector<ProcessedFileRow> durations = {
        make_row("vid-zero", "zero.ts", 1, {}, 0.0),     make_row("vid-long", "long.ts", 1, {}, 300.0),
        make_row("vid-neg", "neg.ts", 1, {}, -1.0),      make_row("vid-nan", "nan.ts", 1, {}, nan),
        make_row("vid-absent", "absent.ts", 1),          make_row("vid-short", "short.ts", 1, {}, 12.5),
    };
    sort_library_rows(durations, Mode::DurationAscending);
    EXPECT_EQ(ids_of(durations),
              (std::vector<std::string>{"vid-short", "vid-long", "vid-absent", "vid-nan", "vid-neg", "vid-zero"}))
        << "rows without a usable duration last, by sort name";
    // Starts from the ascending result and expects its full reverse. The unusable rows therefore
    // lead here, and they are reversed by name as well: zero, neg, nan, absent, and only then 300
    // before 12.5 seconds.
    sort_library_rows(durations, Mode::DurationDescending);
    EXPECT_EQ(ids_of(durations),
              (std::vector<std::string>{"vid-zero", "vid-neg", "vid-nan", "vid-absent", "vid-long", "vid-short"}));
}

TEST(VideoTableOrder, TheSortNameIsThePathThenTheFileNameThenTheIdAndEqualRowsKeepTheirOrder) {
    // Three rows for the three steps of the fallback. The trimmed path wins even though the file
    // name "zzz.ts" would sort elsewhere; a path of blanks counts as absent and gives the trimmed
    // file name; a blank name too leaves the video id.
    ProcessedFileRow by_path = make_row("vid-1", "zzz.ts", 5);
    by_path.input_path = "  /Flights/AAA.ts ";
    ProcessedFileRow blank_path = make_row("vid-2", " b.ts ", 5);
    blank_path.input_path = "   ";
    ProcessedFileRow no_name = make_row("vid-0", "  ", 5);
    EXPECT_EQ(video_row_sort_name(by_path), "/Flights/AAA.ts");
    EXPECT_EQ(video_row_sort_name(blank_path), "b.ts");
    EXPECT_EQ(video_row_sort_name(no_name), "vid-0");
    // The caller owns the buffer the sort key is built with, and the same one serves both calls
    // below. With 64 bytes reserved, names as short as these fit without the string moving its
    // storage.
    std::string names;
    names.reserve(64);
    EXPECT_EQ(video_row_sort_key(by_path, names).name, "/flights/aaa.ts");
    // The first two bytes are the UTF-8 form of a capital A with umlaut. They must come through
    // untouched while the "TS" after them is lowered, so a change to locale-aware lowering would
    // fail here.
    ProcessedFileRow umlaut = make_row("vid-u", "\xC3\x84pfel.TS");
    EXPECT_EQ(video_row_sort_key(umlaut, names).name, "\xC3\x84pfel.ts") << "only ASCII letters are lowered";

    // Rows equal under every key (same date, name and id): the order they came in stays.
    std::vector<ProcessedFileRow> twins;
    // The four twins differ only in their run id, which is no sort key. It therefore shows whether
    // a sort has swapped equal rows.
    for (int i = 0; i < 4; ++i) {
        twins.push_back(make_row("vid-same", "same.ts", 7));
        twins.back().run_id = "run-" + std::to_string(i);
    }
    // The sorts run one after another on the same vector, so a swap in any of them would have to
    // be undone to go unnoticed. The descending mode matters most: sorting ascending and then
    // reversing the vector would turn 0, 1, 2, 3 into 3, 2, 1, 0.
    for (const Mode mode : {Mode::DateDescending, Mode::DurationAscending, Mode::DateAscending}) {
        sort_library_rows(twins, mode);
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(twins[i].run_id, "run-" + std::to_string(i));
}

// The first click on the other column starts with that column's own default: shortest first for
// duration, newest first for date. Further clicks on the same column flip the direction. An empty
// library still has one page, and the 51st row opens the second.
TEST(VideoTableOrder, HeaderClicksCycleTheModes) {
    EXPECT_EQ(next_sort_mode_for_duration(Mode::DateAscending), Mode::DurationAscending);
    EXPECT_EQ(next_sort_mode_for_duration(Mode::DurationAscending), Mode::DurationDescending);
    EXPECT_EQ(next_sort_mode_for_duration(Mode::DurationDescending), Mode::DurationAscending);
    EXPECT_EQ(next_sort_mode_for_date(Mode::DurationAscending), Mode::DateDescending);
    EXPECT_EQ(next_sort_mode_for_date(Mode::DateDescending), Mode::DateAscending);
    EXPECT_EQ(next_sort_mode_for_date(Mode::DateAscending), Mode::DateDescending);
    EXPECT_EQ(videos_page_count(0), 1u);
    EXPECT_EQ(videos_page_count(50), 1u);
    EXPECT_EQ(videos_page_count(51), 2u);
}

TEST(VideosPageLayout, SizesFollowTheWindow) {
    struct Case {
        float height;
        float budget, preview_share, lower_share, side;
    };
    // At a height of 900 the budget is 900 - 132 = 768, and the shares are 0.64 and 0.32 of it. At
    // 600 the budget would be 468 and is raised to 520, while the lower share of 166.4 is raised
    // to 220. At 2000 the shares meet their upper bounds of 520 and 360. The side height is the
    // sum of the shares, 737.28 and 880, except at 600, where 552.8 would exceed the budget and
    // 512 is expected.
    const Case cases[] = {
        {900, 768, 491.52f, 245.76f, 737.28f},
        {600, 520, 332.8f, 220, 512},
        {2000, 1868, 520, 360, 880},
    };
    for (const auto& c : cases) {
        // The first two flags collapse the list and filter columns and the third adds the message
        // row. The last argument is the fraction of the side height the preview may take.
        const VideosPageLayout l = videos_page_layout({1152, c.height}, false, false, false, 2.0f / 3.0f);
        EXPECT_NEAR(l.height_budget, c.budget, 1e-3) << c.height;
        EXPECT_NEAR(l.preview_share, c.preview_share, 1e-3) << c.height;
        EXPECT_NEAR(l.lower_share, c.lower_share, 1e-3) << c.height;
        EXPECT_NEAR(l.side_height, c.side, 1e-3) << c.height;
    }

    // The preview gets the width the columns leave: 1152 - 106 - 340 - 252 = 454. At 16:9 that is
    // a video 255.375 high, and with the 52 message and 98 of other content the preview needs
    // 405.375. Two thirds of 737.28 is 491.52, so the natural height is the limit.
    const VideosPageLayout wide = videos_page_layout({1152, 900}, false, false, true, 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(wide.list_width, 340);
    EXPECT_FLOAT_EQ(wide.filters_width, 252);
    EXPECT_FLOAT_EQ(wide.preview_width, 1152 - 106 - 340 - 252);
    EXPECT_FLOAT_EQ(wide.natural_video_height, 454 * 9.0f / 16.0f);
    EXPECT_FLOAT_EQ(wide.message_height, 52);
    EXPECT_FLOAT_EQ(wide.natural_preview_height, 52 + 255.375f + 98);
    EXPECT_FLOAT_EQ(wide.preview_height, wide.natural_preview_height) << "2/3 of B is more than the preview needs";
    EXPECT_FLOAT_EQ(wide.video_height, 255.375f);

    // With both columns collapsed to 68 the preview is wide and needs more height, but a fifth of
    // 737.28 is only 147.456. The minimum of 180 therefore decides.
    const VideosPageLayout collapsed = videos_page_layout({1152, 900}, true, true, false, 0.2f);
    EXPECT_FLOAT_EQ(collapsed.list_width, 68);
    EXPECT_FLOAT_EQ(collapsed.filters_width, 68);
    EXPECT_FLOAT_EQ(collapsed.preview_height, std::max(0.2f * 737.28f, 180.0f));

    // A narrow window: the natural preview is small, so 0.8 of B is bounded by it.
    const VideosPageLayout narrow = videos_page_layout({700, 900}, false, false, false, 0.8f);
    // Only 700 - 106 - 340 - 252 = 2 would be left for the preview, so the minimum width of 120
    // applies. The video is then 120 * 9 / 16 = 67.5 high and the whole preview needs 67.5 + 98 =
    // 165.5. That is below the minimum height, so 180 is the result although 0.8 of the side
    // height is far more.
    EXPECT_FLOAT_EQ(narrow.preview_width, 120);
    EXPECT_FLOAT_EQ(narrow.preview_height, std::max(narrow.natural_preview_height, 180.0f));
    EXPECT_GE(narrow.preview_height, 180);
    EXPECT_FLOAT_EQ(narrow.preview_height, 180);
    EXPECT_FLOAT_EQ(narrow.video_height, 67.5f) << "never taller than the natural video";
}

TEST(VideoRowTooltip, WrapsGreedilyAtTwentyEightBytes) {
    struct Case {
        std::string text, wrapped;
    };
    // One word longer than the limit. It is never split: it keeps a line of its own, and the words
    // around it move to the lines before and after.
    const std::string forty(40, 'x');
    // "Power loop over the old" takes 23 bytes and " bridge" would make it 30, so the line breaks
    // there. A line of exactly 28 is still whole. Runs of blanks collapse to one space, but text
    // made only of blanks comes back unchanged. The last case counts bytes, not characters: 10 and
    // 4 two-byte letters with a space are 20 + 1 + 8 = 29 bytes, though only 15 characters.
    const Case cases[] = {
        {"three short words", "three short words"},
        {forty, forty},
        {"a " + forty + " b", "a\n" + forty + "\nb"},
        {"Power loop over the old bridge then a long dive", "Power loop over the old\nbridge then a long dive"},
        {"exactly twenty eight bytes!!", "exactly twenty eight bytes!!"},
        {"exactly twenty eight bytes!! x", "exactly twenty eight bytes!!\nx"},
        {"  spaced \t out\n words ", "spaced out words"},
        {"   ", "   "},
        {"", ""},
        {"\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC \xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC",
         "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\n\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"},
    };
    for (const auto& c : cases) EXPECT_EQ(wrap_tooltip_text(c.text), c.wrapped) << c.text;
}

TEST(VideoRowTooltip, EmptyStateMessagesFollowTheDrilldownAndSearch) {
    // The first argument says a timeline drilldown is active, the second that a description search
    // is. Only with neither is the library itself called empty, so the hint to scan does not
    // appear while a filter hides the rows.
    EXPECT_EQ(videos_empty_state_message(false, false), "No videos yet \u2014 use Scan to add videos.");
    EXPECT_EQ(videos_empty_state_message(false, true), "No videos match the description search.");
    EXPECT_EQ(videos_empty_state_message(true, false), "No videos match the active timeline drilldown.");
    EXPECT_EQ(videos_empty_state_message(true, true),
              "No videos match the active timeline drilldown and description search.");
    // Two glyphs have a caption. Any other one is returned as it is, so a new kind shows its glyph
    // and not an empty badge.
    EXPECT_EQ(kind_badge_caption("\u25B6"), "Video");
    EXPECT_EQ(kind_badge_caption("\u2702"), "Cut");
    EXPECT_EQ(kind_badge_caption("\u2316"), "\u2316");
}

// The page in the headless window -------------------------------------------------------

struct TablePage {
    // Declared first so that it is destroyed last: members go in reverse order, and the home and
    // the app context are gone before the directory that holds their files is.
    TempDir dir = testing::make_test_dir("orvane-videos-tab-");
    TestAppContext t{Size{1152, 900}};
    DesktopStartupConfig config;
    DesktopPlatform platform;
    Entity<DesktopHome> home;

    // Brings the fixture to a quiet, empty page before a test touches it. It uses EXPECT because
    // gtest's ASSERT macros return from the function and cannot be used in a constructor.
    TablePage() {
        config = testing::startup_config_in(dir.path() / "orvane");
        // Hands the main window a headless one from the test context. The lambda keeps this, so a
        // TablePage must stay where it was built and not be copied or moved.
        platform.open_window = [this](const WindowOptions&, App::RootFn root) -> Result<Window*> {
            return &t.open_window(std::move(root));
        };
        auto main = open_main_window(t.app(), platform, config);
        EXPECT_TRUE(main) << main.error();
        home = main->home;
        // The start-up refresh of the empty library lands first, so it replaces none of the
        // rows a test sets by hand; its filtered keys (none) would hide them, so they go.
        EXPECT_TRUE(testing::settle_window(t));
        // The rows are dated long ago: list them whatever their time.
        update([](DesktopHome& h, Context<DesktopHome>&) {
            h.settings.range = TimeRange::All;
            h.filtered_run_keys.reset();
        });
    }
    // Refers to the live state, so tests call it again after a click or a key press to see what
    // that changed.
    const DesktopHome& read() { return home.read(t.app()); }
    // Changes the home and draws the result at once. The notify tells the app that the state
    // differs, which a direct change of fields does not do by itself. Because this always asks for
    // a frame, tests that count frames or want a handler's return value go through home.update
    // instead.
    template <class F>
    void update(F&& fn) {
        home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
            fn(h, cx);
            cx.notify();
        });
        t.draw();
    }
    //! `n` rows, newest first in date order: row i was recorded at 10,000 - i.
    void fill(std::size_t n) {
        update([n](DesktopHome& h, Context<DesktopHome>&) {
            h.library_rows.clear();
            for (std::size_t i = 0; i < n; ++i) {
                // Zero padding to four digits makes the name order the same as the index order;
                // without it "vid-10" would sort before "vid-2". Durations grow with the index
                // from 30 seconds, so vid-0000 is both the newest row and the shortest.
                char id[32];
                std::snprintf(id, sizeof id, "vid-%04zu", i);
                h.library_rows.edit().push_back(make_row(id, std::string(id) + ".mp4",
                                                         10'000 - static_cast<std::int64_t>(i), {},
                                                         30.0 + static_cast<double>(i)));
            }
            // The rows are stored in display order, as a header click leaves them too, so the test
            // data must be sorted by the mode in force.
            sort_library_rows(h.library_rows.edit(), h.videos.videos_sort_mode);
        });
    }
    // A disabled button is recognised by being drawn faded. An element that is not in the tree
    // gives false, the same as an enabled one.
    bool disabled(std::string_view id) {
        const Element* e = t.find(id);
        return e && e->style().opacity < 1;
    }
    // Counts the drawn rows by looking up their ids. An index counts through the whole list, not
    // through the page, so the loop has to reach beyond the first page. It stops at 200, and rows
    // past that are not counted.
    std::size_t rows_drawn(std::string_view name = "videos-table-row") {
        std::size_t count = 0;
        for (std::size_t i = 0; i < 200; ++i) count += t.find(element_id(name, i)) != nullptr;
        return count;
    }
};

TEST(VideosTabPage, NoRowsShowPageOneOfOneDisabledButtonsAndTheEmptyState) {
    TablePage p;
    EXPECT_EQ(p.t.text_of("videos-page-caption"), "Page 1/1");
    for (const char* id : {"videos-page-first", "videos-page-prev", "videos-page-next", "videos-page-last"}) {
        EXPECT_TRUE(p.disabled(id)) << id;
    }
    // text_of joins the texts below an element with spaces, so the word "Video" before the message
    // is a separate text in the empty state.
    EXPECT_NE(p.t.text_of("videos-empty-state").find("Video No videos yet"), std::string::npos)
        << p.t.text_of("videos-empty-state");
    EXPECT_NE(p.t.text_of("videos-table-header").find("Video (0)"), std::string::npos);

    // Before the first load has landed nothing is known of the library yet.
    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        // The loading message needs both: a refresh under way and no filter options, which stand
        // for a load that has landed. A refresh of a library already loaded does not bring it
        // back.
        h.refresh_in_progress = true;
        h.filter_options.reset();
    });
    EXPECT_NE(p.t.text_of("videos-empty-state").find("Loading videos..."), std::string::npos)
        << p.t.text_of("videos-empty-state");
    // Ends the made-up refresh, as the loading message would otherwise hide the empty-state texts
    // checked next.
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.refresh_in_progress = false; });

    // A default-constructed filter is enough, since its presence alone makes the drilldown active.
    // The full stop in the searched text matters: with a search active too, the sentence would go
    // on with "and description search".
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.selected_bucket_filter = SelectedBucketFilter{}; });
    EXPECT_NE(p.t.text_of("videos-empty-state").find("active timeline drilldown."), std::string::npos);

    // The drilldown filter from the step before is still set, so this also shows that a load error
    // comes before the filter messages.
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.videos.videos_load_error = "database is locked"; });
    EXPECT_EQ(p.t.text_of("videos-load-error"), "Failed loading videos: database is locked");
    EXPECT_EQ(p.t.find("videos-empty-state"), nullptr) << "the error row replaces the empty state";
}

// A remote database that takes the connection and never answers: the table says it loads,
// and a few seconds on that the database has not answered yet, while the request goes on.
// The loads are queued and never run, so none of them lands.
TEST(VideosTabPage, AFirstLoadTheDatabaseDoesNotAnswerIsSaidSoAfterAFewSeconds) {
    testing::SilentPeer server;
    ASSERT_GT(server.port, 0);
    const TempDir dir = testing::make_test_dir("orvane-videos-unanswered-");
    TestAppContext t{Size{1152, 900}, BackgroundJobs::Manual};
    DesktopStartupConfig config = testing::startup_config_in(dir.path() / "orvane");
    config.database.url = server.url();
    config.database_url = config.database.url;
    DesktopPlatform platform;
    platform.open_window = [&t](const WindowOptions&, App::RootFn root) -> Result<Window*> {
        return &t.open_window(std::move(root));
    };
    auto main = open_main_window(t.app(), platform, config);
    ASSERT_TRUE(main) << main.error();
    // Runs what is ready and then draws with false, which renders only if something has asked for
    // a frame. The notice can therefore appear only when the passing of time itself requests a
    // redraw; a forced frame would hide a missing request.
    const auto shown = [&] {
        t.run_until_parked();
        t.draw(false);
        return t.text_of("videos-empty-state");
    };
    EXPECT_NE(shown().find("Loading videos..."), std::string::npos) << shown();
    // Stops one millisecond short of the limit, where the plain loading text must still stand. The
    // next millisecond reaches the limit exactly, and that is already enough for the notice.
    t.advance_clock(kUnansweredLoadNotice - std::chrono::milliseconds(1));
    EXPECT_EQ(shown().find("not answered"), std::string::npos) << shown();
    t.advance_clock(std::chrono::milliseconds(1));
    EXPECT_NE(shown().find("Loading videos... The database has not answered yet; still waiting for it."),
              std::string::npos)
        << shown();
    EXPECT_TRUE(main->home.read(t.app()).refresh_in_progress) << "the request goes on";
    server.close();
}

TEST(VideosTabPage, FiftyRowsAPageAndTheButtonsMoveBetweenPages) {
    TablePage p;
    // Exactly one full page. The fill with 51 after it is the smallest library with a second page,
    // which then holds a single row.
    p.fill(50);
    EXPECT_EQ(p.t.text_of("videos-page-caption"), "Page 1/1");
    EXPECT_EQ(p.rows_drawn(), 50u);

    p.fill(51);
    EXPECT_EQ(p.t.text_of("videos-page-caption"), "Page 1/2");
    EXPECT_TRUE(p.disabled("videos-page-prev"));
    EXPECT_FALSE(p.disabled("videos-page-next"));
    p.t.click("videos-page-next");
    // The stored page counts from zero and the caption from one, so page 1 reads "Page 2/2".
    EXPECT_EQ(p.read().videos.videos_page, 1u);
    EXPECT_EQ(p.t.text_of("videos-page-caption"), "Page 2/2");
    EXPECT_EQ(p.rows_drawn(), 1u);
    // Row ids go on counting across pages. The only row of the second page is number 50, not
    // number 0.
    ASSERT_NE(p.t.find(element_id("videos-table-row", 50)), nullptr);
    EXPECT_NE(p.t.find(element_id("videos-row-thumbnail", 50)), nullptr);
    EXPECT_NE(p.t.find(element_id("videos-row-text", 50)), nullptr);
    EXPECT_TRUE(p.disabled("videos-page-last"));
    p.t.click("videos-page-first");
    EXPECT_EQ(p.read().videos.videos_page, 0u);
    p.t.click("videos-page-last");
    EXPECT_EQ(p.read().videos.videos_page, 1u);
    p.t.click("videos-page-prev");
    EXPECT_EQ(p.read().videos.videos_page, 0u);
}

TEST(VideosTabPage, HeaderClicksSortAndClampThePage) {
    TablePage p;
    p.fill(250);  // five pages
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.videos.videos_page = 2; });
    // A header is pressed and released by hand here, while the date header below gets only the
    // press. The sort must therefore happen on mouse down.
    p.t.mouse_down(p.t.bounds_of("videos-header-duration").center());
    p.t.mouse_up(p.t.bounds_of("videos-header-duration").center());
    p.t.draw();
    EXPECT_EQ(p.read().videos.videos_sort_mode, Mode::DurationAscending);
    EXPECT_EQ(p.read().videos.videos_page, 2u) << "an in-range page stays";
    EXPECT_EQ(p.read().library_rows.front().video_id, "vid-0000") << "the shortest first";
    EXPECT_NE(p.t.text_of("videos-header-duration").find("\u2191"), std::string::npos);
    // The arrow belongs to the column in force. The date header loses its own and is back to the
    // bare word.
    EXPECT_EQ(p.t.text_of("videos-header-date"), "Date");

    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        // 120 rows make pages of 50, 50 and 20. The stored page 6 lies beyond them, as after a
        // filter has shortened the list, and the click must bring it back to the last index, 2.
        h.library_rows.edit().resize(120);  // three pages
        h.videos.videos_page = 6;
    });
    p.t.mouse_down(p.t.bounds_of("videos-header-date").center());
    p.t.draw();
    EXPECT_EQ(p.read().videos.videos_sort_mode, Mode::DateDescending);
    EXPECT_EQ(p.read().videos.videos_page, 2u) << "page 7 of 3 moves to the last page";
    EXPECT_NE(p.t.text_of("videos-header-date").find("\u2193"), std::string::npos);
}

TEST(VideosTabPage, DownAndUpMoveTheSelectionOnlyWithoutFocusedInputsOrDialogs) {
    TablePage p;
    p.fill(3);
    // Drops any selection, so the first key press starts from nothing and must pick the first row,
    // not the second.
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.selected_video_id.reset(); });
    p.t.press("down");
    EXPECT_EQ(p.read().selected_video_id, "vid-0000") << "nothing selected: the first row";
    EXPECT_EQ(p.read().selected_run_id, "run-vid-0000");
    // The request to scroll is good for one frame. If it stayed set, each later frame would pull
    // the list back to the selected row and the user could not scroll away.
    EXPECT_FALSE(p.read().videos.videos_scroll_to_selected) << "the frame that drew it scrolled and cleared it";
    p.t.press("down");
    p.t.press("down");
    EXPECT_EQ(p.read().selected_video_id, "vid-0002");

    // On the last row the key is not used and nothing is drawn (once the frames that followed
    // the last selection, such as the preview's refit to its new size, are drawn).
    ASSERT_TRUE(testing::settle_window(p.t));
    const auto frames = p.t.frames_drawn();
    bool used = true;
    // Calls the handler directly to see its return value. It avoids the fixture's own update on
    // purpose, since that notifies and draws, and the frame count compared below would rise
    // whatever the handler did.
    p.home.update(p.t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
        used = on_videos_page_key_down(h, p.t.window(), "down", cx);
    });
    p.t.draw(false);
    EXPECT_FALSE(used);
    EXPECT_EQ(p.t.frames_drawn(), frames);

    p.t.press("up");
    EXPECT_EQ(p.read().selected_video_id, "vid-0001");
    // This id is in no row, as when a filter has removed the selected video. There is no place to
    // move from, so even "up" goes to the first row.
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.selected_video_id = "vid-unlisted"; });
    p.t.press("up");
    EXPECT_EQ(p.read().selected_video_id, "vid-0000") << "an unlisted selection: the first row";

    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.details_modal_open = true; });
    p.t.press("down");
    EXPECT_EQ(p.read().selected_video_id, "vid-0000") << "a dialog is open";
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.details_modal_open = false; });

    // The arrow keys belong to the text cursor while an input has the focus. The handler must then
    // leave the key alone and return false so that the input can have it.
    const FocusHandle search = p.read().inputs.description_search.state.focus;
    p.t.window().focus(search);
    bool with_focus = true;
    p.home.update(p.t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
        with_focus = on_videos_page_key_down(h, p.t.window(), "down", cx);
    });
    EXPECT_FALSE(with_focus);
    EXPECT_EQ(p.read().selected_video_id, "vid-0000") << "a text input has the focus";
}

TEST(VideosTabPage, RowsShowSummaryDurationDateAndTheSelectedLook) {
    TablePage p;
    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        // 82 characters is the longest summary shown whole. One more and it is cut to 79 with
        // three dots, which again makes 82. 75.4 seconds reads 01:15, and the second row takes its
        // date from the last-seen time because it has no run time.
        ProcessedFileRow exact = make_row("vid-a", "a.mp4", 1'700'000'000, {}, 75.4);
        exact.video_summary = std::string(82, 's');
        ProcessedFileRow longer = make_row("vid-b", "b.mp4", std::nullopt, 1'600'000'000);
        longer.video_summary = std::string(83, 'l');
        ProcessedFileRow blank = make_row("vid-c", "c.mp4");
        blank.video_summary = "    ";
        h.library_rows = {exact, longer, blank};
        h.selected_video_id = "vid-b";
        h.selected_run_id = "run-other";
    });
    EXPECT_EQ(p.t.text_of(element_id("videos-row-text", 0)), "01:15 2023-11-14 22:13:20 " + std::string(82, 's'));
    EXPECT_EQ(p.t.text_of(element_id("videos-row-text", 1)), "- 2020-09-13 12:26:40 " + std::string(79, 'l') + "...");
    EXPECT_EQ(p.t.text_of(element_id("videos-row-text", 2)), "- - No summary available yet.");
    const Element* blank_box = p.t.find(element_id("videos-row-thumbnail", 2));
    ASSERT_NE(blank_box, nullptr);
    // An element may have no listener record at all or one without a tooltip. Both mean there is
    // none, and the record must be checked first because the pointer can be null.
    EXPECT_TRUE(!blank_box->listeners_if_any() || !blank_box->listeners_if_any()->tooltip) << "no tooltip";
    EXPECT_TRUE(p.t.find(element_id("videos-row-thumbnail", 0))->listeners_if_any()->tooltip);
    EXPECT_EQ(p.t.text_of(element_id("videos-row-thumbnail", 2)), "No frame");

    // Selection follows the video id alone, whatever the run.
    const auto border = [&](std::size_t i) {
        // Finds the row again on each call, so the colour read after the click comes from the
        // newly drawn tree and not from an element of an earlier frame.
        return p.t.find(element_id("videos-table-row", i))->style().border_colors.top;
    };
    EXPECT_EQ(border(1), widgets::palette_color("blue", 600));
    EXPECT_EQ(border(0), widgets::palette_color("neutral", 200));

    p.t.click(element_id("videos-table-row", 2));
    EXPECT_EQ(p.read().selected_video_id, "vid-c");
    EXPECT_EQ(border(2), widgets::palette_color("blue", 600));
}

TEST(VideosTabPage, ThumbnailStatesTheDetailsRunAndTheOfflineRule) {
    TablePage p;
    // Each change is looked at once the lookups it asks for have answered.
    const auto update = [&](auto&& fn) {
        // One frame is not enough: the first asks for the files and is drawn before the answers
        // arrive. Settling lets them land and be drawn, so the texts below are final.
        p.update(fn);
        ASSERT_TRUE(testing::settle_window(p.t));
    };
    const fs::path media = p.dir.path() / "clip.mp4";
    ASSERT_TRUE(write_file_atomically(media, "not really a video"));
    const fs::path stored = p.dir.path() / "stored.jpg";
    ASSERT_TRUE(write_file_atomically(stored, "jpeg"));
    update([&](DesktopHome& h, Context<DesktopHome>&) {
        // The three rows cover the three cases. The first has a source file but no stored
        // thumbnail, so a frame is still awaited. The second names a thumbnail that does not
        // exist. The third names one that does, and its box holds an image and therefore no text.
        ProcessedFileRow loading = make_row("vid-load", "load.mp4", 3);
        loading.input_path = media.string();
        ProcessedFileRow missing = make_row("vid-miss", "miss.mp4", 2);
        missing.thumbnail_uri = "/nowhere/vid-miss/run.thumbnail.jpg";
        ProcessedFileRow image = make_row("vid-img", "img.mp4", 1);
        image.thumbnail_uri = stored.string();
        h.library_rows = {loading, missing, image};
        // The details of another run of the image row: its own thumbnail path is used.
        core::service::VideoDetails details;
        // The details are of the same video but of another run than the row's "run-vid-img".
        // Matching by video alone would replace the stored thumbnail with the empty one of these
        // details.
        details.video_id = "vid-img";
        details.run_id = "run-newer";
        h.selected_video_details = details;
    });
    EXPECT_EQ(p.t.text_of(element_id("videos-row-thumbnail", 0)), "Loading");
    EXPECT_EQ(p.t.text_of(element_id("videos-row-thumbnail", 1)), "Missing");
    EXPECT_EQ(p.t.text_of(element_id("videos-row-thumbnail", 2)), "") << "the stored image";

    // The details of the same run replace the row's thumbnail with theirs (none here).
    update([](DesktopHome& h, Context<DesktopHome>&) { h.selected_video_details->run_id = "run-vid-img"; });
    EXPECT_EQ(p.t.text_of(element_id("videos-row-thumbnail", 2)), "No frame");

    // A source check that found the file gone settles its frame without going offline.
    update([&](DesktopHome& h, Context<DesktopHome>&) {
        // The record is looked up by path, so this must be the same string as the row's
        // input_path. The file itself still exists, which shows that the recorded answer decides.
        h.source_check.unavailable_sources.record(media.string(), {false, false});
    });
    EXPECT_EQ(p.t.text_of(element_id("videos-row-thumbnail", 0)), "No frame");

    // Row 1 is the one that changes: offline, a thumbnail that cannot be found reads "No frame"
    // and no longer "Missing". Row 0 had already settled in the step before.
    update([](DesktopHome& h, Context<DesktopHome>&) { h.offline_mode = true; });
    EXPECT_EQ(p.t.text_of(element_id("videos-row-thumbnail", 0)), "No frame");
    EXPECT_EQ(p.t.text_of(element_id("videos-row-thumbnail", 1)), "No frame");

    update([](DesktopHome& h, Context<DesktopHome>&) { h.videos.list_panel_collapsed = true; });
    EXPECT_EQ(p.rows_drawn("videos-collapsed-thumbnail"), 3u);
    EXPECT_EQ(p.t.find("videos-pagination"), nullptr) << "the rail has no controls";
    EXPECT_EQ(p.t.find("videos-table-list"), nullptr);
}

TEST(VideosTabPage, MissingThumbnailsOfThePageAreRequestedExceptOffline) {
    TablePage p;
    ::setenv("XDG_CACHE_HOME", (p.dir.path() / "cache").c_str(), 1);
    // Reads the media store afresh on each call, as the number of requested keys grows while the
    // window settles.
    const auto requested = [&] { return p.home.read(p.t.app()).media_store.read(p.t.app()).requested_keys.size(); };
    // Offline first: nothing is asked for, not even rows without any stored thumbnail.
    p.update([&](DesktopHome& h, Context<DesktopHome>&) {
        // Set in the same update that adds the rows. Done afterwards, a frame drawn in between
        // would already have asked for their thumbnails online.
        h.offline_mode = true;
        for (int i = 0; i < 3; ++i) {
            ProcessedFileRow row = make_row("vid-" + std::to_string(i), "f.mp4", 10 - i);
            row.input_path = (p.dir.path() / ("missing-" + std::to_string(i) + ".mp4")).string();
            h.library_rows.edit().push_back(row);
        }
    });
    ASSERT_TRUE(testing::settle_window(p.t));
    EXPECT_EQ(requested(), 0u);
    EXPECT_EQ(p.t.text_of(element_id("videos-row-thumbnail", 0)), "No frame");

    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.offline_mode = false; });
    ASSERT_TRUE(testing::settle_window(p.t));
    // The source files were never created, so a request may already have failed. Adding the keys
    // that wait for a retry counts a row whether its request still stands or has been put off.
    EXPECT_GE(requested() + p.home.read(p.t.app()).media_store.read(p.t.app()).retry_after.size(), 3u)
        << "each row of the page asked for its frame";
}

// The first element under `e` (itself included) that shows an image file.
const Element* image_under(const Element* e) {
    // Accepts null so that the result of a lookup can be passed straight in. The search goes depth
    // first, so an element's own image comes before those of its children.
    if (e == nullptr) return nullptr;
    if (!e->image_source().path.empty()) return e;
    for (const Element& child : e->children()) {
        if (const Element* found = image_under(&child)) return found;
    }
    return nullptr;
}

TEST(VideosTabPage, TheTablesFramesLookAtNoFileOnTheUiThread) {
    testing::FixtureLibraryOptions options;  // the library states' window tests share it
    options.videos = 200;
    options.media_videos = 0;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();
    TempDir dir = testing::make_test_dir("orvane-videos-tab-files-");
    // Points the cache at this test's own directory, so no thumbnail cached by an earlier run can
    // stand in for a stored one. The change ends with the scope.
    testing::ScopedEnv cache("XDG_CACHE_HOME", (dir.path() / "cache").string());
    DesktopStartupConfig config = testing::startup_config_in(dir.path() / "orvane");
    config.database = library->location();
    config.database_url = library->database_path().string();
    config.artifact_root = library->artifact_root();
    // Written before the window opens, because the settings are read then. The full time range and
    // a minimum duration of zero keep the default filters from hiding fixture rows.
    ASSERT_TRUE(write_file_atomically(config.settings_path, R"({"first_run_at": "2026-01-01T00:00:00+00:00", )"
                                                            R"("range": "All", "min_run_duration_seconds": 0})"));
    TestAppContext t{Size{1152, 900}};
    DesktopPlatform platform;
    platform.open_window = [&t](const WindowOptions&, App::RootFn root) -> Result<Window*> {
        return &t.open_window(std::move(root));
    };
    auto main = open_main_window(t.app(), platform, config);
    ASSERT_TRUE(main) << main.error();
    // The counter is kept per thread, and the test draws on its own thread. Queries made by
    // background workers do not raise it, and those are allowed.
    const auto queries = [] { return media_path_queries_on_this_thread(); };
    // Taken after the window is open, so only what happens from here on is held against the
    // frames: settling, selecting a row and turning the page.
    const std::uint64_t at_start = queries();
    ASSERT_TRUE(testing::settle_window(t));
    ASSERT_NE(t.find(element_id("videos-table-row", 0)), nullptr);

    // The rows show their stored thumbnails, found off the UI thread.
    const auto stored_images = [&](std::size_t first) {
        std::size_t stored = 0;
        // Covers one page of 50 from the given index. Only images below the library's artifact
        // root count, so a frame generated into the cache is not taken for a stored thumbnail.
        // Rows without an image add nothing.
        for (std::size_t i = first; i < first + 50; ++i) {
            const Element* image = image_under(t.find(element_id("videos-row-thumbnail", i)));
            stored += image && image->image_source().path.starts_with(library->artifact_root().string());
        }
        return stored;
    };
    EXPECT_GE(stored_images(0), 40u);
    // A selected video with its details, timeline and frames, and the next page's new rows:
    // their first frames ask, and the frames after show what the answers said.
    t.click(element_id("videos-table-row", 1));
    ASSERT_TRUE(testing::settle_window(t));
    ASSERT_TRUE(main->home.read(t.app()).selected_video_details);
    t.click("videos-page-next");
    ASSERT_TRUE(testing::settle_window(t));
    EXPECT_GE(stored_images(50), 40u);
    // A few more frames with nothing new to load. They would raise the counter if drawing checked
    // files again each time and not only when the rows first appeared.
    for (int i = 0; i < 3; ++i) t.draw();
    EXPECT_EQ(queries(), at_start) << "no frame made a status query of a file on the UI thread";
}

TEST(VideosTabPage, TheSplitHandleDragStaysWithinTwentyAndEightyPercent) {
    TablePage p;
    const Bounds handle = p.t.bounds_of("videos-split-handle");
    ASSERT_GT(handle.width, 0);
    EXPECT_FLOAT_EQ(handle.height, 8);
    const Point grip = handle.center();
    // The press records what the drag is measured against: the extent in pixels and the fraction
    // at the start. Moves are computed from these, not from the previous move, so rounding errors
    // do not add up.
    p.t.mouse_down(grip);
    EXPECT_EQ(p.read().videos.preview_split_drag, 1u);
    const float extent = p.read().videos.preview_split_drag_extent;
    EXPECT_GT(extent, 500);
    const float start_fraction = p.read().videos.preview_split_drag_start_fraction;

    p.t.mouse_move({grip.x, grip.y + 40});
    // The change is the distance moved divided by the extent. With an extent of 640, for example,
    // 40 pixels down would add 0.0625 to the starting fraction.
    EXPECT_NEAR(p.read().videos.preview_split_fraction, start_fraction + 40 / extent, 1e-4);
    // Positions far outside the window reach the handler directly, as the fraction must be held
    // between 0.2 and 0.8 whatever the pointer does. Otherwise one of the two panels could vanish
    // along with its handle.
    p.home.update(p.t.app(), [](DesktopHome& h, Context<DesktopHome>& cx) { on_side_panel_mouse_move(h, -1e6f, cx); });
    EXPECT_FLOAT_EQ(p.read().videos.preview_split_fraction, 0.2f);
    p.home.update(p.t.app(), [](DesktopHome& h, Context<DesktopHome>& cx) { on_side_panel_mouse_move(h, 1e6f, cx); });
    EXPECT_FLOAT_EQ(p.read().videos.preview_split_fraction, 0.8f);

    // Released over the list column, outside the side panel: the drag ends too.
    p.t.mouse_up(p.t.bounds_of("videos-list-column").center());
    EXPECT_EQ(p.read().videos.preview_split_drag, 0u);
    const float kept = p.read().videos.preview_split_fraction;
    p.t.mouse_move({grip.x, grip.y + 100});
    EXPECT_FLOAT_EQ(p.read().videos.preview_split_fraction, kept) << "no drag, no change";
}

TEST(VideosTabPage, TheSelectedRowIsScrolledIntoViewInTheListThatShows) {
    TablePage p;
    p.fill(50);
    // Row 45 of 50 lies well below the visible part of the table, so it can only be inside the
    // list's bounds if the list has scrolled. The half pixel in the checks allows for rounding in
    // the layout.
    p.update([](DesktopHome& h, Context<DesktopHome>& cx) {
        h.select_video("vid-0045", "run-vid-0045", cx);
        h.videos.videos_scroll_to_selected = true;
    });
    p.t.draw();
    const Bounds list = p.t.bounds_of("videos-table-list");
    const Bounds row = p.t.bounds_of(element_id("videos-table-row", 45));
    EXPECT_GE(row.y, list.y - 0.5f);
    EXPECT_LE(row.bottom(), list.bottom() + 0.5f);
    EXPECT_FALSE(p.read().videos.videos_scroll_to_selected);

    // Row 49 is the last one, so the rail has to scroll to its very end. An offset meant for the
    // table's header would leave the item partly outside.
    p.update([](DesktopHome& h, Context<DesktopHome>& cx) {
        h.videos.list_panel_collapsed = true;
        h.select_video("vid-0049", "run-vid-0049", cx);
        h.videos.videos_scroll_to_selected = true;
    });
    p.t.draw();
    const Bounds rail = p.t.bounds_of("videos-collapsed-thumbnail-rail");
    const Bounds item = p.t.bounds_of(element_id("videos-collapsed-thumbnail", 49));
    EXPECT_LE(item.bottom(), rail.bottom() + 0.5f) << "the rail scrolled, with no header offset";
    EXPECT_GE(item.y, rail.y - 0.5f);
    // The hidden table has a scroll handle of its own. A request left pending there would be
    // carried out when the panel is expanded again and make the table jump.
    const ScrollHandle table = p.t.window().scroll_handle("videos-table-list-scroll");
    EXPECT_FALSE(table.state()->pending_item) << "the table was not asked to scroll";
}

// The mode bar ---------------------------------------------------------------------------

TEST(VideoLibraryModeBar, TimelineTurnsRunsOnOnceAndSavesOnlyWithFilterOptions) {
    TablePage p;
    // Turns the runs series off and takes the filter options away, then saves, so the settings
    // file holds a known state to compare with after the click.
    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        h.settings.selected_runs = false;
        h.settings.selected_event_types.clear();
        h.settings.selected_metric_names.clear();
        h.filter_options.reset();
        h.save_desktop_settings();
    });
    const std::string before = testing::read_text(p.config.settings_path);
    // The generation goes up by one for each refresh asked for. Comparing it tells a click that
    // starts a refresh from one that only switches the tab.
    const auto generation = p.read().refresh_generation;
    p.t.click("video-library-mode-timeline");
    EXPECT_EQ(p.read().active_tab, HomeTab::Chart);
    EXPECT_TRUE(p.read().settings.selected_runs);
    EXPECT_EQ(p.read().refresh_generation, generation + 1);
    EXPECT_EQ(testing::read_text(p.config.settings_path), before) << "no filter options: nothing saved";

    p.t.click("video-library-mode-timeline");
    EXPECT_EQ(p.read().refresh_generation, generation + 1) << "runs selected: only the switch";
    // The refresh the first click asked for lands now, not in the middle of the next step
    // (its filter options would turn the runs series back on before the click).
    EXPECT_TRUE(testing::settle_window(p.t));

    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        // Empty filter options are enough: that they are present is what allows the save, not what
        // they contain.
        h.settings.selected_runs = false;
        h.filter_options = core::service::FilterOptions{};
    });
    p.t.click("video-library-mode-timeline");
    EXPECT_EQ(p.read().refresh_generation, generation + 2);
    EXPECT_NE(testing::read_text(p.config.settings_path).find("\"selected_runs\": true"), std::string::npos)
        << "saved with the runs series on";

    p.t.click("video-library-mode-library");
    EXPECT_EQ(p.read().active_tab, HomeTab::Videos);
}

TEST(VideoLibraryModeBar, MapCentresOnTheMeanOfTheLocatedVideos) {
    TablePage p;
    // The third video has no usable latitude, so it is left out whole. The centre is the mean of
    // the other two, (10 + 20) / 2 = 15 and (30 + 40) / 2 = 35. Counting its longitude of 5 would
    // give 25.
    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        h.library_map.library_map_zoom = 9;
        h.library_map.map_locations.resize(3);
        h.library_map.map_locations[0].latitude = 10;
        h.library_map.map_locations[0].longitude = 30;
        h.library_map.map_locations[1].latitude = 20;
        h.library_map.map_locations[1].longitude = 40;
        h.library_map.map_locations[2].latitude = std::numeric_limits<double>::quiet_NaN();
        h.library_map.map_locations[2].longitude = 5;
    });
    p.t.click("video-library-mode-map");
    EXPECT_EQ(p.read().active_tab, HomeTab::Map);
    EXPECT_EQ(p.read().library_map.library_map_center, (MapCoordinate{15, 35}));
    EXPECT_EQ(p.read().library_map.library_map_zoom, 9) << "the zoom is kept";

    p.update([](DesktopHome& h, Context<DesktopHome>& cx) {
        // Without located videos there is no mean, so the map falls back to the centre 0, 0 at
        // zoom 4. The centre is set to another value first, and the zoom was 9, so both resets can
        // be seen.
        h.library_map.map_locations.clear();
        h.library_map.library_map_center = {1, 2};
        show_library_map_mode(h, cx);
    });
    EXPECT_EQ(p.read().library_map.library_map_center, (MapCoordinate{0, 0}));
    EXPECT_EQ(p.read().library_map.library_map_zoom, 4);
}

TEST(VideoLibraryModeBar, ReanalyzeAddVideosAndThePanelToggles) {
    TablePage p;
    // Leaves an old error and the wide scope behind, as an earlier attempt would. Opening the
    // tools again must clear the error and narrow the scope to the selected video, so a bulk run
    // over the library is not started by a leftover choice.
    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        h.reanalysis.campaign_error = "Earlier attempt failed";
        h.reanalysis.reanalyze_scope = ReanalyzeScope::AllVideos;
    });
    p.t.click("video-library-reanalyze");
    EXPECT_EQ(p.read().active_tab, HomeTab::Analysis);
    EXPECT_TRUE(p.read().reanalysis.bulk_analyze_open);
    EXPECT_EQ(p.read().reanalysis.reanalyze_scope, ReanalyzeScope::SelectedVideo);
    EXPECT_FALSE(p.read().reanalysis.campaign_error);

    // The analysis tab is still active from the click above, so this also shows that opening the
    // overlay brings the library tab back.
    p.update([](DesktopHome& h, Context<DesktopHome>& cx) { open_add_videos_overlay(h, cx); });
    EXPECT_EQ(p.read().active_tab, HomeTab::Videos);
    EXPECT_EQ(p.read().scan.scan_overlay_state, ScanOverlayState::Expanded);

    // A tooltip is stored as a function that builds its content, so it has to be called to get the
    // text. A missing element, listener record or tooltip gives an empty string.
    const auto tooltip_of = [&](std::string_view id) {
        const Element* e = p.t.find(id);
        return e && e->listeners_if_any() && e->listeners_if_any()->tooltip
                   ? e->listeners_if_any()->tooltip().collect_text()
                   : std::string();
    };
    // The label names what the next click will do, so it changes with the panel's state:
    // "Collapse" while it is open and "Expand" once it is shut.
    EXPECT_EQ(tooltip_of("video-library-toggle-list-panel"), "Collapse video list");
    p.t.click("video-library-toggle-list-panel");
    EXPECT_TRUE(p.read().videos.list_panel_collapsed);
    EXPECT_EQ(tooltip_of("video-library-toggle-list-panel"), "Expand video list");
    p.t.click("video-library-toggle-list-panel");
    EXPECT_FALSE(p.read().videos.list_panel_collapsed);

    EXPECT_EQ(tooltip_of("video-library-toggle-filters-panel"), "Collapse filters");
    p.t.click("video-library-toggle-filters-panel");
    EXPECT_TRUE(p.read().filters_panel_collapsed);
    EXPECT_EQ(tooltip_of("video-library-toggle-filters-panel"), "Expand filters");
    // 68 is the collapsed column width that the layout test expects, measured here on the strip as
    // it is drawn.
    EXPECT_FLOAT_EQ(p.t.bounds_of("shared-filters-strip").width, 68);
    p.t.click("video-library-toggle-filters-panel");
    EXPECT_FALSE(p.read().filters_panel_collapsed);
    EXPECT_EQ(tooltip_of("video-library-reanalyze"), "Open Tools for Video Library Bulk Analyze.");
}

}  // namespace
}  // namespace orvane::desktop
