// The Maneuvers page: the list order, expanding and collapsing a trick on a real database, the
// replay steppers and chips, the event cards, the star's snippet rules, the strip's window,
// prefetch and wheel, the page sizes and split drag, the keys and the Timeline button.
#include "desktop/app.hpp"
#include "desktop/video_timeline/video_timeline.hpp"
#include "desktop/maneuvers/achievement_timeline_store.hpp"
#include "desktop/home/home.hpp"
#include "desktop/maneuvers/maneuver_actions.hpp"
#include "desktop/maneuvers/maneuvers.hpp"
#include "desktop/maneuvers/maneuvers_render.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>
#include <variant>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;
using core::achievements::AchievementEventRow;
using core::achievements::AchievementTrickCount;
using processor::persistence::videos::saved_cuts::SavedCutClip;

// Checks the Maneuvers page at two levels. The rule tests call its pure functions (sorting, names,
// snippet ranges, strip window, layout sizes) with worked values, while the page tests open the
// main window on a seeded SQLite library and read back both view state and drawn text.
// ManeuverPage drops the overview that start-up delivers, so a test has to call load_overview
// before the list has rows to select. Its update helper changes the view, notifies it and settles
// the window, so the elements read afterwards reflect the change. The expected counts in the page
// tests follow from the rows written by seed_library.
std::vector<std::string> names_of(const std::vector<AchievementTrickCount>& rows) {
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(r.display_name);
    return names;
}

TEST(ManeuverOrder, EachOrderSortsByItsKeysBytewise) {
    // The rows hold two ties: Roll and Loop with count 5, and "zed" and "Zed" with count 0, which
    // differ in the case of one letter.
    const std::vector<AchievementTrickCount> rows = {
        {"roll", "Roll", 5}, {"loop", "Loop", 5}, {"flip", "Flip", 7}, {"zed", "zed", 0}, {"abc", "Zed", 0}};
    // Equal counts fall back to the name, ascending in both count orders, so Loop stays ahead of
    // Roll either way. Names compare by byte, which puts "Zed" before "zed".
    struct Case {
        ManeuverSortOrder order;
        std::vector<std::string> names;
    } cases[] = {
        {ManeuverSortOrder::CountDescending, {"Flip", "Loop", "Roll", "Zed", "zed"}},
        {ManeuverSortOrder::CountAscending, {"Zed", "zed", "Loop", "Roll", "Flip"}},
        {ManeuverSortOrder::Name, {"Flip", "Loop", "Roll", "Zed", "zed"}},
    };
    for (const auto& c : cases) {
        // Sorting works in place, so each order starts from a fresh copy of the unsorted rows.
        auto sorted = rows;
        sort_maneuver_rows(sorted, c.order);
        EXPECT_EQ(names_of(sorted), c.names) << static_cast<int>(c.order);
    }
    // Equal names fall back to the trick id.
    std::vector<AchievementTrickCount> twins = {{"b", "Same", 1}, {"a", "Same", 1}};
    sort_maneuver_rows(twins, ManeuverSortOrder::Name);
    EXPECT_EQ(twins.front().trick_id, "a");
}

TEST(ManeuverRules, SteppersTitleCaseAndChipTexts) {
    // The result is held between 0 and the maximum after the step. A stored 45 with maximum 30
    // becomes 30 in both directions, since 44 is still too high. Stepping down from 0 stays at 0,
    // and the largest 32-bit value plus one ends at 60 instead of wrapping round to 0.
    struct Step {
        std::uint32_t value;
        int step;
        std::uint32_t max, want;
    } steps[] = {{30, 1, 30, 30}, {0, -1, 30, 0}, {45, 1, 30, 30}, {45, -1, 30, 30}, {5, 1, 30, 6},
                 {5, -1, 30, 4},  {60, 1, 60, 60}, {std::numeric_limits<std::uint32_t>::max(), 1, 60, 60}};
    for (const auto& s : steps) EXPECT_EQ(step_replay_setting(s.value, s.step, s.max), s.want) << s.value << s.step;

    // A name that already has a capital is left as it is ("FPV dive", "LOOPS"). Otherwise blanks
    // at the ends are trimmed and the first letter is raised, as is one after a space, hyphen or
    // underscore. Raising works on characters, not bytes: the two-byte e-acute becomes its
    // capital, and a leading sharp s becomes "SS".
    struct Name {
        std::string in, out;
    } names[] = {{"power loop", "Power Loop"},      {"FPV dive", "FPV dive"},     {"\xC3\xA9lan turn", "\xC3\x89lan Turn"},
                 {"  loop  ", "Loop"},              {"LOOPS", "LOOPS"},           {"a-b_c d", "A-B_C D"},
                 {"inverted_dive", "Inverted_Dive"}, {"split-s", "Split-S"},      {"\xC3\x9F" "ig", "SSig"},
                 {"Power Loop", "Power Loop"}};
    for (const auto& n : names) EXPECT_EQ(maneuver_display_name(n.in), n.out) << n.in;

    // The setting is picked by its label. Exactly 1 gives the singular "second", while 0 takes the
    // plural. Keep Playing changes the After text but not the Dedupe text, and an unknown label
    // gives an empty string.
    EXPECT_EQ(replay_setting_description("Before", 2, false), "Jump 2 seconds before the selected event when seeking");
    EXPECT_EQ(replay_setting_description("After", 1, false), "Auto-advance 1 second after the selected event");
    EXPECT_EQ(replay_setting_description("After", 0, true), "Auto-advance after 0 seconds is disabled while Keep Playing is on");
    EXPECT_EQ(replay_setting_description("Dedupe", 10, true), "Hide repeated maneuver events that happen within 10 seconds");
    EXPECT_EQ(replay_setting_description("Other", 10, true), "");
}

