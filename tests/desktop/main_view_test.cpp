// The main view's shared actions on a bare view in the headless context: the filtered library,
// selection and paging, popovers, the map area, and the filter actions on a SQLite library.
#include "core/service/video_details.hpp"
#include "desktop/home/actions.hpp"
#include "desktop/home/home.hpp"
#include "desktop/settings.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using core::service::EventKeyCount;
using core::service::ProcessedFileRow;
using namespace orvane::ui;

// Drives the main view's filtering, paging, selection, popover and map-size functions by calling
// them directly, with no window built. HomeFixture owns a view whose settings path and database
// URL point into a temporary folder and whose clock is frozen at this instant, so time bounds can
// be worked out by hand. A test writes the view's public fields, calls one function and reads the
// fields back. Row keys built by key_of link the library rows to the key filters and event counts,
// so both sides must use the same form.
constexpr std::int64_t kNow = 1'750'000'000;

// The run id is derived from the video id, so row("a") has run "run-a" and equal video ids give
// equal keys. Leaving out both times makes an undated row, which the time filters let through.
ProcessedFileRow row(std::string video, std::optional<std::int64_t> run_ts = std::nullopt,
                     std::optional<std::int64_t> last_seen = std::nullopt, std::optional<std::string> summary = {}) {
    ProcessedFileRow r;
    r.video_id = std::move(video);
    r.run_id = "run-" + r.video_id;
    r.input_file_name = r.video_id + ".mp4";
    r.run_ts = run_ts;
    r.last_seen_at = last_seen;
    r.video_summary = std::move(summary);
    return r;
}

// Joins the ids in the form the view's run filters and event counts are keyed by: row("undated")
// gives "undated::run-undated".
std::string key_of(const ProcessedFileRow& r) { return r.video_id + "::" + r.run_id; }

//! A bare main view (no window built for it) whose settings file lies in a temporary folder.
struct HomeFixture {
    TempDir dir = testing::make_test_dir("orvane-main-view-");
    TestAppContext t;
    Entity<DesktopHome> home;

    HomeFixture() {
        home = t.app().new_entity<DesktopHome>([&](Context<DesktopHome>&) {
            DesktopHome h;
            h.settings_path = dir.path() / "desktop-settings.json";
            h.database.url = (dir.path() / "library.db").string();
            // A fixed clock keeps the 24-hour bound at exactly kNow - 86,400; with the real clock
            // the edge rows would drift out of range.
            h.unix_seconds_now = [] { return kNow; };
            return h;
        });
    }
    // Runs `fn` inside an entity update and passes its result on. Needed for the functions that
    // take a Context, such as select_video and ensure_video_selected.
    template <class F>
    auto with(F&& fn) {
        return home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { return fn(h, cx); });
    }
    DesktopHome& h() {
        // The address leaves the update, so the reference is used outside of one. It suits field
        // access and methods without a Context, and must not outlive the fixture.
        return *home.update(t.app(), [](DesktopHome& h, Context<DesktopHome>&) { return &h; });
    }
    std::vector<std::string> filtered_ids() { return h().collect_filtered_video_ids(); }
};

