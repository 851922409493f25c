// Applying a finished data refresh to a bare main view: a real refresh of a fixture library,
// and the selection, filter, maneuver and chart rules on results built by hand.
#include "core/achievements.hpp"
#include "desktop/maneuvers/maneuver_actions.hpp"
#include "desktop/home/events.hpp"
#include "desktop/home/home.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fixture_library.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

using core::service::ProcessedFileRow;
using namespace orvane::ui;

// Derives all names from the video id: "a" becomes run "run-a" and file "a.mp4". Tests that build
// a run_key by hand rely on this pattern.
ProcessedFileRow file_row(std::string video) {
    ProcessedFileRow r;
    r.video_id = std::move(video);
    r.run_id = "run-" + r.video_id;
    r.input_file_name = r.video_id + ".mp4";
    return r;
}

// Holds a DesktopHome without a window, so nothing draws and nothing drains by itself: a test
// applies a result directly or calls drain_refresh_results. With the default, empty database
// location a refresh that is really started finds no library.
struct ApplyFixture {
    TestAppContext t;
    Entity<DesktopHome> home;
    explicit ApplyFixture(DatabaseLocation database = {}) {
        home = t.app().new_entity<DesktopHome>([&](Context<DesktopHome>&) {
            DesktopHome h;
            h.database = std::move(database);
            // The rows built here are dated about 1,700,000,000, some 578 days before the fixed
            // clock below. The All range keeps them in view at that distance.
            h.settings.range = TimeRange::All;
            // A fixed clock makes whatever depends on the present the same on each run.
            h.unix_seconds_now = [] { return std::int64_t{1'750'000'000}; };
            return h;
        });
    }
    template <class F>
    auto with(F&& fn) {
        return home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { return fn(h, cx); });
    }
    // Hands the view out of the update for plain reads and set-up that need no Context. The
    // reference is good only while the entity lives, which the home member sees to.
    DesktopHome& h() {
        return *home.update(t.app(), [](DesktopHome& h, Context<DesktopHome>&) { return &h; });
    }
    // Goes straight to apply_refresh_result, so the checks on generations and waiting requests
    // that a drain makes play no part.
    void apply(DesktopRefreshResult result, DesktopRefreshKind kind) {
        with([&](DesktopHome& h, Context<DesktopHome>& cx) { apply_refresh_result(h, std::move(result), kind, cx); });
    }
};

// Builds the library part of a result with each row passing the filter. Filter options,
// achievements and charts stay unset, which means not delivered; a test fills in the ones it is
// about.
DesktopRefreshResult library_of(std::vector<std::string> ids) {
    DesktopRefreshResult result;
    // Set even when ids is empty: an empty list says the library has no videos, while an unset one
    // says nothing about them.
    result.videos.emplace();
    result.filtered_video_keys.emplace();
    std::int64_t ts = 1'700'000'000;
    for (auto& id : ids) {
        auto r = file_row(id);
        r.run_ts = ts--;  // newest first, as the table sorts by default
        // The key is taken from the row before the next line moves the row away.
        result.filtered_video_keys->insert(run_key(r.video_id, r.run_id));
        result.videos->push_back(std::move(r));
    }
    // Delivered but empty, so none of the videos has a location.
    result.map_locations.emplace();
    return result;
}

TEST(RefreshApply, AFullRefreshOfAFixtureLibraryFillsTheView) {
    auto library = testing::fixture_library_cached();
    ASSERT_TRUE(library) << library.error();
    ApplyFixture f(library->location());
    // Stands for a video that was selected and is no longer in the library. Its error text must
    // not carry over to the row that is selected instead.
    f.h().selected_video_id = "vanished";
    f.h().details_error = "old details";
    f.with([](DesktopHome& h, Context<DesktopHome>& cx) { h.request_data_refresh(DesktopRefreshKind::Full, cx); });
    // Without a window no frame drains the answers, so the condition itself drains on each try
    // until the refresh has ended.
    ASSERT_TRUE(testing::settle_window_free([&] {
        f.with([](DesktopHome& h, Context<DesktopHome>& cx) { drain_refresh_results(h, cx); });
        return !f.h().refresh_in_progress;
    }));
    const DesktopHome& h = f.h();
    EXPECT_EQ(h.library_status, "Loaded") << h.last_refresh_error.value_or("");
    EXPECT_FALSE(h.library_rows.empty());
    // An upper bound only: the fixture may hold videos that give no row.
    EXPECT_LE(h.library_rows.size(), library->videos.size());
    ASSERT_TRUE(h.filter_options);
    EXPECT_FALSE(h.filtered_run_keys) << "no filter narrows the rows: no keys are kept for them";
    EXPECT_EQ(h.filtered_videos().size(), h.library_rows.size());
    ASSERT_TRUE(h.maneuvers.achievement_overview);
    EXPECT_EQ(sorted_maneuvers(h.maneuvers).size(), h.maneuvers.achievement_overview->rows.size());
    EXPECT_LE(h.library_map.map_videos_without_location, h.filtered_videos().size());
    ASSERT_TRUE(h.selected_video_id);
    EXPECT_EQ(*h.selected_video_id, h.library_rows.front().video_id) << "the vanished selection moves to the first row";
    EXPECT_FALSE(h.details_error) << "the old selection's details are reset";
}

// A selection that is still listed stays, one that is gone moves on, and an empty library leaves
// none. Each block uses a fresh fixture, so no selection carries over.
TEST(RefreshApply, SelectionFollowsTheKindOfRefresh) {
    {
        ApplyFixture f;
        f.h().selected_video_id = "a";
        f.apply(library_of({}), DesktopRefreshKind::Full);
        EXPECT_FALSE(f.h().selected_video_id) << "an empty library selects nothing";
    }
    {
        ApplyFixture f;
        f.h().selected_video_id = "b";
        f.apply(library_of({"a", "b"}), DesktopRefreshKind::Full);
        EXPECT_EQ(f.h().selected_video_id, "b") << "a selection that stayed is kept";
    }
    {
        ApplyFixture f;
        f.h().selected_video_id = "gone";
        auto result = library_of({"a", "b", "c"});
        // The row of a stays in the library but no longer passes the filter. The replacement for
        // the lost selection must therefore be b, the first row that is shown, and not a, the
        // first row there is.
        result.filtered_video_keys->erase(run_key("a", "run-a"));
        f.apply(std::move(result), DesktopRefreshKind::Shared);
        EXPECT_EQ(f.h().selected_video_id, "b") << "a shared refresh selects the first filtered row";
        // Three rows arrived, but the count runs over the two that pass the filter.
        EXPECT_EQ(f.h().library_map.map_videos_without_location, 2u);
    }
}

// A filter value that the new options no longer offer could not be switched off by the user, so it
// is dropped. When that leaves the chart with no series, the runs series comes back.
TEST(RefreshApply, VanishedFilterValuesArePrunedAndTheRunsSeriesReturns) {
    ApplyFixture f;
    f.h().settings.selected_event_types = {"flip", "roll"};
    f.h().settings.selected_drone_names = {"Gone"};
    f.h().settings.selected_runs = false;
    auto result = library_of({"a"});
    // Options are delivered with only "roll" in them, so "flip" and the drone name "Gone" both
    // fall out.
    result.filter_options.emplace();
    result.filter_options->event_types = {"roll"};
    f.apply(std::move(result), DesktopRefreshKind::Full);
    EXPECT_EQ(f.h().settings.selected_event_types, std::vector<std::string>{"roll"});
    EXPECT_TRUE(f.h().settings.selected_drone_names.empty());
    EXPECT_FALSE(f.h().settings.selected_runs) << "an event type is still selected";

    // Now the options are delivered empty, which takes away "roll" too and with it the last
    // selected series.
    result = library_of({"a"});
    result.filter_options.emplace();
    f.apply(std::move(result), DesktopRefreshKind::Full);
    EXPECT_TRUE(f.h().settings.selected_runs) << "no series left: the runs series is switched on";
}

// The expanded maneuver is followed by its trick id; the row index is only derived from it and has
// to be found again in each new overview.
TEST(RefreshApply, AnExpandedManeuverIsKeptAtItsNewRowOrCollapsed) {
    const auto overview = [](std::vector<std::string> ids) {
        core::achievements::AchievementOverview o;
        for (auto& id : ids) o.rows.push_back({id, id, 1});
        return o;
    };
    ApplyFixture f;
    f.h().maneuvers.expanded_trick_id = "roll";
    // Row 0 is right for the old table only. In the new order flip, roll the maneuver sits at row
    // 1.
    f.h().maneuvers.selected_row = 0;
    auto result = library_of({"a"});
    result.achievements = overview({"flip", "roll"});
    f.apply(std::move(result), DesktopRefreshKind::Full);
    EXPECT_EQ(f.h().maneuvers.expanded_trick_id, "roll");
    EXPECT_EQ(f.h().maneuvers.selected_row, 1u);

    // Events and a running load are put in place, so the collapse below has something to clear.
    // Left behind, they would belong to a maneuver that is no longer open.
    f.h().maneuvers.maneuver_events.resize(2);
    f.h().maneuvers.maneuver_timeline_loading = true;
    result = library_of({"a"});
    result.achievements = overview({"flip"});
    f.apply(std::move(result), DesktopRefreshKind::Full);
    EXPECT_FALSE(f.h().maneuvers.expanded_trick_id);
    EXPECT_FALSE(f.h().maneuvers.selected_row);
    EXPECT_TRUE(f.h().maneuvers.maneuver_events.empty());
    EXPECT_FALSE(f.h().maneuvers.maneuver_timeline_loading);
}

TEST(RefreshApply, AChartFailureKeepsTheOldChartsAndSaysLoadFailed) {
    ApplyFixture f;
    DesktopRefreshResult charts;
    // Only the charts are set, as a Charts refresh delivers nothing else; the library part stays
    // unset and must not be read as empty.
    charts.charts.emplace();
    charts.charts->event_trend.resize(3);
    f.apply(std::move(charts), DesktopRefreshKind::Charts);
    f.h().library_timeline.timeline_hover_bucket = 2;
    EXPECT_EQ(f.h().library_status, "Loaded");

    DesktopRefreshResult failed;
    // The error comes without charts. Unset charts keep the three buckets shown before, so the
    // user loses the message line but not the graph.
    failed.charts_error = "trend query failed";
    f.apply(std::move(failed), DesktopRefreshKind::Charts);
    EXPECT_EQ(f.h().library_timeline.charts.event_trend.size(), 3u);
    EXPECT_EQ(f.h().library_status, "Load failed");
    EXPECT_EQ(f.h().last_refresh_error, "trend query failed");
}

//! Puts `messages` in a channel of their own as the running refresh's answers.
void answer(DesktopHome& h, std::vector<DesktopRefreshMessage> messages) {
    auto channel = make_channel<DesktopRefreshMessage>();
    for (auto& m : messages) (void)channel.sender.send(std::move(m));
    // The sender is destroyed when this function returns, so the receiver finds the messages and
    // then a closed channel. An empty list therefore looks like a worker that ended without
    // answering.
    h.refresh_receiver = std::move(channel.receiver);
}

// The generation is what ties a message to the running request; the kind decides how its result is
// applied.
DesktopRefreshRequest request_of(std::uint64_t generation, DesktopRefreshKind kind = DesktopRefreshKind::Full) {
    DesktopRefreshRequest r;
    r.generation = generation;
    r.kind = kind;
    return r;
}

TEST(RefreshDrain, AStaleOrOvertakenMessageChangesNoLibraryDataAndTheWaitingRequestStarts) {
    struct Case {
        const char* name;
        std::uint64_t message_generation;
        bool waiting;
    };
    // The active request has generation 5. A message of generation 4 is stale, and one of
    // generation 5 matches but is overtaken, because request 6 already waits.
    const Case cases[] = {{"an old generation", 4, false}, {"a request waits", 5, true}};
    for (const auto& c : cases) {
        ApplyFixture f;
        // Put in directly, so that a row named "new" would show at once if the message were
        // applied.
        f.h().library_rows = {file_row("kept")};
        f.h().refresh_in_progress = true;
        f.h().active_refresh_request = request_of(5);
        if (c.waiting) f.h().waiting_refresh_request = request_of(6, DesktopRefreshKind::Shared);
        answer(f.h(), {DesktopRefreshMessage{request_of(c.message_generation), library_of({"new"})}});
        f.with([](DesktopHome& h, Context<DesktopHome>& cx) { drain_refresh_results(h, cx); });
        const DesktopHome& h = f.h();
        ASSERT_EQ(h.library_rows.size(), 1u) << c.name;
        EXPECT_EQ(h.library_rows[0].video_id, "kept") << c.name;
        // Empty in both cases for different reasons: either nothing waited, or the waiting request
        // has moved up to be the active one.
        EXPECT_FALSE(h.waiting_refresh_request) << c.name;
        EXPECT_EQ(h.refresh_in_progress, c.waiting) << c.name;
        if (c.waiting) {
            ASSERT_TRUE(h.active_refresh_request) << c.name;
            EXPECT_EQ(h.active_refresh_request->generation, 6u) << "the waiting request runs now";
            // The request that moved up really runs, so it is drained to its end before the
            // fixture goes.
            EXPECT_TRUE(testing::settle_window_free([&] {
                f.with([](DesktopHome& h, Context<DesktopHome>& cx) { drain_refresh_results(h, cx); });
                return !f.h().refresh_in_progress;
            }));
        } else {
            EXPECT_FALSE(h.active_refresh_request);
        }
    }
}

core::achievements::AchievementOverview overview_of(std::string trick_id) {
    core::achievements::AchievementOverview overview;
    overview.rows.push_back({std::move(trick_id), "Trick", 3});
    return overview;
}

// The library half of a Full refresh is shown at once and the refresh goes on: the overview,
// the charts, the filter options and the status stay as they were until its rest comes, which
// is shown even when another request waits by then; that one runs next.
TEST(RefreshDrain, AFullRefreshShowsItsLibraryFirstAndEndsWithItsRest) {
    for (const bool waiting : {false, true}) {
        ApplyFixture f;
        // One name the later options still offer and one they do not. Both must outlive the
        // library half, since nothing can be judged before the options are there.
        f.h().settings.selected_drone_names = {"Gone", "Kept"};
        f.h().maneuvers.achievement_overview = overview_of("old");
        // The trend has one bucket before and two after, so its size tells which charts are shown.
        f.h().library_timeline.charts.event_trend.resize(1);
        f.h().refresh_in_progress = true;
        f.h().library_status = "Loading trends data...";
        f.h().active_refresh_request = request_of(5);
        // The half is marked on the message, not in the result. Without the mark the same content
        // would count as a whole refresh and end it.
        answer(f.h(), {DesktopRefreshMessage{request_of(5), library_of({"a", "b"}), RefreshHalf::Library}});
        f.with([](DesktopHome& h, Context<DesktopHome>& cx) { drain_refresh_results(h, cx); });
        {
            const DesktopHome& h = f.h();
            ASSERT_EQ(h.library_rows.size(), 2u);
            EXPECT_EQ(h.filtered_videos().size(), 2u);
            EXPECT_TRUE(h.refresh_in_progress);
            ASSERT_TRUE(h.active_refresh_request);
            EXPECT_EQ(h.library_status, "Loading trends data...");
            ASSERT_TRUE(h.maneuvers.achievement_overview);
            EXPECT_EQ(h.maneuvers.achievement_overview->rows.front().trick_id, "old");
            EXPECT_EQ(h.library_timeline.charts.event_trend.size(), 1u);
            EXPECT_FALSE(h.filter_options);
            EXPECT_EQ(h.settings.selected_drone_names.size(), 2u) << "nothing is pruned before the options come";
        }

        // Set only after the library half was drained. A waiting request makes a whole result go
        // unused, but the rest must still be applied, or the new library would stand next to old
        // charts and options.
        if (waiting) f.h().waiting_refresh_request = request_of(6, DesktopRefreshKind::Charts);
        DesktopRefreshResult rest;
        rest.filter_options.emplace();
        rest.filter_options->drone_names = {"Kept"};
        rest.achievements = overview_of("new");
        rest.charts.emplace();
        rest.charts->event_trend.resize(2);
        // This puts a new channel in place of the first one, whose sender is already gone.
        answer(f.h(), {DesktopRefreshMessage{request_of(5), std::move(rest), RefreshHalf::Rest}});
        f.with([](DesktopHome& h, Context<DesktopHome>& cx) { drain_refresh_results(h, cx); });
        const DesktopHome& h = f.h();
        EXPECT_EQ(h.library_rows.size(), 2u) << "the rest leaves the library as it is";
        ASSERT_TRUE(h.maneuvers.achievement_overview);
        EXPECT_EQ(h.maneuvers.achievement_overview->rows.front().trick_id, "new");
        EXPECT_EQ(h.library_timeline.charts.event_trend.size(), 2u);
        ASSERT_TRUE(h.filter_options);
        EXPECT_EQ(h.settings.selected_drone_names, std::vector<std::string>{"Kept"});
        EXPECT_EQ(h.library_status, "Loaded");
        // One drain both ends request 5 with its rest and starts the waiting request 6, so a
        // refresh is still in progress when one waited.
        EXPECT_EQ(h.refresh_in_progress, waiting);
        if (waiting) {
            ASSERT_TRUE(h.active_refresh_request);
            EXPECT_EQ(h.active_refresh_request->generation, 6u);
            EXPECT_TRUE(testing::settle_window_free([&] {
                f.with([](DesktopHome& h, Context<DesktopHome>& cx) { drain_refresh_results(h, cx); });
                return !f.h().refresh_in_progress;
            }));
        } else {
            EXPECT_FALSE(h.active_refresh_request);
        }
    }
}

// Filter options that fail after the library was shown fail the refresh: its rows stay, the
// options shown before stay, and the status says so.
TEST(RefreshDrain, OptionsThatFailAfterTheLibraryFailTheRefresh) {
    ApplyFixture f;
    f.h().filter_options.emplace();
    // A value to recognise: it shows that a failed rest does not replace the options with empty
    // ones.
    f.h().filter_options->drone_names = {"Old"};
    f.h().refresh_in_progress = true;
    f.h().active_refresh_request = request_of(5);
    // Both halves lie in the channel before the drain, so a single call has to take the library
    // and then the failure, in this order.
    answer(f.h(), {DesktopRefreshMessage{request_of(5), library_of({"a", "b"}), RefreshHalf::Library},
                   DesktopRefreshMessage{request_of(5), fail(std::string("Failed querying filter options: gone")),
                                         RefreshHalf::Rest}});
    f.with([](DesktopHome& h, Context<DesktopHome>& cx) { drain_refresh_results(h, cx); });
    const DesktopHome& h = f.h();
    EXPECT_EQ(h.library_rows.size(), 2u);
    ASSERT_TRUE(h.filter_options);
    EXPECT_EQ(h.filter_options->drone_names, std::vector<std::string>{"Old"});
    EXPECT_EQ(h.library_status, "Load failed");
    EXPECT_EQ(h.last_refresh_error, "Failed querying filter options: gone");
    EXPECT_FALSE(h.refresh_in_progress);
}

// There is one slot for a waiting request and each new request overwrites it, so a burst of
// requests costs at most one more run after the current one.
TEST(RefreshDrain, OfThreeRequestsWhileOneRunsOnlyTheThirdRunsAndIsApplied) {
    auto library = testing::fixture_library_cached();
    ASSERT_TRUE(library) << library.error();
    ApplyFixture f(library->location());
    // All four are made within one update, so no drain can come between them. The first starts at
    // once and the other three take turns in the waiting slot.
    f.with([](DesktopHome& h, Context<DesktopHome>& cx) {
        h.request_data_refresh(DesktopRefreshKind::Full, cx);
        h.request_data_refresh(DesktopRefreshKind::Charts, cx);
        h.request_data_refresh(DesktopRefreshKind::Shared, cx);
        h.request_data_refresh(DesktopRefreshKind::Full, cx);
    });
    const std::uint64_t first = f.h().active_refresh_request->generation;
    ASSERT_TRUE(f.h().waiting_refresh_request);
    // With the first at generation n the others get n+1, n+2 and n+3, and the last of them holds
    // the slot.
    EXPECT_EQ(f.h().waiting_refresh_request->generation, first + 3);
    // Ends as soon as another generation is active, which is after the first answer was taken and
    // before the last one is applied. That gap is what allows the check for empty rows below.
    ASSERT_TRUE(testing::settle_window_free([&] {
        f.with([](DesktopHome& h, Context<DesktopHome>& cx) { drain_refresh_results(h, cx); });
        return f.h().active_refresh_request && f.h().active_refresh_request->generation != first;
    }));
    EXPECT_EQ(f.h().active_refresh_request->generation, first + 3) << "the second and third never run";
    EXPECT_FALSE(f.h().waiting_refresh_request);
    EXPECT_TRUE(f.h().library_rows.empty()) << "the overtaken first result is not applied";
    // The second wait runs until nothing is in progress, and only now may rows appear.
    ASSERT_TRUE(testing::settle_window_free([&] {
        f.with([](DesktopHome& h, Context<DesktopHome>& cx) { drain_refresh_results(h, cx); });
        return !f.h().refresh_in_progress;
    }));
    EXPECT_FALSE(f.h().library_rows.empty());
    EXPECT_EQ(f.h().library_status, "Loaded");
}

// A result read across a commit is shown and read once more: at once after a whole refresh,
// behind the rest of a library half, and not at all when a request already waits, as that one
// reads after the commit anyway.
TEST(RefreshDrain, AResultReadAcrossAWriteIsShownAndReadAgain) {
    struct Case {
        const char* name;
        RefreshHalf half;
        bool waiting;
        bool read_again_now;   // a new request runs
        bool read_again_next;  // a new request waits
    };
    // The flags say where the second read is expected: as the active request, in the waiting slot,
    // or nowhere.
    const Case cases[] = {
        {"a whole refresh", RefreshHalf::Whole, false, true, false},
        {"a library half", RefreshHalf::Library, false, false, true},
        {"a request waits", RefreshHalf::Whole, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyFixture f;
        f.h().refresh_in_progress = true;
        f.h().active_refresh_request = request_of(5);
        if (c.waiting) f.h().waiting_refresh_request = request_of(6, DesktopRefreshKind::Shared);
        DesktopRefreshResult torn = library_of({"a", "b"});
        // Set by hand here in place of a worker that noticed a commit during its read.
        torn.library_changed_while_read = true;
        answer(f.h(), {DesktopRefreshMessage{request_of(5), std::move(torn), c.half}});
        f.with([](DesktopHome& h, Context<DesktopHome>& cx) { drain_refresh_results(h, cx); });
        const DesktopHome& h = f.h();
        // With a request waiting, the result counts as overtaken and its rows are not shown, so
        // there is nothing to check.
        if (!c.waiting) {
            EXPECT_EQ(h.library_rows.size(), 2u) << "shown meanwhile";
        }
        // Holds in all three cases: a new request runs, the library half still lacks its rest, or
        // the waiting request has moved up.
        EXPECT_TRUE(h.refresh_in_progress);
        ASSERT_TRUE(h.active_refresh_request);
        if (c.read_again_now) {
            EXPECT_NE(h.active_refresh_request->generation, 5u) << "a new request";
            EXPECT_EQ(h.active_refresh_request->kind, DesktopRefreshKind::Full);
        } else {
            // Generation 6 is the request that waited. Generation 5 is the library half, still
            // active because its rest has not come, which is why its second read has to wait.
            EXPECT_EQ(h.active_refresh_request->generation, c.waiting ? 6u : 5u);
        }
        EXPECT_EQ(h.waiting_refresh_request.has_value(), c.read_again_next);
        if (c.read_again_next) {
            EXPECT_EQ(h.waiting_refresh_request->kind, DesktopRefreshKind::Full);
        }
        // The loops the requests started end on the empty location.
        EXPECT_TRUE(testing::settle_window_free([&] {
            f.with([](DesktopHome& h, Context<DesktopHome>& cx) { drain_refresh_results(h, cx); });
            return !f.h().refresh_in_progress;
        }));
    }
}

// A location saved while a map area filters the list: when the refresh that follows leaves the
// video out, the message line says that the save went through and why the video is gone.
TEST(RefreshApply, ALocationSavedOutsideTheMapAreaSaysWhyTheVideoLeftTheList) {
    for (const bool left : {true, false}) {
        SCOPED_TRACE(left ? "moved out of the area" : "still inside");
        ApplyFixture f;
        // The first four values bound the area and the last is its label. The spaces around the
        // label are there on purpose: the message below shows it trimmed.
        f.h().settings.map_position_filter = MapPositionFilter{46, 47, 7, 8, " Home Field "};
        f.h().location_saved_video_id = "b";
        auto result = library_of({"a", "b", "c"});
        // The missing key alone makes b leave the list. No coordinates are compared here, as the
        // worker has already applied the area to the keys.
        if (left) result.filtered_video_keys->erase(run_key("b", "run-b"));
        f.apply(std::move(result), DesktopRefreshKind::Shared);
        const DesktopHome& h = f.h();
        if (left) {
            EXPECT_EQ(h.library_preview_error,
                      "Location saved. The video is no longer listed: its new place is outside the map area "
                      "\"Home Field\".");
        } else {
            EXPECT_FALSE(h.library_preview_error);
        }
        // Cleared in both cases, or a later refresh that drops the video for another reason would
        // give this message.
        EXPECT_FALSE(h.location_saved_video_id) << "said once";
    }
}

// Rows the view sorts again on arrival (its order changed while the worker read) never take
// the worker's filtered list, whose entries would point at other rows after the sort.
TEST(RefreshApply, RowsSortedAgainOnArrivalAreFilteredAgain) {
    ApplyFixture f;
    // The view wants the oldest first while the result says it was sorted newest first, and that
    // difference makes the view sort again.
    f.h().videos.videos_sort_mode = VideoTableSortMode::DateAscending;
    auto result = library_of({"a", "b", "c"});  // newest first, as the worker sorted them
    result.videos_sorted_by = VideoTableSortMode::DateDescending;
    result.filtered_video_keys->erase(run_key("a", "run-a"));
    // The worker's list, of b and c, pointing into its rows.
    const auto& rows = *result.videos;
    LibraryRowFilters filters;
    // The filters hold plain pointers to the keys and the counts, so the prepared list has to be
    // built before result is moved into apply.
    filters.keys = &*result.filtered_video_keys;
    RunEventCounts no_counts;
    filters.event_counts = &no_counts;
    // The worker's order is a, b, c, so its list points at the second and third row. After the
    // sort to c, b, a those places hold b and a: using the list again would show the video that
    // was filtered out and lose c.
    result.prepared_filtered_rows =
        PreparedFilteredRows{filtered_rows_key(rows, filters), filter_library_rows(rows, filters), std::nullopt};
    f.apply(std::move(result), DesktopRefreshKind::Shared);
    std::vector<std::string> shown;
    for (const auto* row : f.h().filtered_videos()) shown.push_back(row->video_id);
    EXPECT_EQ(shown, (std::vector<std::string>{"c", "b"})) << "oldest first, and never a";
}

TEST(RefreshDrain, AWorkerGoneWithoutItsMessageSaysSo) {
    ApplyFixture f;
    f.h().refresh_in_progress = true;
    f.h().active_refresh_request = request_of(2);
    // No message at all, only a closed channel. The drain has to end the refresh itself here, or
    // it would stay in progress with nothing left to finish it.
    answer(f.h(), {});
    f.with([](DesktopHome& h, Context<DesktopHome>& cx) { drain_refresh_results(h, cx); });
    EXPECT_FALSE(f.h().refresh_in_progress);
    EXPECT_EQ(f.h().last_refresh_error, "Desktop refresh worker disconnected unexpectedly.");
    EXPECT_EQ(f.h().library_status, "Load failed");
}

}  // namespace
}  // namespace orvane::desktop