TEST(ManeuverRules, ChartKeyPrefersExactThenTrickMatchThenNormalForm) {
    // An exact key wins even when a looser match stands earlier: "roll" is chosen over the
    // preceding "barrel roll". Without one, "Barrel Roll" is accepted for the trick roll, and
    // "Custom Move" for custom_move once both are brought to the same form. A trick made of
    // hyphens alone matches nothing.
    struct Case {
        std::vector<std::string> types;
        std::string trick;
        std::optional<std::string> want;
    } cases[] = {
        {{"barrel roll", "roll"}, "roll", "roll"},
        {{"Barrel Roll"}, "roll", "Barrel Roll"},
        {{"loop"}, "roll", std::nullopt},
        {{"Custom Move"}, "custom_move", "Custom Move"},
        {{"roll"}, "---", std::nullopt},
        {{}, "roll", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_chart_event_key(c.types, c.trick), c.want) << c.trick;
}

TEST(ManeuverRules, SnippetRangesFollowTheEventAndTheVideo) {
    // The range is offset - before to offset + after, cut to the video. An event at 5 with 8
    // before starts at 0 and reports 5 before; one at 58 with 4 after ends at 60 and reports 2
    // after. An event at 70 in a 60 s video still gives 40 to 60 with 30 before, but with 3 before
    // it would start at 67, past the end, and gives nothing. A duration of zero or less counts as
    // unknown, and a range of no length is refused.
    struct Case {
        double offset;
        std::uint32_t before, after;
        std::optional<double> duration;
        std::optional<std::array<double, 4>> want;  // start, end, before, after
    } cases[] = {
        {5, 8, 4, 60.0, std::array<double, 4>{0, 9, 5, 4}},
        {58, 3, 4, 60.0, std::array<double, 4>{55, 60, 3, 2}},
        {70, 3, 4, 60.0, std::nullopt},
        {70, 30, 4, 60.0, std::array<double, 4>{40, 60, 30, 0}},
        {70, 3, 4, 0.0, std::array<double, 4>{67, 74, 3, 4}},
        {70, 3, 4, -5.0, std::array<double, 4>{67, 74, 3, 4}},
        {70, 3, 4, std::nullopt, std::array<double, 4>{67, 74, 3, 4}},
        {0, 0, 0, std::nullopt, std::nullopt},
        {10.5, 2, 2, std::nullopt, std::array<double, 4>{8.5, 12.5, 2, 2}},
        {1000, 0, 400, std::nullopt, std::array<double, 4>{1000, 1400, 0, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        const auto range = maneuver_snippet_range(c.offset, c.before, c.after, c.duration);
        // An ASSERT, because the checks below dereference both optionals; a mismatch has to stop
        // the test here.
        ASSERT_EQ(range.has_value(), c.want.has_value());
        if (!range) continue;
        EXPECT_DOUBLE_EQ(range->start, (*c.want)[0]);
        EXPECT_DOUBLE_EQ(range->end, (*c.want)[1]);
        EXPECT_EQ(range->before_seconds, (*c.want)[2]);
        EXPECT_EQ(range->after_seconds, (*c.want)[3]);
    }
}

TEST(ManeuverRules, StripWindowPrefetchAndWheel) {
    // 300 px shows two cards per view: a target two past the first is outside.
    const auto window = replay_visible_window(10, 0, 300.0f);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->first, 0u);
    EXPECT_EQ(window->end, 2u);
    // The second argument is the target card. Card 2 equals the window's exclusive end and so lies
    // outside, while card 1 is visible. With 5 or 0 as the first argument no scroll is wanted,
    // even for card 9, which is far outside.
    EXPECT_TRUE(replay_scroll_needed(4, 2, window));
    EXPECT_FALSE(replay_scroll_needed(1, 1, window));
    EXPECT_FALSE(replay_scroll_needed(5, 9, window));
    EXPECT_FALSE(replay_scroll_needed(0, 9, window));
    EXPECT_TRUE(replay_scroll_needed(3, 0, std::nullopt)) << "no bounds yet: always ordered";
    // There is no window without measured bounds, nor for an empty strip. Callers must handle the
    // missing value, as replay_scroll_needed does above.
    EXPECT_FALSE(replay_visible_window(10, 0, std::nullopt));
    EXPECT_FALSE(replay_visible_window(0, 0, 300.0f));
    const auto scrolled = replay_visible_window(10, 1000, 50.0f);
    EXPECT_EQ(scrolled->first, 8u);
    EXPECT_EQ(scrolled->end, 9u) << "narrow bounds count as one card";
    // A scroll offset far beyond three cards is held at the last index, 2, so the window never
    // starts outside the list.
    EXPECT_EQ(replay_visible_window(3, 5000, 300.0f)->first, 2u);

    // The visible range is widened by 8 cards on both sides and cut to the list: 10 to 15 of 100
    // becomes 2 to 23, and 3 to 5 of 6 becomes 0 to 6.
    const auto prefetch = replay_prefetch_range(10, 15, 100);
    EXPECT_EQ(prefetch.first, 2u);
    EXPECT_EQ(prefetch.end, 23u);
    EXPECT_EQ(replay_prefetch_range(3, 5, 6).first, 0u);
    EXPECT_EQ(replay_prefetch_range(3, 5, 6).end, 6u);
    EXPECT_EQ(replay_prefetch_range(100, 104, 100).end, 0u) << "a range past the end prefetches nothing";

    // The flag marks a delta counted in lines, which is multiplied by the line height: 3 x 20 =
    // 60. Without it the delta is taken as it is. The axis with the larger magnitude decides, so
    // (-2, -10) gives -10, and the sign is kept.
    EXPECT_FLOAT_EQ(replay_wheel_distance({0, 3, true}, 20), 60);
    EXPECT_FLOAT_EQ(replay_wheel_distance({0, -3, true}, 20), -60);
    EXPECT_FLOAT_EQ(replay_wheel_distance({-2, -10, false}, 20), -10);
    EXPECT_FLOAT_EQ(replay_wheel_distance({7, -7, false}, 20), 7) << "a tie keeps the horizontal part";
    EXPECT_FLOAT_EQ(replay_wheel_distance({0, 0, false}, 20), 0);
}

TEST(ManeuverRules, PageLayoutAndSplitDrag) {
    // The replay panel takes the ratio's share of the available height, 0.43 x 586 = 251.98, and
    // the list gets the remaining 334.02. The player is 66 smaller than its panel.
    const auto l = maneuver_page_layout(1152, 774, false, 0.43f);
    EXPECT_FLOAT_EQ(l.available_height, 586);
    EXPECT_FLOAT_EQ(l.header_height, 42);
    EXPECT_FLOAT_EQ(l.preview_height, 594);
    EXPECT_NEAR(l.replay_panel_height, 251.98f, 1e-3);
    EXPECT_NEAR(l.player_height, 185.98f, 1e-3);
    EXPECT_NEAR(l.list_height, 334.02f, 1e-3);
    EXPECT_FLOAT_EQ(l.list_width, 1064);
    // With the flag set the player gives up another 34, from 185.98 to 151.98.
    EXPECT_NEAR(maneuver_page_layout(1152, 774, true, 0.43f).player_height, 151.98f, 1e-3);
    // A very small window runs into the floors: 180 for the replay panel, 320 for the list's width
    // and at least 128 for its height. The parts may then exceed the window.
    const auto tiny = maneuver_page_layout(200, 200, false, 0.2f);
    EXPECT_FLOAT_EQ(tiny.replay_panel_height, 180);
    EXPECT_FLOAT_EQ(tiny.list_width, 320);
    EXPECT_GE(tiny.list_height, 128);

    // The drag remembers where it began (300), the ratio at that moment and the available height.
    // Moving to 400 adds 100 / 586 = 0.1706 to 0.43. The result is held between 0.2 and 0.8
    // however far the pointer travels.
    ManeuverSplitDrag drag{1, 300, 0.43f, 586};
    EXPECT_NEAR(maneuver_split_ratio_for(drag, 400), 0.6006f, 1e-4);
    EXPECT_FLOAT_EQ(maneuver_split_ratio_for(drag, -2000), 0.2f);
    EXPECT_FLOAT_EQ(maneuver_split_ratio_for(drag, 5000), 0.8f);
    EXPECT_FLOAT_EQ(maneuver_page_layout(1152, 774, false, 0.2f).replay_panel_height, 180) << "0.2 x 586 is below 180";
}

// Makes an event of the trick "loop" in a 60 s recording, whatever key is passed. Neither a run
// time nor a last-seen time is set, so date tests add the one they need.
AchievementEventRow event_row(std::string key, std::optional<double> offset, std::string run = "run-1") {
    AchievementEventRow r;
    r.trick_id = "loop";
    r.video_id = "vid-a";
    r.run_id = std::move(run);
    // The key is copied here before the next line moves it into the label; in the opposite order
    // this would copy a moved-from string.
    r.event_key = key;
    r.event_label = std::move(key);
    r.event_offset_seconds = offset;
    r.input_path = "/flights/a.mp4";
    r.video_duration_seconds = 60;
    return r;
}

TEST(ManeuverCards, DatesTimesAndPopoverIds) {
    AchievementEventRow bare = event_row("loop", std::nullopt);
    EXPECT_EQ(maneuver_event_date_text(bare), "-");
    EXPECT_EQ(maneuver_event_time_text(bare), "--:--:-- \u00B7 \u2014");
    AchievementEventRow epoch = event_row("loop", 75.0);
    // A run time of 0 is a real moment and must show as 1970-01-01, not as a missing date.
    epoch.run_ts = 0;
    EXPECT_EQ(maneuver_event_date_text(epoch), "1970-01-01");
    EXPECT_EQ(maneuver_event_time_text(epoch), "00:00:00 \u00B7 01:15");
    // From one hour on, the offset gains an hours part: 3661 s is 1:01:01, where 75 s is 01:15.
    // With no run time set, the date comes from last_seen_at.
    AchievementEventRow seen = event_row("loop", 3661.0);
    seen.last_seen_at = 1700000000;
    EXPECT_EQ(maneuver_event_date_text(seen), "2023-11-14");
    EXPECT_EQ(maneuver_event_time_text(seen), "22:13:20 \u00B7 1:01:01");
    AchievementEventRow huge = event_row("loop", 1.0);
    // A time too large to be turned into a calendar date falls back to the same "-" as a missing
    // one.
    huge.run_ts = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(maneuver_event_date_text(huge), "-");

    // The key is lowercased and its space becomes an underscore, so "Barrel Roll" and
    // "barrel_roll" give the same text. The index at the end is what keeps the two popovers apart.
    EXPECT_EQ(maneuver_event_popover_id(event_row("Barrel Roll", 1.0), 3),
              "achievements-timeline-event-popover-barrel_roll-vid-a-3");
    EXPECT_EQ(maneuver_event_popover_id(event_row("barrel_roll", 1.0), 4),
              "achievements-timeline-event-popover-barrel_roll-vid-a-4");
}

// A library database with tricks, an off-catalogue key and a run with a blank status.
void seed_library(const std::filesystem::path& db) {
    namespace p = processor::persistence;
    auto session = p::open_session(db.string(), std::nullopt);
    ASSERT_TRUE(session) << session.error();
    p::Connection& c = *session->connection;
    // The tables must exist before the first insert, since the session starts on a new database
    // file.
    ASSERT_TRUE(p::ensure_run_persistence_schema(c));
    // A failed ASSERT in here leaves only the lambda, not seed_library. The later statements still
    // run, so the first reported failure is the one to look at.
    const auto exec = [&](std::string_view sql, std::initializer_list<p::Value> params) {
        auto done = c.execute(sql, params);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    };
    // Adds a recording and its one run, always called run-1. The file name is the part of the path
    // after the last slash, and the status is stored exactly as given.
    const auto video = [&](const std::string& id, const std::string& path, std::optional<std::string> status) {
        exec("INSERT INTO videos (video_id, input_path, input_file_name, first_seen_at, last_seen_at) VALUES (?1, ?2, "
             "?3, '1700000500', '1700000500')",
             {id, path, path.substr(path.rfind('/') + 1)});
        exec("INSERT INTO video_outputs (video_id, run_id, schema_version, created_at, status, output_format, "
             "artifact_uri, checksum_sha256, video_duration_seconds) VALUES (?1, 'run-1', '1', '1700000000', ?2, "
             "'json', 'a.json', 'x', 120)",
             {id, status});
    };
    // Attaches an event to run-1 of the recording, so the recording has to be added with `video`
    // under the same id.
    const auto event = [&](const std::string& id, int index, const std::string& key, double offset) {
        exec("INSERT INTO run_event_extractions (video_id, run_id, event_index, event_key, event_offset_seconds) "
             "VALUES (?1, 'run-1', ?2, ?3, ?4)",
             {id, index, key, offset});
    };
    video("vid-a", "/flights/a.mp4", std::string("success"));
    // The padded, capitalised status still counts as a success. The blank one of vid-c does not,
    // so its loop is missing from the totals.
    video("vid-b", "/flights/b.mp4", std::string(" Success "));
    video("vid-c", "/flights/c.mp4", std::string("  "));
    // These rows fix the numbers the page tests expect. Loop counts 4: three in vid-a and one in
    // vid-b. Of vid-a's loops the one at 7 s is too close to the one at 5 s and is hidden, whereas
    // vid-b's at 8 s belongs to another recording and stays, which leaves 3 cards.
    event("vid-a", 0, "loop", 5);
    event("vid-a", 1, "loop", 7);
    event("vid-a", 2, "loop", 30);
    event("vid-a", 3, "Barrel Roll", 12);
    // This key belongs to no catalogue trick, so it gets a row of its own next to the 21 catalogue
    // rows.
    event("vid-a", 4, "power dive", 20);
    event("vid-b", 0, "loop", 8);
    event("vid-b", 1, "flip", 3);
    event("vid-c", 0, "loop", 1);
    // The run vid-a was analysed from: 10 fps at 320 px.
    exec("UPDATE video_outputs SET processed_fps = 10, processed_height = 320 WHERE video_id = 'vid-a'", {});
}

// Opens the real main window in the headless context on a seeded library, then returns it to the
// state before the overview arrived. Several tests rely on that empty state.
struct ManeuverPage {
    TempDir dir = testing::make_test_dir("orvane-maneuvers-");
    TestAppContext t{Size{1152, 774}};
    DesktopStartupConfig config;
    DesktopPlatform platform;
    Entity<DesktopHome> home;

    ManeuverPage() {
        config = testing::startup_config_in(dir.path() / "orvane");
        // Seeding comes before the window opens, because the start-up refresh reads this database
        // and the constructor checks that it delivered an overview.
        seed_library(config.database.url);
        // The platform's window factory is replaced by one that opens the window in the test
        // context. It captures `this`, so the fixture must stay at its address.
        platform.open_window = [this](const WindowOptions&, App::RootFn root) -> Result<Window*> {
            return &t.open_window(std::move(root));
        };
        auto main = open_main_window(t.app(), platform, config);
        EXPECT_TRUE(main) << main.error();
        home = main->home;
        testing::settle_window(t);
        // The start-up refresh delivered the library's overview; the tests hand it over themselves.
        EXPECT_TRUE(read().maneuvers.achievement_overview);
        home.update(t.app(), [](DesktopHome& h, Context<DesktopHome>& cx) {
            // Dropped so that a test can see the page without data first; load_overview brings it
            // back when wanted.
            h.maneuvers.achievement_overview.reset();
            cx.notify();
        });
        testing::settle_window(t);
    }
    const DesktopHome& read() { return home.read(t.app()); }
    template <class F>
    auto update(F&& fn) {
        using R = decltype(fn(std::declval<DesktopHome&>(), std::declval<Context<DesktopHome>&>()));
        if constexpr (std::is_void_v<R>) {
            home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
                fn(h, cx);
                cx.notify();
            });
            testing::settle_window(t);
        } else {
            // The result is kept in a local across the settle, so the caller gets it after the
            // window has caught up. The type must be default-constructible and assignable.
            R out{};
            home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
                out = fn(h, cx);
                cx.notify();
            });
            testing::settle_window(t);
            return out;
        }
    }
    void load_overview() {
        // Reads the overview straight from the database on this thread and hands it to the view,
        // so no refresh has to be awaited.
        auto overview = core::achievements::load_achievement_overview(config.database);
        ASSERT_TRUE(overview) << overview.error();
        update([&](DesktopHome& h, Context<DesktopHome>&) {
            // The overview and the tab change in a single update, so the page is first drawn with
            // its rows in place.
            h.maneuvers.achievement_overview = *overview;
            h.set_home_tab(HomeTab::Achievements);
        });
    }
    // Gives the row's index in the current sort order; it is out of date as soon as the order
    // changes. An unknown trick gives the row count, one past the last row, so compare the result
    // with the count before using it as an index.
    std::size_t row_of(std::string_view trick) {
        const auto& rows = sorted_maneuvers(read().maneuvers);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].trick_id == trick) return i;
        }
        return rows.size();
    }
    const AchievementTimelineDataStore& store() { return read().achievement_timeline_store.read(t.app()); }
};