TEST(FilteredVideos, PassesTheTestsInOrderAndKeepsLibraryOrder) {
    struct Case {
        const char* name;
        std::function<void(DesktopHome&)> setup;
        std::vector<std::string> expected;
    };
    // The rows sit on the edges of the rules. "edge" is exactly 86,400 s old and passes; "before"
    // is one second older and fails although it was last seen now, so the run time wins over the
    // last-seen time. "seen" has no run time and is judged by its last-seen time, and "future"
    // lies one second past the upper bound.
    const std::vector<ProcessedFileRow> rows = {
        row("edge", kNow - 86'400, std::nullopt, "An early LOOP over the field"),
        row("before", kNow - 86'401, kNow, "loop"),
        row("seen", std::nullopt, kNow - 10, "  Power loop  "),
        row("undated"),
        row("future", kNow + 1),
    };
    // Expected ids are listed in library order. An engaged but empty key set is a filter that
    // matches nothing, unlike an unset one, which is why emplace() with no arguments empties the
    // list. A search made of blanks, the no-break space included, counts as no search.
    const std::vector<Case> cases = {
        {"last 24 hours, both bounds inclusive", [](DesktopHome& h) { h.settings.range = TimeRange::Last24h; },
         {"edge", "seen", "undated"}},
        {"all", [](DesktopHome& h) { h.settings.range = TimeRange::All; },
         {"edge", "before", "seen", "undated", "future"}},
        {"custom window replaces the range",
         [](DesktopHome& h) {
             // The range stays at 24 hours, which would reject "before"; its presence in the
             // result shows that the custom window is used instead. The window is one second wide
             // with both ends included, and the undated row passes here too.
             h.settings.range = TimeRange::Last24h;
             h.custom_time_window = std::pair<std::int64_t, std::int64_t>{kNow - 86'401, kNow - 86'401};
         },
         {"before", "undated"}},
        {"empty filtered keys let nothing through",
         [](DesktopHome& h) { h.filtered_run_keys.emplace(); }, {}},
        {"filtered keys",
         [&](DesktopHome& h) { h.filtered_run_keys = std::unordered_set<std::string>{key_of(rows[3]), "x::y"}; },
         {"undated"}},
        {"a selected type needs a count above zero",
         [&](DesktopHome& h) {
             // One selected type with a positive count is enough: "before" has a roll but no flip.
             // "edge" fails because its roll count is 0 and dive is not selected, "seen" because
             // "Flip" differs in case, and the rows with no counts fail as well.
             h.settings.selected_event_types = {"flip", "roll"};
             h.run_event_counts[key_of(rows[0])] = {{"roll", 0}, {"dive", 3}};
             h.run_event_counts[key_of(rows[1])] = {{"dive", 2}, {"roll", 1}};
             h.run_event_counts[key_of(rows[2])] = {{"Flip", 4}};
         },
         {"before"}},
        {"bucket keys",
         [&](DesktopHome& h) {
             // The bucket lets rows through by key. The keys name the third and fifth rows, and
             // the future row passes since the range is All in this case.
             h.selected_bucket_filter = SelectedBucketFilter{"2025-06-15", {}, {key_of(rows[2]), key_of(rows[4])}};
         },
         {"seen", "future"}},
        {"a search of spaces passes all", [](DesktopHome& h) { h.description_search_text = " \t\u00a0"; },
         {"edge", "before", "seen", "undated", "future"}},
        {"search is trimmed and ASCII case-blind; a row without summary fails",
         [](DesktopHome& h) { h.description_search_text = "  Loop "; }, {"edge", "before", "seen"}},
        {"search is a substring of the trimmed summary",
         [](DesktopHome& h) { h.description_search_text = "power loop"; }, {"seen"}},
    };
    // A new fixture for every case keeps a filter set by one from leaking into the next.
    for (const auto& c : cases) {
        HomeFixture f;
        f.with([&](DesktopHome& h, auto&) {
            // The neutral range goes in before the case's setup, so a case that sets no range
            // tests its own filter alone.
            h.settings.range = TimeRange::All;
            h.library_rows = rows;
            c.setup(h);
        });
        EXPECT_EQ(f.filtered_ids(), c.expected) << c.name;
    }
}

TEST(FilteredVideos, ReturnsReferencesIntoTheLibraryRows) {
    HomeFixture f;
    DesktopHome& h = f.h();
    h.settings.range = TimeRange::All;
    // The first and third rows share both video id and run id, which shows that filtering does not
    // merge duplicates.
    h.library_rows = {row("a"), row("b"), row("a")};
    const auto filtered = h.filtered_videos();
    ASSERT_EQ(filtered.size(), 3u);
    // The result holds pointers into library_rows, so it is valid only until that vector is
    // reassigned or reallocated.
    EXPECT_EQ(filtered[1], &h.library_rows[1]);
    EXPECT_EQ(h.collect_filtered_video_ids(), (std::vector<std::string>{"a", "b", "a"})) << "repeats kept";
}

// Ids count from zero and match the row's index, so a row's page can be read from its name. The
// rows are undated and therefore pass a time range.
std::vector<ProcessedFileRow> numbered_rows(std::size_t n) {
    std::vector<ProcessedFileRow> rows;
    for (std::size_t i = 0; i < n; ++i) rows.push_back(row("vid-" + std::to_string(i)));
    return rows;
}

TEST(VideosPage, FollowsTheSelectedRowOrStaysWithinThePageCount) {
    struct Case {
        std::size_t rows;
        std::size_t page;
        std::optional<std::string> selected;
        std::size_t expected;
    };
    // The expected pages follow from 50 rows a page. 120 rows fill pages 0 to 2, so page 7 falls
    // back to 2, and an unlisted selection changes nothing about that. A listed one decides the
    // page: vid-100 is on 100 / 50 = 2, though the page was 0. Exactly 50 rows leave only page 0,
    // the 51st opens page 1, and an empty library gives 0.
    for (const Case& c : {Case{120, 7, std::nullopt, 2}, Case{120, 7, "not-listed", 2}, Case{0, 7, std::nullopt, 0},
                         Case{120, 0, "vid-100", 2}, Case{120, 1, std::nullopt, 1}, Case{50, 1, std::nullopt, 0},
                         Case{51, 1, std::nullopt, 1}}) {
        HomeFixture f;
        DesktopHome& h = f.h();
        h.settings.range = TimeRange::All;
        h.library_rows = numbered_rows(c.rows);
        h.videos_page = c.page;
        h.selected_video_id = c.selected;
        h.sync_videos_page();
        EXPECT_EQ(h.videos_page, c.expected) << c.rows << " rows, page " << c.page;
    }
}

TEST(Selection, SelectingAnotherVideoResetsItsStateButKeepsPopovers) {
    HomeFixture f;
    f.with([](DesktopHome& h, Context<DesktopHome>& cx) {
        h.settings.range = TimeRange::All;
        h.library_rows = numbered_rows(60);
        h.select_video("vid-1", std::string("run-vid-1"), cx);
        // State belonging to the first video is set by hand, so that the second selection has
        // something to clear.
        h.details_modal_open = true;
        h.map_modal_open = true;
        h.source_error = "Video source unavailable.";
        h.open_popovers.open("videos-row-menu-popover");
        h.select_video("vid-55", std::string("run-vid-55"), cx);
    });
    const DesktopHome& h = f.h();
    EXPECT_EQ(h.selected_video_id, "vid-55");
    EXPECT_EQ(h.selected_run_id, "run-vid-55");
    EXPECT_FALSE(h.details_modal_open);
    EXPECT_FALSE(h.map_modal_open);
    EXPECT_EQ(h.source_error, std::nullopt);
    EXPECT_TRUE(h.open_popovers.is_open("videos-row-menu-popover"));
    // Row 55 lies on page 55 / 50 = 1; selecting it moves the page without a separate sync call.
    EXPECT_EQ(h.videos_page, 1u) << "the page shows the new selection";
}

TEST(Selection, AReconcileThatDropsTheSelectionClosesEveryPopover) {
    HomeFixture f;
    DesktopHome& h = f.h();
    h.settings.range = TimeRange::All;
    h.library_rows = numbered_rows(3);
    h.selected_video_id = "vid-2";
    // The run id matches no row on purpose: a selection survives a reconcile as long as its video
    // is still listed.
    h.selected_run_id = "an-older-run";
    h.open_popovers.open("shared-filters-drone-popover");
    h.reconcile_selected_video();
    EXPECT_EQ(h.selected_video_id, "vid-2") << "only the video id is compared";
    EXPECT_FALSE(h.open_popovers.empty());

    h.details_modal_open = true;
    // The search removes the selected video from the filtered list while it stays in the library,
    // which is enough to drop the selection.
    h.description_search_text = "nothing matches this";
    h.reconcile_selected_video();
    EXPECT_EQ(h.selected_video_id, std::nullopt);
    EXPECT_EQ(h.selected_run_id, std::nullopt);
    EXPECT_TRUE(h.open_popovers.empty());
    EXPECT_FALSE(h.details_modal_open);
}

TEST(Selection, EnsureSelectsTheFirstFilteredRowOrNothing) {
    HomeFixture f;
    f.with([](DesktopHome& h, Context<DesktopHome>& cx) {
        h.settings.range = TimeRange::All;
        // A page left over from a longer list has to return to 0 when there is nothing to select.
        h.videos_page = 4;
        h.ensure_video_selected(cx);
        EXPECT_EQ(h.selected_video_id, std::nullopt);
        EXPECT_EQ(h.videos_page, 0u);

        h.library_rows = numbered_rows(3);
        // A selection that is no longer listed is replaced by the first filtered row, and the run
        // id is set along with it.
        h.selected_video_id = "gone";
        h.ensure_video_selected(cx);
        EXPECT_EQ(h.selected_video_id, "vid-0");
        EXPECT_EQ(h.selected_run_id, "run-vid-0");
    });
}

TEST(Popovers, OpeningOrClosingTwiceChangesTheSetOnce) {
    HomeFixture f;
    DesktopHome& h = f.h();
    // The return value tells whether the set changed, so a repeated call reports false and adds no
    // second entry.
    EXPECT_TRUE(h.set_popover_open("videos-row-menu-popover", true));
    EXPECT_FALSE(h.set_popover_open("videos-row-menu-popover", true));
    EXPECT_EQ(h.open_popovers.ids().size(), 1u);
    EXPECT_TRUE(h.set_popover_open("videos-row-menu-popover", false));
    EXPECT_FALSE(h.set_popover_open("videos-row-menu-popover", false));
}

TEST(LibraryMapArea, HasAFloorAndDropsALayoutMadeForAnotherSize) {
    HomeFixture f;
    DesktopHome& h = f.h();
    h.library_map_area = {0, 0};
    // The area is the window less 308 by 200, as the 1200 x 774 case below shows. Here that would
    // be 192 x 200, so both sides are raised to 320.
    h.preview_area_size(500, 400);
    EXPECT_EQ(h.library_map_area, (Size{320, 320}));

    h.preview_area_size(1200, 774);
    EXPECT_EQ(h.library_map_area, (Size{892, 574}));
    h.library_map_layout = LibraryMapLayout{{892, 574}};
    // The new area would be 892.2 x 574.3. Neither side moved by half a point, so the old size and
    // the layout made for it both stay.
    h.preview_area_size(1200.2f, 774.3f);
    EXPECT_EQ(h.library_map_area, (Size{892, 574})) << "less than half a point apart: kept";
    ASSERT_TRUE(h.library_map_layout);
    // The height now differs by a whole point. Both sides are then taken over, the width too,
    // although it changed by just 0.2.
    h.preview_area_size(1200.2f, 775.0f);
    EXPECT_NEAR(h.library_map_area.width, 892.2f, 1e-3);
    EXPECT_NEAR(h.library_map_area.height, 575.0f, 1e-3);
    EXPECT_FALSE(h.library_map_layout) << "the layout was made for the old size";
}

TEST(SharedActions, BlankTextAndRetainedValues) {
    EXPECT_EQ(non_blank_text(std::nullopt), std::nullopt);
    // The ideographic space U+3000 counts as blank. Text that is not blank comes back untrimmed,
    // as the next check shows.
    EXPECT_EQ(non_blank_text(std::string(" \u3000\n")), std::nullopt);
    EXPECT_EQ(non_blank_text(std::string(" a ")), " a ");

    struct Case {
        std::vector<std::string> list, allowed, expected;
    };
    // The loop variable is a copy because the function edits the list in place. Survivors keep the
    // list's order, not that of the allowed values, and a repeat is dropped after its first
    // occurrence. The comparison is case-sensitive, so "A" goes, and an empty allowed list clears
    // everything.
    for (auto c : {Case{{"a", "b", "a", "c"}, {"a", "c"}, {"a", "c"}}, Case{{"a", "b"}, {}, {}},
                   Case{{"c", "A", "a", "c"}, {"a", "c", "b"}, {"c", "a"}}}) {
        retain_present_values(c.list, c.allowed);
        EXPECT_EQ(c.list, c.expected);
    }
}

}  // namespace
}  // namespace orvane::desktop