TEST(ManeuverPageTest, TheReplayPreviewShowsOnlyThePickedEventsRecording) {
    ManeuverPage p;
    // The Video Library page left the shared preview on a recording of its own.
    const std::filesystem::path library_clip = p.dir.path() / "library.mp4";
    // The clip has to exist on disk so that the preview counts as a usable source. Its content is
    // not a video and need not be.
    std::ofstream(library_clip) << "not a maneuver";
    p.update([&](DesktopHome& h, Context<DesktopHome>&) {
        // Puts a ready source into the shared preview. The Maneuvers panel must still show its
        // prompt, since no event has been picked there.
        h.preview_source = PreviewSourceState::ready(PreviewSource{library_clip.string(), 4, false});
    });
    p.load_overview();
    EXPECT_NE(p.t.text_of("achievements-replay-panel").find("Open a maneuver and pick an event to replay it here."),
              std::string::npos)
        << p.t.text_of("achievements-replay-panel");

    // The picked dive's recording is not there: the panel says so once the check has answered.
    const std::size_t loop = p.row_of("loop");
    EXPECT_TRUE(p.update(
        [&](DesktopHome& h, Context<DesktopHome>& cx) { return apply_maneuver_selection(h, "loop", loop, cx.app()); }));
    EXPECT_TRUE(p.update(
        [&](DesktopHome& h, Context<DesktopHome>& cx) { return focus_maneuver_event(h, 0, 0, p.t.window(), cx); }));
    // The source check answers some time after the pick. The loop allows it up to 300 x 10 ms,
    // about 3 s, and each empty update lets the window take in what has arrived. If the answer
    // never comes, the text check below fails and prints the panel.
    for (int i = 0; i < 300 && !p.read().source_check.unavailable_sources.missing("/flights/a.mp4"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        p.update([](DesktopHome&, Context<DesktopHome>&) {});
    }
    const std::string panel = p.t.text_of("achievements-replay-panel");
    EXPECT_NE(panel.find("Video source unavailable."), std::string::npos) << panel;
    // The panel must not borrow the Video Library page's prompt when its own source is missing.
    EXPECT_EQ(panel.find("Select a video row to preview it here."), std::string::npos) << panel;
}

TEST(ManeuverPageTest, ExpandCollapseAndSwitchOnARealLibrary) {
    ManeuverPage p;
    EXPECT_FALSE(p.update([](DesktopHome& h, Context<DesktopHome>& cx) { return open_maneuver_at(h, 0, cx.app()); }))
        << "no overview yet: nothing to open";
    p.load_overview();
    const auto& rows = sorted_maneuvers(p.read().maneuvers);
    ASSERT_EQ(rows.size(), 22u) << "21 catalogue tricks and the off-catalogue key";
    EXPECT_EQ(rows.front().trick_id, "loop") << "most frequent first";
    EXPECT_EQ(rows.front().count, 4);

    const std::size_t loop = p.row_of("loop");
    // Applying a selection toggles: on a closed row it opens the trick, and on the open one,
    // further down, it collapses it.
    EXPECT_TRUE(p.update(
        [&](DesktopHome& h, Context<DesktopHome>& cx) { return apply_maneuver_selection(h, "loop", loop, cx.app()); }));
    EXPECT_EQ(p.read().maneuvers.expanded_trick_id, "loop");
    EXPECT_FALSE(p.read().maneuvers.maneuver_timeline_loading);
    EXPECT_EQ(p.read().maneuvers.maneuver_events.size(), 4u) << "the run with a blank status is not counted";
    EXPECT_EQ(p.read().maneuvers.maneuver_visible_indices.size(), 3u) << "loop at 7 s repeats the one at 5 s";
    EXPECT_EQ(p.read().maneuvers.selected_visible_index, 0u);
    EXPECT_EQ(p.read().maneuvers.replay_scroll_mode, 4);
    EXPECT_NE(p.t.text_of("achievements-timeline-title").find("Replay Timeline (3)"), std::string::npos);
    // Element indices start at 0, so index 2 is the third and last card.
    EXPECT_NE(p.t.find(element_id("achievements-timeline-row", 2)), nullptr);
    EXPECT_EQ(p.t.text_of(element_id("achievements-replay", loop)), "Hide");

    // The keyboard on the open row reloads nothing and reports no change.
    EXPECT_FALSE(
        p.update([&](DesktopHome& h, Context<DesktopHome>& cx) { return open_maneuver_at(h, loop, cx.app()); }));

    // Another trick replaces the events at once.
    const std::size_t roll = p.row_of("roll");
    // No collapse is needed between two tricks; the events of the old one must not remain beside
    // the new ones.
    EXPECT_TRUE(
        p.update([&](DesktopHome& h, Context<DesktopHome>& cx) { return open_maneuver_at(h, roll, cx.app()); }));
    EXPECT_EQ(p.read().maneuvers.expanded_trick_id, "roll");
    ASSERT_EQ(p.read().maneuvers.maneuver_events.size(), 1u);
    // The event was stored under "Barrel Roll" but is listed for the trick roll, so the match
    // between key and trick is looser than plain equality.
    EXPECT_EQ(p.read().maneuvers.maneuver_events.front().event_key, "Barrel Roll");

    // Clicking the open row collapses it and empties the store.
    EXPECT_TRUE(p.update(
        [&](DesktopHome& h, Context<DesktopHome>& cx) { return apply_maneuver_selection(h, "roll", roll, cx.app()); }));
    EXPECT_FALSE(p.read().maneuvers.expanded_trick_id);
    EXPECT_TRUE(p.read().maneuvers.maneuver_events.empty());
    EXPECT_EQ(p.read().maneuvers.selected_row, roll) << "a collapsed row stays selected";
    // Collapsing has to clear both the cached events and the pending request; a late answer could
    // otherwise fill a timeline that is closed.
    EXPECT_TRUE(p.store().cache.empty());
    EXPECT_FALSE(p.store().pending_request);
    EXPECT_EQ(p.t.text_of(element_id("achievements-replay", roll)), "Replay");
    EXPECT_EQ(p.t.find("achievements-replay-timeline"), nullptr);

    // A trick id made of spaces is refused and reports no change.
    EXPECT_FALSE(
        p.update([](DesktopHome& h, Context<DesktopHome>& cx) { return select_maneuver(h, "   ", cx.app()); }));
}

TEST(ManeuverPageTest, TheOffCatalogueTrickAndTheEmptyTimeline) {
    ManeuverPage p;
    p.load_overview();
    const std::size_t dive = p.row_of("power dive");
    // row_of answers 22 for an unknown trick, so this stops the test before that value is used as
    // a row.
    ASSERT_LT(dive, 22u);
    EXPECT_EQ(p.t.text_of(element_id("achievements-row-name", dive)), "Power Dive");
    p.update(
        [&](DesktopHome& h, Context<DesktopHome>& cx) { apply_maneuver_selection(h, "power dive", dive, cx.app()); });
    EXPECT_EQ(p.read().maneuvers.maneuver_events.size(), 1u);

    // Orbit is in the catalogue but has no events. It can still be opened, and shows an empty
    // timeline with a count of 0.
    const std::size_t orbit = p.row_of("orbit");
    p.update([&](DesktopHome& h, Context<DesktopHome>& cx) { apply_maneuver_selection(h, "orbit", orbit, cx.app()); });
    EXPECT_TRUE(p.read().maneuvers.maneuver_events.empty());
    EXPECT_NE(p.t.text_of("achievements-timeline-empty").find("No replayable maneuver events found"), std::string::npos);
    EXPECT_NE(p.t.text_of("achievements-timeline-title").find("(0)"), std::string::npos);
    EXPECT_EQ(p.t.text_of(element_id("achievements-row-count", orbit)), "0");
    EXPECT_EQ(p.t.find("achievements-empty"), nullptr) << "the library has counts";
}

TEST(ManeuverPageTest, EmptyStateSortHeaderAndKeys) {
    ManeuverPage p;
    // The tab is shown without an overview, which is the one state where the page's own empty text
    // appears.
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.set_home_tab(HomeTab::Achievements); });
    EXPECT_NE(p.t.text_of("achievements-empty").find("No trick occurrences detected yet."), std::string::npos);
    Window& window = p.t.window();
    // With no rows the key is not handled, and the handler says so by returning false.
    EXPECT_FALSE(p.update([&](DesktopHome& h, Context<DesktopHome>& cx) {
        return on_maneuvers_key_down(h, window, "down", cx);
    }));

    p.load_overview();
    // Count three times from the start: ascending, descending, ascending.
    const ManeuverSortOrder want[] = {ManeuverSortOrder::CountAscending, ManeuverSortOrder::CountDescending,
                                      ManeuverSortOrder::CountAscending};
    // Clicking the active header reverses its direction. The page starts in descending order, so
    // the first click gives ascending.
    for (const auto order : want) {
        p.t.mouse_down(p.t.bounds_of("achievements-sort-count").center());
        p.t.mouse_up(p.t.bounds_of("achievements-sort-count").center());
        testing::settle_window(p.t);
        EXPECT_EQ(p.read().maneuvers.maneuver_sort, order);
    }
    // There is no mouse-up here: the press alone changes the order.
    p.t.mouse_down(p.t.bounds_of("achievements-sort-name").center());
    testing::settle_window(p.t);
    EXPECT_EQ(p.read().maneuvers.maneuver_sort, ManeuverSortOrder::Name);
    EXPECT_EQ(p.t.text_of("achievements-sort-name"), "\u2191 Maneuver");
    // Puts the starting order back, so that row 0 is loop again for the keyboard checks.
    p.update(
        [](DesktopHome& h, Context<DesktopHome>&) { h.maneuvers.maneuver_sort = ManeuverSortOrder::CountDescending; });

    // "down" with nothing selected opens the first row; on the last it stays.
    p.t.window().focus(p.read().maneuvers.maneuvers_focus_handle);
    // The key reaches the page through its focus handle, which is why the focus is set just before
    // the press.
    p.t.press("down");
    testing::settle_window(p.t);
    EXPECT_EQ(p.read().maneuvers.selected_row, 0u);
    EXPECT_EQ(p.read().maneuvers.expanded_trick_id, "loop");
    // 21 is the last of the 22 rows. Pressing "down" there must neither wrap round to the first
    // row nor ask for a scroll.
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.maneuvers.selected_row = 21; });
    p.t.window().focus(p.read().maneuvers.maneuvers_focus_handle);
    p.t.press("down");
    testing::settle_window(p.t);
    EXPECT_EQ(p.read().maneuvers.selected_row, 21u);
    EXPECT_FALSE(p.read().maneuvers.maneuver_scroll_to_selected);

    // With a text input focused the page takes no key.
    p.t.window().focus(p.read().inputs.scan_path.state.focus);
    // "up" would move to row 20 if the page took it, so an unchanged 21 shows that the key was
    // left alone.
    p.t.press("up");
    testing::settle_window(p.t);
    EXPECT_EQ(p.read().maneuvers.selected_row, 21u);
}

TEST(ManeuverPageTest, SteppersSaveAndDedupeKeepsTheSelectionInRange) {
    ManeuverPage p;
    p.update([](DesktopHome& h, Context<DesktopHome>& cx) {
        // 45 is above the maximum of 30, as an old settings file might hold. The step down brings
        // it to 30 and not to 44.
        h.settings.achievement_replay_before_seconds = 45;
        step_replay_before_seconds(h, -1, cx);
    });
    EXPECT_EQ(p.read().settings.achievement_replay_before_seconds, 30u);
    // The file is read back to show that a step is saved at once, without a separate save call.
    EXPECT_NE(testing::read_text(p.config.settings_path).find("\"achievement_replay_before_seconds\": 30"),
              std::string::npos);

    p.update([](DesktopHome& h, Context<DesktopHome>& cx) {
        h.settings.achievement_replay_keep_playing = true;
        h.settings.achievement_replay_after_seconds = 5;
        step_replay_after_seconds(h, 1, cx);
    });
    EXPECT_EQ(p.read().settings.achievement_replay_after_seconds, 5u) << "inert while Keep Playing is on";

    // Ten events four seconds apart: a 10 s window keeps four.
    p.update([](DesktopHome& h, Context<DesktopHome>& cx) {
        // The events are put in by hand at 0, 4, ... 36 s, and the visible indices start out
        // listing all ten.
        h.maneuvers.maneuver_events.clear();
        h.maneuvers.maneuver_visible_indices.clear();
        for (int i = 0; i < 10; ++i) {
            h.maneuvers.maneuver_events.push_back(event_row("loop", 4.0 * i));
            h.maneuvers.maneuver_visible_indices.push_back(static_cast<std::size_t>(i));
        }
        // The step raises the window from 9 to 10 s. An event is hidden when it is less than that
        // after the last one kept: 4 and 8 fall to 0, then 12 is kept, then 24 and 36. Those are
        // indices 0, 3, 6 and 9.
        h.settings.achievement_replay_dedupe_window_seconds = 9;
        h.maneuvers.selected_visible_index = 7;
        h.maneuvers.replay_visible_index = 7;
        step_replay_dedupe_window(h, 1, cx);
    });
    EXPECT_EQ(p.read().maneuvers.maneuver_visible_indices, (std::vector<std::size_t>{0, 3, 6, 9}));
    // Position 7 no longer exists among four cards, so both the selection and the replay position
    // move to the last one, 3.
    EXPECT_EQ(p.read().maneuvers.selected_visible_index, 3u);
    EXPECT_EQ(p.read().maneuvers.replay_visible_index, 3u);

    p.update([](DesktopHome& h, Context<DesktopHome>& cx) {
        h.maneuvers.replay_visible_index = 2;
        h.settings.achievement_replay_keep_playing = false;
        toggle_replay_keep_playing(h, cx);
    });
    EXPECT_TRUE(p.read().settings.achievement_replay_keep_playing);
    // Switching Keep Playing on forgets the card being replayed.
    EXPECT_FALSE(p.read().maneuvers.replay_visible_index);
}

TEST(ManeuverPageTest, TheStarChecksTheSelectedEvent) {
    ManeuverPage p;
    // Starts from an event that gives a valid snippet, lets `setup` spoil one thing and returns
    // either the clip or the message. All of it happens in a single update, so no redraw comes
    // between setup and build.
    const auto build = [&](auto&& setup) {
        std::variant<SavedCutClip, std::string> out;
        p.home.update(p.t.app(), [&](DesktopHome& h, Context<DesktopHome>&) {
            h.maneuvers.maneuver_events = {event_row("loop", 5.0)};
            h.maneuvers.maneuver_visible_indices = {0};
            h.maneuvers.selected_visible_index = 0;
            h.settings.achievement_replay_before_seconds = 8;
            h.settings.achievement_replay_after_seconds = 4;
            setup(h);
            out = build_maneuver_snippet(h);
        });
        return out;
    };
    // Each case breaks one condition, from a missing selection to an impossible range. The offset
    // of 70 starts at 70 - 8 = 62, beyond the 60 s recording, so no range is left.
    struct Case {
        std::function<void(DesktopHome&)> setup;
        std::string message;
    } cases[] = {
        {[](DesktopHome& h) { h.maneuvers.selected_visible_index.reset(); }, "Select a maneuver snippet first."},
        {[](DesktopHome& h) { h.maneuvers.selected_visible_index = 1; }, "Selected maneuver snippet is unavailable."},
        {[](DesktopHome& h) { h.maneuvers.maneuver_visible_indices = {4}; },
         "Selected maneuver snippet is unavailable."},
        {[](DesktopHome& h) { h.maneuvers.maneuver_events[0].input_path = "   "; },
         "Selected maneuver source has no readable file path."},
        {[](DesktopHome& h) { h.maneuvers.maneuver_events[0].input_path.reset(); },
         "Selected maneuver source has no readable file path."},
        {[](DesktopHome& h) { h.maneuvers.maneuver_events[0].event_offset_seconds = std::nan(""); },
         "Selected maneuver snippet has no usable timestamp."},
        {[](DesktopHome& h) { h.maneuvers.maneuver_events[0].event_offset_seconds = 70; },
         "Could not build a valid snippet range for this maneuver."},
    };
    for (const auto& c : cases) {
        const auto out = build(c.setup);
        ASSERT_TRUE(std::holds_alternative<std::string>(out)) << c.message;
        EXPECT_EQ(std::get<std::string>(out), c.message);
    }
    // Blanks round the path are trimmed in the clip, while a path of blanks alone was refused
    // above.
    const auto ok = build([](DesktopHome& h) { h.maneuvers.maneuver_events[0].input_path = "  /flights/a.mp4 "; });
    ASSERT_TRUE(std::holds_alternative<SavedCutClip>(ok));
    const auto& clip = std::get<SavedCutClip>(ok);
    EXPECT_EQ(clip.source_surface, "maneuvers");
    // The label carries the range after cutting: 5 - 8 is held at 0 and 5 + 4 = 9. For the same
    // reason before_seconds is 5 and not the configured 8.
    EXPECT_EQ(clip.source_label, "loop [00:00-00:09]");
    EXPECT_EQ(clip.source_path, "/flights/a.mp4");
    EXPECT_EQ(clip.source_video_id, "vid-a");
    EXPECT_EQ(clip.source_run_id, "run-1");
    EXPECT_EQ(clip.before_seconds, 5);
    EXPECT_EQ(clip.after_seconds, 4);
    EXPECT_DOUBLE_EQ(clip.end_offset_seconds, 9);
    EXPECT_EQ(clip.clip_id.rfind("cut-clip-", 0), 0u);
    // Building the clip leaves the processing profile empty; it is filled in when the star adds
    // the clip to the draft.
    EXPECT_FALSE(clip.source_processed_fps);

    // The star adds the clip with the processing profile of its run.
    p.update([](DesktopHome& h, Context<DesktopHome>& cx) {
        h.maneuvers.maneuver_events = {event_row("loop", 5.0)};
        h.maneuvers.maneuver_visible_indices = {0};
        h.maneuvers.selected_visible_index = 0;
        add_maneuver_snippet_to_cuts(h, cx);
    });
    // The clip does not have to be in the draft when the call returns, so the window is settled
    // until it appears, 200 times at most. The ASSERT that follows protects back() from an empty
    // list.
    for (int i = 0; i < 200 && p.read().cuts.cut_draft.clips.empty(); ++i) testing::settle_window(p.t);
    ASSERT_EQ(p.read().cuts.cut_draft.clips.size(), 1u);
    const SavedCutClip& added = p.read().cuts.cut_draft.clips.back();
    EXPECT_EQ(added.source_video_id, "vid-a");
    // The 10 fps and 320 px come from the seeded run of vid-a, found through the event's video and
    // run ids.
    EXPECT_EQ(added.source_processed_fps, 10.0);
    EXPECT_EQ(added.source_processed_height, 320);
    EXPECT_EQ(p.read().maneuvers.maneuver_replay_notice, "Snippet added to Cuts.");

    // A failure sets the panel's error line and leaves the notice.
    p.update([](DesktopHome& h, Context<DesktopHome>& cx) {
        h.maneuvers.selected_visible_index.reset();
        // A notice from an earlier success is planted here to show that a failure does not clear
        // it.
        h.maneuvers.maneuver_replay_notice = "earlier";
        add_maneuver_snippet_to_cuts(h, cx);
    });
    EXPECT_EQ(p.read().maneuvers.maneuver_replay_error, "Select a maneuver snippet first.");
    EXPECT_EQ(p.read().maneuvers.maneuver_replay_notice, "earlier");
}

TEST(ManeuverPageTest, TheTimelineButtonShowsTheTricksChart) {
    ManeuverPage p;
    p.load_overview();
    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        core::service::FilterOptions options;
        // The chart key is looked up among these event types, so "roll" has to be listed for the
        // button to find it.
        options.event_types = {"flip", "loop", "roll"};
        h.filter_options = options;
        // An earlier filter, the selected-runs switch and a legend choice are set beforehand. The
        // button must replace the first and clear the other two, or they would go on narrowing the
        // chart.
        h.settings.selected_event_types = {"loop", "flip"};
        h.settings.selected_runs = true;
        h.library_timeline.timeline_legend_selection = {"loop"};
    });
    const std::size_t roll = p.row_of("roll");
    EXPECT_EQ(chart_event_key_for_trick(p.read(), "roll"), "roll");
    p.t.click(element_id("achievements-chart", roll));
    EXPECT_EQ(p.read().active_tab, HomeTab::Chart);
    EXPECT_EQ(p.read().settings.selected_event_types, (std::vector<std::string>{"roll"}));
    EXPECT_FALSE(p.read().settings.selected_runs);
    EXPECT_TRUE(p.read().library_timeline.timeline_legend_selection.empty());
    EXPECT_NE(testing::read_text(p.config.settings_path).find("\"roll\""), std::string::npos);
    // The new maneuver filter narrows the rows as well as the chart: both are read again.
    const auto& asked = p.read().waiting_refresh_request ? p.read().waiting_refresh_request : p.read().active_refresh_request;
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->kind, DesktopRefreshKind::Shared);
    EXPECT_EQ(p.read().library_status, "Loading chart data...");
    testing::settle_window(p.t);
    // A copy, not a reference, so that the comparison at the end is made against the earlier
    // value.
    const std::vector<std::string> chosen = p.read().settings.selected_event_types;

    p.update([](DesktopHome& h, Context<DesktopHome>& cx) {
        h.set_home_tab(HomeTab::Achievements);
        // With flip as the only event type, orbit has no chart key. The page still switches to the
        // chart tab, but it says why in the status line and leaves the chosen filter alone.
        h.filter_options->event_types = {"flip"};
        open_maneuver_chart(h, "orbit", cx);
    });
    EXPECT_EQ(p.read().active_tab, HomeTab::Chart);
    EXPECT_EQ(p.read().library_status, "No chart event found for trick 'orbit'");
    EXPECT_EQ(p.read().settings.selected_event_types, chosen);
}

}  // namespace
}  // namespace orvane::desktop
