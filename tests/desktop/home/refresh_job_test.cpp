/*
 * Checks what a desktop refresh reads from a library database and how a worker thread hands it
 * over. The fixture stores five known videos, and its tests either run the refresh job directly on
 * a fixed clock or start a worker and collect its messages. Requests are built by a helper and
 * then narrowed by filters, time windows, map areas or a selected bucket, and the result's
 * optional fields show which parts were read, skipped or failed. Several tests break a table,
 * write during a read or reuse kept rows, so the order of their steps matters: each write stays in
 * that test's database for the steps after it.
 */
#include "desktop/home/refresh.hpp"

#include "core/filter_canonicalization.hpp"
#include "core/service/connection_pool.hpp"
#include "core/library_fixture.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/workers.hpp"
#include "processor/persistence/locations.hpp"
#include "support/process_maps.hpp"
#include "util/clock.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <functional>
#include <thread>
#include <utility>

namespace orvane::desktop {
namespace {

using orvane::testing::maps_file;

using namespace std::chrono_literals;
using core::testing::RunSpec;

//! A wall clock fixed at a Unix second.
class FixedWallClock final : public orvane::Clock {
public:
    // Takes Unix seconds, so an expected window can be worked out by plain subtraction: with the
    // clock at kRefreshNow, the last 24 hours begin at kRefreshNow - 86400, which is exactly
    // kTimeC.
    explicit FixedWallClock(std::int64_t unix_seconds) : at_(unix_seconds) {}
    // The steady clock stays at its epoch and sleeping returns at once, so code given this clock
    // sees no time pass and a test does not slow down.
    std::chrono::steady_clock::time_point now() override { return {}; }
    void sleep_for(std::chrono::milliseconds) override {}
    std::chrono::system_clock::time_point wall_now() override {
        return std::chrono::system_clock::time_point{} + std::chrono::seconds(at_);
    }

private:
    // Signed on purpose: one window case sets the clock to -5000, before 1970.
    std::int64_t at_;
};

// Five videos. a and e share the day 2023-11-14; b and c follow on later days; d was recorded
// months before. a and b have saved locations; Nazgul is a canonical drone group.
constexpr std::int64_t kTimeA = 1700000000;  // 2023-11-14 22:13:20
// 1000 seconds after a, so 22:30:00 on the same day. It makes the bucket 2023-11-14 hold two runs,
// and the one-second window cases turn on this exact value.
constexpr std::int64_t kTimeE = 1700001000;
// 100000 seconds after a, late enough to fall outside the bucket 2023-11-14.
constexpr std::int64_t kTimeB = 1700100000;  // 2023-11-16
constexpr std::int64_t kTimeC = 1700200000;  // 2023-11-17
// Ten million seconds before a, about 116 days, so d is outside a window of 7 or 30 days counted
// back from kRefreshNow and inside one without bounds.
constexpr std::int64_t kTimeD = 1690000000;  // 2023-07-22
// One day after the newest run, 1700286400. The last 7 days then begin at 1699681600, before a
// (1700000000) and well after d (1690000000), so that range drops d alone.
constexpr std::int64_t kRefreshNow = kTimeC + 86400;

// Holds a fresh library with known answers for each filter. The expected keys, totals and series
// labels in the tests are counted by hand from the rows stored in SetUp, so a change to one of
// those rows shifts expectations in many tests.
class RefreshJob : public core::testing::LibraryFixture {
protected:
    void SetUp() override {
        // The base fixture goes first, since the schema and the rows are written to the database
        // it provides.
        LibraryFixture::SetUp();
        create_full_schema();
        add_library_video("a", kTimeA, "Nazgul", "analog");
        add_library_video("b", kTimeB, "Mobula", "digital_dji");
        add_library_video("c", kTimeC, "Nazgul", "analog");
        add_library_video("d", kTimeD, "Mobula", "analog");
        add_library_video("e", kTimeE, "Mobula", "analog");
        // An earlier run of d that the library must not show.
        add_run({.video_id = "vid-d", .run_id = "run-d0", .created_at = std::to_string(kTimeD - 100),
                 .drone_name = "Nazgul", .duration = 120.0});
        // Run a gets two power loops and one flip, so a per-type count is told apart from a plain
        // presence check. Run d gets no event at all, which lets tests see a library row with an
        // empty count list.
        add_event("vid-a", "run-a", 0, "power_loop");
        add_event("vid-a", "run-a", 1, "power_loop");
        add_event("vid-a", "run-a", 2, "flip");
        add_event("vid-b", "run-b", 0, "flip");
        add_event("vid-c", "run-c", 0, "split_s");
        add_event("vid-e", "run-e", 0, "flip");
        add_object("vid-a", "run-a", "tree");
        // These places are what grouping by location labels its series with (park, beach). The
        // coordinates saved further down are separate data: they feed the map, and their names
        // Field and Beach do not appear in the series.
        add_location("vid-a", "run-a", "park");
        add_location("vid-b", "run-b", "beach");
        add_metric_range("vid-a", "run-a", "rssi", 10.0, 90.0);
        add_metric_range("vid-b", "run-b", "rssi", 20.0, 80.0);
        // Latitude 10, longitude 20. The map area tests put a box corner exactly on this point, so
        // it must keep these values.
        ASSERT_TRUE(processor::persistence::locations::save_video_location(location(), "vid-a", "run-a", 10, 20,
                                                                           std::string("Field")));
        ASSERT_TRUE(processor::persistence::locations::save_video_location(location(), "vid-b", "run-b", 50, 60,
                                                                           std::string("Beach")));
        // Mobula deliberately gets no canonical group. Grouping by drone is therefore expected to
        // give a series for Nazgul and none for Mobula, although three runs were flown with it.
        add_drone_group("Nazgul");
    }

    // Derives every id from one letter: "a" becomes the video vid-a with the run run-a and the
    // file a.mp4. keys() builds its expected run keys by the same rule, so the two must change
    // together.
    void add_library_video(const std::string& id, std::int64_t at, const std::string& drone, const std::string& vtx) {
        add_video("vid-" + id, "/flights/" + id + ".mp4");
        // 120 seconds is long enough for the default minimum run duration, and short enough that
        // the test which raises the minimum to 600 hides the whole library.
        add_run({.video_id = "vid-" + id, .run_id = "run-" + id, .created_at = std::to_string(at),
                 .drone_name = drone, .vtx_type = vtx, .duration = 120.0});
    }

    // Saves a group whose single member is its own name, so the stored drone name and the series
    // label are the same word.
    void add_drone_group(const std::string& name) {
        auto saved = core::filter_canonicalization::save_canonical_group({"drone_name", name, {name}, "manual"},
                                                                         location());
        ASSERT_TRUE(saved) << saved.error();
    }

    // The plainest request of a kind: no filter, no bucket and the unbounded range, so a test
    // states just what it narrows. The generation is an arbitrary nonzero number that can be
    // recognised when a message carries it back.
    [[nodiscard]] static DesktopRefreshRequest request(DesktopRefreshKind kind) {
        DesktopRefreshRequest r;
        r.kind = kind;
        r.generation = 7;
        r.settings.range = TimeRange::All;
        return r;
    }

    // A failed job is recorded as a test failure but does not stop the test: the caller gets an
    // empty result. That is why callers assert an optional field before they look into it. Tests
    // that expect the whole job to fail call run_desktop_refresh_job themselves.
    DesktopRefreshResult run(const DesktopRefreshRequest& r) {
        auto outcome = run_desktop_refresh_job(location(), r, clock_);
        EXPECT_TRUE(outcome) << outcome.error();
        return outcome ? std::move(*outcome) : DesktopRefreshResult{};
    }

    // Shared by the job calls of the fixture's tests, so a range such as the last 7 days selects
    // the same runs whenever the test is run.
    FixedWallClock clock_{kRefreshNow};
};

// The set type is a parameter because filtered runs come as a RunKeySet while a bucket filter
// holds a std::set of strings. keys({"a"}) gives the one key "vid-a::run-a" in either.
template <class Set = RunKeySet>
Set keys(std::initializer_list<const char*> ids) {
    Set out;
    for (const char* id : ids) out.insert(run_key(std::string("vid-") + id, std::string("run-") + id));
    return out;
}

// Adds up the buckets, so a test can check how many runs were charted without depending on how the
// chart divides time.
std::int64_t total(const std::vector<core::EventTrendBucket>& buckets) {
    std::int64_t sum = 0;
    for (const auto& b : buckets) sum += b.count;
    return sum;
}

//! The message on `receiver`, waited for at most 10 s.
std::optional<DesktopRefreshMessage> next_message(Receiver<DesktopRefreshMessage>& receiver) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Asks for a message before asking whether the sender is gone, so one that was queued
        // before the worker ended is still returned.
        if (auto message = receiver.try_recv()) return message;
        if (receiver.disconnected()) return std::nullopt;
        // A short pause between polls keeps the waiting test from taking the processor the worker
        // needs.
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

// Goes through three early refreshes: one asked for with different settings, one with a different
// database, and one that matches. A mismatch must consume the early refresh, otherwise a later
// caller could be handed a result read for something else.
TEST_F(RefreshJob, TheEarlyRefreshIsTakenOverOnlyForTheRefreshItWasBegunFor) {
    const DesktopRefreshRequest full = request(DesktopRefreshKind::Full);
    // Another minimum is another refresh: it is dropped, and nothing is left to take.
    start_early_refresh(location(), full);
    DesktopRefreshRequest longer = full;
    // Added to the existing value rather than set to a number, so the two requests differ whatever
    // the default minimum is.
    longer.settings.min_run_duration_seconds += 30;
    EXPECT_FALSE(take_early_refresh(location(), longer, WorkerWake(), WorkerWake()));
    // The request that would have matched now finds nothing, which shows that the failed attempt
    // above dropped the early refresh instead of leaving it waiting.
    EXPECT_FALSE(take_early_refresh(location(), full, WorkerWake(), WorkerWake()));
    // So is another database.
    start_early_refresh(location(), full);
    EXPECT_FALSE(take_early_refresh({location().url + "-other", std::nullopt}, full, WorkerWake(), WorkerWake()));
    // The same refresh but for its keys: its result comes on the receiver taken.
    start_early_refresh(location(), full);
    DesktopRefreshRequest keyed = full;
    // The key and the first-run time do not change what is read from the library, so differing in
    // them must not cost the early refresh.
    keyed.settings.gemini_api_key = "AIza-early-key";
    keyed.settings.first_run_at = "2026-01-02T03:04:05+00:00";
    auto receiver = take_early_refresh(location(), keyed, WorkerWake(), WorkerWake());
    ASSERT_TRUE(receiver);
    auto message = next_message(*receiver);
    ASSERT_TRUE(message && message->outcome);
    // The generation is the same on both sides here, because keyed was copied from full. It shows
    // that the message still belongs to the refresh that was asked for.
    EXPECT_EQ(message->request.generation, full.generation);
    EXPECT_EQ(message->half, RefreshHalf::Library);
    ASSERT_TRUE(message->outcome->videos);
    EXPECT_EQ(message->outcome->videos->size(), 5u);
    // The filtered rows arrive already prepared by the worker, so the receiver does not have to
    // build them.
    EXPECT_TRUE(message->outcome->prepared_filtered_rows);
    auto rest = next_message(*receiver);
    ASSERT_TRUE(rest && rest->outcome);
    EXPECT_EQ(rest->half, RefreshHalf::Rest);
    EXPECT_TRUE(rest->outcome->achievements);
    EXPECT_TRUE(rest->outcome->charts);
}

// A start holds the early refresh's achievements and charts until its window has shown the
// library: on one processor they would otherwise delay the frame with the rows.
TEST_F(RefreshJob, AHeldEarlyRefreshSendsItsRestOnlyOnceReleased) {
    const DesktopRefreshRequest full = request(DesktopRefreshKind::Full);
    // The last argument holds back the second half. It must be given at the start, because the
    // worker may reach that half before the test does anything else.
    start_early_refresh(location(), full, true);
    auto receiver = take_early_refresh(location(), full, WorkerWake(), WorkerWake());
    ASSERT_TRUE(receiver);
    auto library = next_message(*receiver);
    ASSERT_TRUE(library && library->outcome);
    EXPECT_EQ(library->half, RefreshHalf::Library);
    // Waiting for 300 ms without a message is the evidence for the hold. A longer wait would make
    // it stronger and the test slower.
    EXPECT_FALSE(receiver->recv_timeout(300ms)) << "the rest waits while it is held";
    release_early_refresh_rest();
    auto rest = next_message(*receiver);
    ASSERT_TRUE(rest && rest->outcome);
    EXPECT_EQ(rest->half, RefreshHalf::Rest);
    EXPECT_TRUE(rest->outcome->achievements);
    release_early_refresh_rest();  // twice: nothing more happens

    // Unheld, the rest follows the library at once.
    start_early_refresh(location(), full);
    // The earlier release must not leak into this refresh or be needed by it: started without the
    // hold argument, it delivers both halves with no release call.
    auto unheld = take_early_refresh(location(), full, WorkerWake(), WorkerWake());
    ASSERT_TRUE(unheld);
    ASSERT_TRUE(next_message(*unheld));
    auto unheld_rest = next_message(*unheld);
    ASSERT_TRUE(unheld_rest && unheld_rest->outcome);
    EXPECT_EQ(unheld_rest->half, RefreshHalf::Rest);
}

// Runs the three kinds with the same bucket filter and checks which optional fields are set. Full
// fills everything, Shared leaves out the achievements, and Charts fills the charts and passes the
// bucket filter through.
TEST_F(RefreshJob, EachKindFillsExactlyItsFields) {
    // Lists a alone although e falls on the same day. A kind that recomputes the bucket must
    // return both, and one that passes it through must return just a, so the two behaviours cannot
    // be confused.
    const SelectedBucketFilter bucket{"2023-11-14", {}, keys<std::set<std::string>>({"a"})};
    for (const auto kind : {DesktopRefreshKind::Full, DesktopRefreshKind::Shared, DesktopRefreshKind::Charts}) {
        SCOPED_TRACE(static_cast<int>(kind));
        DesktopRefreshRequest r = request(kind);
        r.bucket_filter = bucket;
        const DesktopRefreshResult result = run(r);
        // Full and Shared read the library parts, Charts does not. The expectations that follow
        // are driven by this one distinction.
        const bool library = kind != DesktopRefreshKind::Charts;
        EXPECT_EQ(result.filter_options.has_value(), library);
        EXPECT_EQ(result.videos.has_value(), library);
        EXPECT_EQ(result.filtered_video_keys.has_value(), library);
        EXPECT_EQ(result.map_locations.has_value(), library);
        EXPECT_EQ(result.processed_file_event_counts.has_value(), library);
        EXPECT_EQ(result.achievements.has_value(), kind == DesktopRefreshKind::Full);
        EXPECT_FALSE(result.achievements_error.has_value());
        ASSERT_TRUE(result.charts.has_value()) << result.charts_error.value_or("");
        ASSERT_TRUE(result.bucket_filter.has_value());
        // An absent error matters as much as a present value: some parts report a failure by
        // setting an error beside an empty list, which a size check on another field would not
        // reveal.
        for (const auto* error : {&result.videos_error, &result.filtered_videos_error, &result.map_locations_error,
                                  &result.charts_error, &result.bucket_error}) {
            EXPECT_FALSE(error->has_value()) << **error;
        }
        if (!library) {
            EXPECT_EQ(*result.bucket_filter, bucket) << "a chart refresh hands the bucket filter back unchanged";
            continue;
        }
        ASSERT_EQ(result.videos->size(), 5u);
        // Collected in result order, since the order itself is under test: c, b, e, a, d runs from
        // kTimeC down to kTimeD.
        std::vector<std::string> order;
        for (const auto& row : *result.videos) order.push_back(row.video_id);
        EXPECT_EQ(order, (std::vector<std::string>{"vid-c", "vid-b", "vid-e", "vid-a", "vid-d"}))
            << "sorted on the worker in the table's order, newest first";
        // Video d is listed with run-d and not with its earlier run-d0, because a library row
        // stands for the newest run of a video.
        EXPECT_EQ(*result.filtered_video_keys, keys({"a", "b", "c", "d", "e"}));
        // Just a and b have saved coordinates.
        ASSERT_EQ(result.map_locations->size(), 2u);
        EXPECT_TRUE(result.processed_file_event_counts->empty()) << "no event type is selected";
        EXPECT_EQ(result.bucket_filter->video_keys, keys<std::set<std::string>>({"a", "e"})) << "recomputed for the new filters";
        EXPECT_EQ(result.filter_options->vtx_types, (std::vector<std::string>{"analog", "digital_dji"}));
        // The trend counts runs and not events: the fixture has six events in four runs, yet the
        // total is 5, with d counted although it has no event.
        EXPECT_EQ(total(result.charts->event_trend), 5);
    }
}

// Checks that the filtered keys, the map and the charts are narrowed by the same filters. Drone
// and area combine as an intersection: Mobula selects b, d and e, the box selects a, and together
// they leave nothing.
TEST_F(RefreshJob, TheFiltersNarrowTheLibraryAndTheMapArea) {
    struct Case {
        const char* name;
        std::vector<std::string> drones;
        std::optional<MapPositionFilter> area;
        // The three expectations can differ for one filter. Mobula passes three runs and charts
        // three, but just b among them has coordinates, so the map shows one.
        RunKeySet filtered;
        std::size_t located;
        std::int64_t charted_runs;
    };
    // A box is given as lowest and highest latitude, then lowest and highest longitude. {10, 11,
    // 20, 21} therefore touches a at (10, 20) with its lower corner, and b at (50, 60) lies far
    // outside.
    const Case cases[] = {
        {"no filter", {}, std::nullopt, keys({"a", "b", "c", "d", "e"}), 2, 5},
        {"a drone", {"Mobula"}, std::nullopt, keys({"b", "d", "e"}), 1, 3},
        // Bounds are inclusive: a lies exactly on the box's corner.
        {"a map area", {}, MapPositionFilter{10, 11, 20, 21, "x"}, keys({"a"}), 1, 1},
        {"a map area and a drone outside it", {"Mobula"}, MapPositionFilter{10, 11, 20, 21, "x"}, {}, 0, 0},
        {"a map area without a located run", {}, MapPositionFilter{-5, -1, -5, -1, "x"}, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopRefreshRequest r = request(DesktopRefreshKind::Shared);
        r.settings.selected_drone_names = c.drones;
        r.settings.map_position_filter = c.area;
        // One event type and one metric are selected so that the per-type and per-metric trends
        // have an entry to inspect. The selected type does not narrow the filtered keys: c has no
        // flip and still passes the first case.
        r.settings.selected_event_types = {"flip"};
        r.settings.selected_metric_names = {"rssi"};
        const DesktopRefreshResult result = run(r);
        EXPECT_EQ(result.filtered_video_keys, c.filtered);
        ASSERT_TRUE(result.map_locations);
        EXPECT_EQ(result.map_locations->size(), c.located);
        ASSERT_TRUE(result.charts) << result.charts_error.value_or("");
        EXPECT_EQ(total(result.charts->event_trend), c.charted_runs);
        if (c.charted_runs == 0) {
            // at() throws for a missing key, so this also requires that a selected type or metric
            // keeps its entry when no run matches, with an empty series instead of no series.
            EXPECT_TRUE(result.charts->event_trend_by_type.at("flip").empty());
            EXPECT_TRUE(result.charts->metric_trend_by_name.at("rssi").empty());
        }
    }
}

// The returned pairs restrict a later query. An empty list means that no area is set, so an area
// that matches nothing needs a different answer, or it would show the whole library. That answer
// is one pair made of the no-match marker twice.
TEST_F(RefreshJob, MapPositionKeysAreSortedUniqueOrTheNoMatchPair) {
    DesktopRefreshRequest r = request(DesktopRefreshKind::Shared);
    auto unrestricted = resolve_map_position_keys(location(), r, {});
    ASSERT_TRUE(unrestricted);
    EXPECT_TRUE(unrestricted->empty());

    // A box over the whole north-eastern quarter takes in (10, 20) and (50, 60), so both located
    // runs come back, ordered by video id.
    r.settings.map_position_filter = MapPositionFilter{0, 90, 0, 180, "all"};
    auto both = resolve_map_position_keys(location(), r, {});
    ASSERT_TRUE(both) << both.error();
    EXPECT_EQ(*both, (std::vector<std::pair<std::string, std::string>>{{"vid-a", "run-a"}, {"vid-b", "run-b"}}));

    r.settings.map_position_filter = MapPositionFilter{-90, -80, 0, 180, "south"};
    auto none = resolve_map_position_keys(location(), r, {});
    ASSERT_TRUE(none);
    // Converted to a string because the pairs hold strings. The marker stands in both the video
    // and the run place.
    const std::string sentinel(kNoMapPositionMatch);
    EXPECT_EQ(*none, (std::vector<std::pair<std::string, std::string>>{{sentinel, sentinel}}));

    // A NaN bound excludes everything, which the no-match pair stands for.
    r.settings.map_position_filter = MapPositionFilter{std::nan(""), 90, 0, 180, "nan"};
    auto nan_box = resolve_map_position_keys(location(), r, {});
    ASSERT_TRUE(nan_box);
    EXPECT_EQ(nan_box->front().first, sentinel);
}

// With an area set but no readable locations, the keys of that area cannot be resolved. The parts
// then differ: the filtered keys stay at all five, the map is an empty list with an error, and the
// bucket and charts are absent and carry the same error.
TEST_F(RefreshJob, AFailingLocationQueryLeavesTheLibraryUnnarrowedAndReportsTheMapError) {
    exec("DROP TABLE video_locations");
    // The table is recreated without its coordinate and run columns. It still exists, so what
    // fails is reading from it.
    exec("CREATE TABLE video_locations (video_id TEXT)");
    DesktopRefreshRequest r = request(DesktopRefreshKind::Shared);
    r.settings.map_position_filter = MapPositionFilter{10, 11, 20, 21, "x"};
    r.bucket_filter = SelectedBucketFilter{"2023-11-14", {}, {}};
    const DesktopRefreshResult result = run(r);
    EXPECT_EQ(result.filtered_video_keys, keys({"a", "b", "c", "d", "e"}));
    ASSERT_TRUE(result.map_locations);
    EXPECT_TRUE(result.map_locations->empty());
    EXPECT_TRUE(result.map_locations_error.has_value());
    EXPECT_FALSE(result.bucket_filter.has_value()) << "the bucket's map keys could not be resolved";
    // Bucket, charts and map must name the same cause, since one failed lookup stopped all three.
    EXPECT_EQ(result.bucket_error, result.map_locations_error);
    EXPECT_FALSE(result.charts.has_value());
    EXPECT_EQ(result.charts_error, result.map_locations_error);
    // The library rows do not depend on the saved locations, so they are complete.
    EXPECT_EQ(result.videos->size(), 5u);
}

// A bucket's keys are worked out again for the current filters: the runs of that day, and among
// them those with at least one selected event type. What the request brought along as types and
// keys is replaced.
TEST_F(RefreshJob, TheBucketFilterKeepsTheRunsWithASelectedEvent) {
    struct Case {
        const char* name;
        std::vector<std::string> event_types;
        // Written as short letters through keys(). In the last case the result is empty for two
        // separate reasons: "Power_Loop" differs in case from the stored name, and split_s belongs
        // to c, which lies outside the bucket.
        std::set<std::string> kept;
    };
    using Keys = std::set<std::string>;
    const Case cases[] = {
        {"no event type keeps every run of the bucket", {}, keys<Keys>({"a", "e"})},
        {"an event only a has", {"power_loop"}, keys<Keys>({"a"})},
        {"an event both have", {"flip"}, keys<Keys>({"a", "e"})},
        {"keys match exactly", {"Power_Loop", "split_s"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopRefreshRequest r = request(DesktopRefreshKind::Shared);
        r.settings.selected_event_types = c.event_types;
        // Starts from a type that does not exist and from b, which was flown two days after the
        // bucket. If either survived into the result, the old contents would have been passed
        // through instead of recomputed.
        r.bucket_filter = SelectedBucketFilter{"2023-11-14", {"stale"}, keys<std::set<std::string>>({"b"})};
        const DesktopRefreshResult result = run(r);
        ASSERT_TRUE(result.bucket_filter.has_value());
        EXPECT_EQ(result.bucket_filter->bucket_key, "2023-11-14");
        EXPECT_EQ(result.bucket_filter->event_types, c.event_types);
        EXPECT_EQ(result.bucket_filter->video_keys, c.kept);
        EXPECT_FALSE(result.bucket_error.has_value());
        const auto& counts = *result.processed_file_event_counts;
        // Counting is skipped when no type is selected. Otherwise there is an entry for each
        // library row, including the three outside the bucket.
        EXPECT_EQ(counts.size(), c.event_types.empty() ? 0u : 5u) << "one entry per library row";
        if (!c.event_types.empty()) {
            // The counts cover the run's types whether or not they are selected: with just "flip"
            // selected, a still reports two power loops.
            EXPECT_EQ(counts.at(run_key("vid-a", "run-a")),
                      (std::vector<core::service::EventKeyCount>{{"power_loop", 2}, {"flip", 1}}));
            // A run without events has an empty list and not a missing entry, so at() can be used
            // on any library row.
            EXPECT_TRUE(counts.at(run_key("vid-d", "run-d")).empty());
        }
    }
}

// First checks the window arithmetic alone and then its effect on a library. A custom window takes
// precedence over the range and is used as given, even with its ends reversed as in {9, 5}.
TEST_F(RefreshJob, TheTimeWindowComesFromTheCustomWindowOrTheRange) {
    struct Case {
        TimeRange range;
        std::optional<std::pair<std::int64_t, std::int64_t>> custom;
        std::int64_t now;
        RefreshTimeWindow window;
    };
    // An empty window means no bounds. With the clock at -5000 the current time counts as 0, so
    // the last 24 hours run from -86400 to 0 and not from -91400 to -5000.
    const Case cases[] = {
        {TimeRange::All, std::nullopt, kRefreshNow, {}},
        {TimeRange::Last24h, std::nullopt, kRefreshNow, {kRefreshNow - 86400, kRefreshNow}},
        {TimeRange::Last7d, std::nullopt, kRefreshNow, {kRefreshNow - 604800, kRefreshNow}},
        {TimeRange::Last30d, std::nullopt, kRefreshNow, {kRefreshNow - 2592000, kRefreshNow}},
        {TimeRange::Last7d, std::pair<std::int64_t, std::int64_t>{5, 9}, kRefreshNow, {5, 9}},
        {TimeRange::All, std::pair<std::int64_t, std::int64_t>{9, 5}, kRefreshNow, {9, 5}},
        // A clock before 1970 reads as 0.
        {TimeRange::Last24h, std::nullopt, -5000, {-86400, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        DesktopRefreshRequest r = request(DesktopRefreshKind::Full);
        r.settings.range = c.range;
        r.custom_time_window = c.custom;
        // A clock of its own for each case, because one case needs a time other than the
        // fixture's.
        FixedWallClock clock(c.now);
        EXPECT_EQ(compute_refresh_time_window(r, clock), c.window);
    }

    // Over the library: All shows the old video d, the last 7 days leave it out.
    DesktopRefreshRequest r = request(DesktopRefreshKind::Shared);
    EXPECT_EQ(run(r).filtered_video_keys, keys({"a", "b", "c", "d", "e"}));
    // Changes just the range of the request used above, so the missing d can have no other cause.
    r.settings.range = TimeRange::Last7d;
    const DesktopRefreshResult week = run(r);
    EXPECT_EQ(week.filtered_video_keys, keys({"a", "b", "c", "e"}));
    // Four runs remain, a, b, c and e, since the charts follow the same window as the filtered
    // keys.
    EXPECT_EQ(total(week.charts->event_trend), 4);
    EXPECT_EQ(week.videos->size(), 5u) << "the library rows are not windowed";
}

// Checks the labels and the order of the grouped chart series. A group value alone is the label
// when no event type is selected, an event type is appended after a slash, and a metric series
// puts the group in brackets after the metric's name.
TEST_F(RefreshJob, GroupedSeriesPerGroupValue) {
    using Labels = std::vector<std::string>;
    struct Case {
        const char* name;
        ChartGroupBy group_by;
        std::vector<std::string> event_types;
        std::vector<std::string> metrics;
        // At most one of the two label lists is filled in a case: once a metric is selected, the
        // grouping is drawn for metrics and the event series stay empty.
        Labels event_series;
        Labels metric_series;
    };
    // Selected types and metrics keep the order of the selection (Power Loop before Flip), while
    // group values come sorted (beach before park). The tree is recorded for run a alone, so
    // grouping by object gives a single series.
    const Case cases[] = {
        {"no grouping", ChartGroupBy::None, {"flip"}, {"rssi"}, {}, {}},
        {"drone, no event type", ChartGroupBy::Drone, {}, {}, {"Drone: Nazgul"}, {}},
        {"drone, two event types", ChartGroupBy::Drone, {"power_loop", "flip"}, {},
         {"Drone: Nazgul / Power Loop", "Drone: Nazgul / Flip"}, {}},
        {"drone with metrics: no event series", ChartGroupBy::Drone, {"flip"}, {"rssi", "flight_time_duration"}, {},
         {"rssi (Drone: Nazgul)", "flight_time_duration (Drone: Nazgul)"}},
        {"vtx", ChartGroupBy::Vtx, {}, {}, {"VTX: analog", "VTX: digital_dji"}, {}},
        {"object", ChartGroupBy::Object, {"flip"}, {}, {"Object: tree / Flip"}, {}},
        {"location with a metric", ChartGroupBy::Location, {}, {"rssi"}, {},
         {"rssi (Location: beach)", "rssi (Location: park)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopRefreshRequest r = request(DesktopRefreshKind::Charts);
        r.settings.chart_group_by = c.group_by;
        r.settings.selected_event_types = c.event_types;
        r.settings.selected_metric_names = c.metrics;
        const DesktopRefreshResult result = run(r);
        ASSERT_TRUE(result.charts) << result.charts_error.value_or("");
        Labels events;
        Labels metrics;
        for (const auto& [label, buckets] : result.charts->grouped_event_series) events.push_back(label);
        for (const auto& [label, points] : result.charts->grouped_metric_series) metrics.push_back(label);
        EXPECT_EQ(events, c.event_series);
        EXPECT_EQ(metrics, c.metric_series);
        // The ungrouped trends exist beside the grouped ones, one entry for each selected type or
        // metric, whatever the grouping is.
        EXPECT_EQ(result.charts->event_trend_by_type.size(), c.event_types.size());
        EXPECT_EQ(result.charts->metric_trend_by_name.size(), c.metrics.size());
    }

    // The Nazgul series counts the runs flown with it: a, c and d's earlier run, which is d's
    // newest run among those the drone selects.
    DesktopRefreshRequest r = request(DesktopRefreshKind::Charts);
    r.settings.chart_group_by = ChartGroupBy::Drone;
    // Copied by value, since the result returned by run() is a temporary that ends with this
    // statement. A reference would be left dangling.
    const auto grouped = run(r).charts->grouped_event_series;
    ASSERT_EQ(grouped.size(), 1u);
    EXPECT_EQ(total(grouped[0].second), 3);
}

// Grouping by drone draws one series for each canonical group. Without groups the charts still
// succeed, with no series, and the raw drone names are not used in their place.
TEST_F(RefreshJob, GroupingByDroneWithoutAGroupGivesNoGroupedSeries) {
    // Aliases and groups are both cleared, so nothing of the group saved in SetUp remains.
    exec("DELETE FROM filter_value_aliases");
    exec("DELETE FROM filter_canonical_groups");
    // Run without and with a metric, because the selection decides whether event series or metric
    // series are grouped.
    for (const auto& metrics : {std::vector<std::string>{}, std::vector<std::string>{"rssi"}}) {
        DesktopRefreshRequest r = request(DesktopRefreshKind::Full);
        r.settings.chart_group_by = ChartGroupBy::Drone;
        r.settings.selected_metric_names = metrics;
        const DesktopRefreshResult result = run(r);
        ASSERT_TRUE(result.charts) << result.charts_error.value_or("");
        EXPECT_TRUE(result.charts->grouped_event_series.empty());
        EXPECT_TRUE(result.charts->grouped_metric_series.empty());
    }
}

// A failure in one chart query costs the whole chart result but no other part of the refresh.
TEST_F(RefreshJob, AFailingMetricTrendDropsOnlyTheCharts) {
    // The metric names still list, but their values cannot be read.
    exec("DROP TABLE run_osd_metric_ranges");
    // The new table keeps the metric's name and loses the value columns, so listing the names
    // works and reading the trend does not.
    exec("CREATE TABLE run_osd_metric_ranges (video_id TEXT, run_id TEXT, metric_name TEXT)");
    exec("INSERT INTO run_osd_metric_ranges VALUES ('vid-a', 'run-a', 'rssi')");
    DesktopRefreshRequest r = request(DesktopRefreshKind::Full);
    r.settings.selected_event_types = {"flip"};
    r.settings.selected_metric_names = {"rssi"};
    const DesktopRefreshResult result = run(r);
    EXPECT_FALSE(result.charts.has_value());
    ASSERT_TRUE(result.charts_error.has_value());
    // The message must mention the missing column, so that the error shown points to the cause and
    // not to some other failed query.
    EXPECT_NE(result.charts_error->find("min_value"), std::string::npos) << *result.charts_error;
    ASSERT_TRUE(result.filter_options);
    // flight_time_duration is offered although the table holds just rssi, so it does not depend on
    // a stored metric range.
    EXPECT_EQ(result.filter_options->metric_names, (std::vector<std::string>{"flight_time_duration", "rssi"}));
    EXPECT_EQ(result.videos->size(), 5u);
    EXPECT_EQ(result.filtered_video_keys->size(), 5u);
    EXPECT_TRUE(result.achievements.has_value());
}

// The mirror of the metric case: here the file lists fail while the parts that read just the runs
// succeed.
TEST_F(RefreshJob, AnUnreadableVideoTableFailsTheLibraryPartsAndKeepsTheRest) {
    // The filter options, achievements and charts read the runs alone; the lists need the files.
    exec("DROP TABLE videos");
    exec("CREATE TABLE videos (video_id TEXT)");
    DesktopRefreshRequest r = request(DesktopRefreshKind::Full);
    r.settings.selected_event_types = {"flip"};
    const DesktopRefreshResult result = run(r);
    // The failed parts do not look alike. The rows and the map are present but empty with an error
    // beside them, while the filtered keys are absent, which keeps "could not be read" apart from
    // "nothing matches".
    ASSERT_TRUE(result.videos.has_value());
    EXPECT_TRUE(result.videos->empty());
    EXPECT_NE(result.videos_error.value_or("").find("Failed querying processed files: "), std::string::npos);
    EXPECT_FALSE(result.filtered_video_keys.has_value());
    EXPECT_TRUE(result.filtered_videos_error.has_value());
    ASSERT_TRUE(result.map_locations.has_value());
    EXPECT_TRUE(result.map_locations->empty());
    EXPECT_TRUE(result.map_locations_error.has_value());
    // The counts are made for library rows, so without rows the map is present and empty, even
    // with a type selected.
    EXPECT_EQ(result.processed_file_event_counts, (RunKeyHashMap<std::vector<core::service::EventKeyCount>>{}));
    EXPECT_TRUE(result.filter_options.has_value());
    EXPECT_TRUE(result.achievements.has_value());
    EXPECT_TRUE(result.charts.has_value()) << result.charts_error.value_or("");
}

// Runs three requests in both modes against a library that is broken step by step, and compares
// the whole outcomes, errors included. A part that relied on another having finished first would
// show up as a difference.
TEST_F(RefreshJob, ItsPartsRunAtOnceGiveWhatTheyGiveOneAfterAnother) {
    // Selects types, a metric, a grouping and a bucket at once, so that each part has work to do
    // and can fail.
    DesktopRefreshRequest full = request(DesktopRefreshKind::Full);
    full.settings.selected_event_types = {"flip", "power_loop"};
    full.settings.selected_metric_names = {"rssi"};
    full.settings.chart_group_by = ChartGroupBy::Drone;
    full.bucket_filter = SelectedBucketFilter{"2023-11-14", {}, {}};
    DesktopRefreshRequest shared = request(DesktopRefreshKind::Shared);
    shared.settings.selected_vtx_types = {"analog"};
    shared.settings.selected_metric_names = {"rssi"};
    // This box holds a at (10, 20) and not b at (50, 60), so the area really narrows the runs
    // while leaving some to read.
    shared.settings.map_position_filter = MapPositionFilter{5, 15, 15, 25, "x"};
    shared.bucket_filter = SelectedBucketFilter{"2023-11-14", {"flip"}, {}};
    DesktopRefreshRequest full_in_area = full;
    full_in_area.settings.map_position_filter = shared.settings.map_position_filter;
    // Each step breaks one more part, whose error then shows; the results must
    // not depend on how the parts ran.
    using Error = std::optional<std::string> DesktopRefreshResult::*;
    // The last member points at the error field that must be set after the step. It is null where
    // no single field is to be checked: for the intact library, and for the step that fails the
    // whole job.
    struct Break {
        const char* name;
        const char* sql;
        Error shows;
    };
    // The damage adds up, since the tables are not restored between steps: when the library files
    // break, the metric values and the saved locations are already unreadable. The filter options
    // come last because their failure leaves no result to inspect.
    const Break breaks[] = {
        {"nothing broken", "", nullptr},
        {"the metric values",
         "DROP TABLE run_osd_metric_ranges; CREATE TABLE run_osd_metric_ranges (video_id TEXT, run_id TEXT, "
         "metric_name TEXT); INSERT INTO run_osd_metric_ranges VALUES ('vid-a', 'run-a', 'rssi')",
         &DesktopRefreshResult::charts_error},
        {"the saved locations", "DROP TABLE video_locations; CREATE TABLE video_locations (video_id TEXT)",
         &DesktopRefreshResult::map_locations_error},
        {"the library files", "DROP TABLE videos; CREATE TABLE videos (video_id TEXT)",
         &DesktopRefreshResult::videos_error},
        {"the filter options", "DROP TABLE video_outputs; CREATE TABLE video_outputs (x TEXT)", nullptr},
    };
    // Read one after another, a Full refresh that filters nothing takes its filtered runs from
    // its rows and lets every row pass instead of listing their keys: spelled out, they are the
    // runs read at once.
    const auto spelled_out = [](DesktopRefreshOutcome outcome) {
        // The outcome is taken by value, so the caller's copy keeps its flag, which the test
        // checks separately. A failed outcome passes through unchanged and is compared by its
        // error.
        if (outcome && outcome->every_row_filtered) {
            RunKeySet every;
            for (const auto& row : *outcome->videos) every.insert(run_key(row.video_id, row.run_id));
            // Both fields must change together: the keys are filled in and the flag is cleared, or
            // the comparison with the other mode would still differ.
            outcome->filtered_video_keys = std::move(every);
            outcome->every_row_filtered = false;
        }
        return outcome;
    };
    for (const Break& step : breaks) {
        // The first step has an empty statement and leaves the library intact, which gives a
        // comparison without errors.
        if (*step.sql != '\0') {
            ASSERT_TRUE(db().execute_batch(step.sql)) << step.name;
        }
        for (const DesktopRefreshRequest& r : {full, full_in_area, shared}) {
            SCOPED_TRACE(std::string(step.name) + ", " + (r.kind == DesktopRefreshKind::Full ? "Full" : "Shared") +
                         (r.settings.map_position_filter ? " in a map area" : ""));
            const auto at_once = run_desktop_refresh_job(location(), r, clock_, PartsRun::AtOnce);
            const auto one_by_one = run_desktop_refresh_job(location(), r, clock_, PartsRun::OneAfterAnother);
            if (*step.sql == '\0' && r.kind == DesktopRefreshKind::Full) {
                ASSERT_TRUE(one_by_one) << one_by_one.error();
                // The shortcut is valid just when nothing narrows the rows. An area does narrow
                // them, so that request must list its keys in this mode too.
                EXPECT_EQ(one_by_one->every_row_filtered, !r.settings.map_position_filter);
                EXPECT_FALSE(at_once && at_once->every_row_filtered);
            }
            // Compares success or failure as well as contents, so this line also covers the last
            // step, where both runs must fail with the same error.
            EXPECT_EQ(at_once, spelled_out(one_by_one));
            if (std::string_view(step.name) == "the filter options") {
                EXPECT_FALSE(at_once.has_value());
                continue;
            }
            ASSERT_TRUE(at_once) << at_once.error();
            // Each of the three requests selects a bucket, so the result must either answer it or
            // say why it cannot.
            EXPECT_TRUE(at_once->bucket_filter.has_value() || at_once->bucket_error.has_value());
            if (step.shows != nullptr) {
                // The field is picked through the member pointer, which lets one check serve a
                // different error for each step.
                EXPECT_TRUE((*at_once).*step.shows) << "the broken part reports its error";
            }
        }
    }
}

// The Shared refresh runs first on purpose. It leaves the file mapped, so finding no mapping after
// the Full one shows that the Full refresh ended with none, and not that there was never one.
TEST_F(RefreshJob, AFullRefreshReadsTheLibraryWithoutMappingIt) {
    const std::filesystem::path file = location().url;
    for (const PartsRun parts : {PartsRun::AtOnce, PartsRun::OneAfterAnother}) {
        SCOPED_TRACE(parts == PartsRun::AtOnce ? "at once" : "one after another");
        ASSERT_TRUE(run_desktop_refresh_job(location(), request(DesktopRefreshKind::Shared), clock_, parts));
        ASSERT_TRUE(maps_file(file)) << "a Shared refresh reads through mappings";
        const auto full = run_desktop_refresh_job(location(), request(DesktopRefreshKind::Full), clock_, parts);
        ASSERT_TRUE(full) << full.error();
        EXPECT_EQ(full->videos->size(), 5u);
        EXPECT_FALSE(maps_file(file)) << "the connections it read on keep no mapping of the file";
    }
}

// A Shared refresh may be given rows from an earlier read together with the library version they
// belong to. While the version still holds it returns those same rows without a new list; after a
// change it reads again and returns new rows with a new version.
TEST_F(RefreshJob, ASharedRefreshKeepsWhatItReadUntilTheLibraryChanges) {
    const DesktopRefreshResult full = run(request(DesktopRefreshKind::Full));
    ASSERT_TRUE(full.library_version.has_value());
    ASSERT_TRUE(full.videos.has_value());
    DesktopRefreshRequest shared = request(DesktopRefreshKind::Shared);
    // Filters are set so that reusing rows is shown to leave the filtering alone: keys, counts and
    // charts must still be worked out for this request.
    shared.settings.selected_drone_names = {"Mobula"};
    shared.settings.selected_event_types = {"flip"};
    // Rows and version belong together and come from the same result. Pairing rows with a version
    // from another read would let outdated rows pass as current.
    KeptLibraryRows kept{LibraryRows(*full.videos), full.library_version};
    // Captures kept by reference, so a later call uses whatever pair the loop below has stored
    // last.
    const auto shared_job = [&] {
        auto outcome = run_desktop_refresh_job(location(), shared, clock_, PartsRun::AtOnce, kept);
        EXPECT_TRUE(outcome) << outcome.error();
        return outcome ? std::move(*outcome) : DesktopRefreshResult{};
    };

    // Nothing written: the rows are kept, and the rest is what a fresh read gives.
    DesktopRefreshResult expected = run(shared);
    // A result that keeps its rows carries them in kept_rows instead of videos. The freshly read
    // result is changed to that form, and the remaining fields must then be equal as they stand.
    expected.videos.reset();
    expected.videos_sorted_by.reset();
    expected.kept_rows = kept;
    DesktopRefreshResult kept_result = shared_job();
    EXPECT_EQ(kept_result, expected);
    // Asks for the same rows object and not for equal contents, since the point is that nothing
    // was read or copied again.
    EXPECT_TRUE(kept_result.kept_rows.rows.same_as(kept.rows));
    // Preparing must find its rows in kept_rows, as this result has no list of its own.
    prepare_filtered_rows(shared, kept_result, clock_);
    ASSERT_TRUE(kept_result.prepared_filtered_rows.has_value());
    std::vector<std::string> prepared;
    for (const auto* row : kept_result.prepared_filtered_rows->rows) prepared.push_back(row->video_id);
    // Mobula selects b, d and e. The prepared rows leave out d, which has no flip, and stand
    // newest first. The filtered keys do not apply the event type, as the check after the second
    // change shows.
    EXPECT_EQ(prepared, (std::vector<std::string>{"vid-b", "vid-e"}));
    EXPECT_FALSE(run(request(DesktopRefreshKind::Full)).kept_rows.version) << "a Full refresh reads everything";

    // Each change is read by the next Shared refresh, which then keeps what it read.
    struct RestoredMinimum {
        // The minimum is a value for the whole process. The destructor puts it back even when an
        // assertion leaves the test early, otherwise the tests that follow would find no runs.
        double value = core::MIN_RUN_DURATION_SECONDS.load();
        ~RestoredMinimum() { core::MIN_RUN_DURATION_SECONDS.store(value); }
    } restored;
    // Pairs a way to change the library with the sign by which the next read must show it. The
    // changes stay in place, so a later check sees the earlier ones too.
    struct Change {
        const char* name;
        std::function<void()> make;
        std::function<void(const DesktopRefreshResult&)> shows;
    };
    const Change changes[] = {
        {"a write on another connection of this process",
         [&] { exec("UPDATE videos SET input_file_name = 'renamed.mp4' WHERE video_id = 'vid-b'"); },
         [](const DesktopRefreshResult& r) {
             EXPECT_TRUE(std::any_of(r.videos->begin(), r.videos->end(),
                                     [](const auto& row) { return row.input_file_name == "renamed.mp4"; }));
         }},
        {"a write by another process",
         [&] {
             // A separate process gives a write that no connection or memory of this one takes
             // part in, so it has to be noticed through the database file itself.
             const pid_t child = fork();
             ASSERT_GE(child, 0);
             if (child == 0) {
                 // The child opens its own session instead of using the connection inherited from
                 // the parent, because an SQLite connection must not be carried across a fork.
                 auto session = processor::persistence::open_session(location().url, std::nullopt);
                 const bool done = session && session->connection->execute(
                                                  "UPDATE video_outputs SET drone_name = 'Zeus' WHERE video_id = 'vid-e'");
                 // Leaves without running destructors or exit handlers, which belong to the
                 // parent's test run. A failed expectation in the child would go unseen, so
                 // success travels in the exit status.
                 _exit(done ? 0 : 1);
             }
             int status = 0;
             // Waiting also orders the steps: the write has been finished by the time the next
             // refresh starts.
             ASSERT_EQ(waitpid(child, &status, 0), child);
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         },
         [](const DesktopRefreshResult& r) {
             const auto& drones = r.filter_options->drone_names;
             EXPECT_NE(std::find(drones.begin(), drones.end(), "Zeus"), drones.end());
             // e now belongs to Zeus, so of the three Mobula runs b and d are left.
             EXPECT_EQ(r.filtered_video_keys, keys({"b", "d"}));
         }},
        {"a longer minimum run duration", [] { core::MIN_RUN_DURATION_SECONDS.store(600.0); },
         [](const DesktopRefreshResult& r) { EXPECT_TRUE(r.videos->empty()); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.make();
        const DesktopRefreshResult read = shared_job();
        ASSERT_TRUE(read.videos.has_value());
        EXPECT_FALSE(read.kept_rows.version);
        ASSERT_TRUE(read.library_version.has_value());
        // The version changes for the longer minimum as well, although nothing was written. Rows
        // chosen under the old minimum would be just as outdated as rows read before a write.
        EXPECT_NE(read.library_version, kept.version);
        change.shows(read);
        // Keeps the new rows with their own version. The next call finds nothing changed and must
        // return them, which shows that reading resumes being saved after each change.
        kept = {LibraryRows(*read.videos), read.library_version};
        EXPECT_TRUE(shared_job().kept_rows.rows.same_as(kept.rows));
    }
}

//! A wall clock that runs `on_first_read` the first time it is read: a write landing while the
//! refresh's parts read, after it took the library's version.
class WritingClock final : public orvane::Clock {
public:
    // Takes over the callback, which is spent on the first read of the wall clock.
    WritingClock(std::int64_t unix_seconds, std::function<void()> on_first_read)
        : at_(unix_seconds), on_first_read_(std::move(on_first_read)) {}
    std::chrono::steady_clock::time_point now() override { return {}; }
    void sleep_for(std::chrono::milliseconds) override {}
    std::chrono::system_clock::time_point wall_now() override {
        // Empties the member before calling, so the write happens once, even if it should lead to
        // the clock being read again.
        if (auto write = std::exchange(on_first_read_, nullptr)) write();
        return std::chrono::system_clock::time_point{} + std::chrono::seconds(at_);
    }

private:
    std::int64_t at_;
    // Empty once it has been used. It runs on whichever thread reads the clock, in the middle of
    // the job.
    std::function<void()> on_first_read_;
};

// A rerun stored while a refresh reads: the rows still name b's old run while the filtered runs
// name its new one, which would hide b. The result says the library changed under it. The write
// lands after the refresh took the library's version, so the rows read at that version are kept.
TEST_F(RefreshJob, ARunStoredWhileThePartsReadMarksTheResultForAnotherRead) {
    DesktopRefreshRequest r = request(DesktopRefreshKind::Shared);
    // A range counted back from now makes the job read the clock, and that read is what triggers
    // the write. With the unbounded range the window does not depend on the time. b is well inside
    // the 30 days.
    r.settings.range = TimeRange::Last30d;
    const DesktopRefreshResult before = run(request(DesktopRefreshKind::Full));
    ASSERT_TRUE(before.videos && before.library_version);
    const KeptLibraryRows kept{LibraryRows(*before.videos), before.library_version};
    WritingClock clock(kRefreshNow, [&] {
        // Ten seconds newer than run-b, so it becomes the newest run of b and takes its place in
        // whatever is read from then on.
        add_run({.video_id = "vid-b", .run_id = "run-b2", .created_at = std::to_string(kTimeB + 10),
                 .drone_name = "Mobula", .vtx_type = "digital_dji", .duration = 120.0});
    });
    // One part after another gives a fixed order: the version is taken, the clock is read and the
    // write lands, and then the filtered runs are read. With the parts at once, the moment of the
    // write would vary.
    auto torn = run_desktop_refresh_job(location(), r, clock, PartsRun::OneAfterAnother, kept);
    ASSERT_TRUE(torn) << torn.error();
    // The mark tells the caller that the halves may not fit together, so the result is to be read
    // again instead of trusted.
    EXPECT_TRUE(torn->library_changed_while_read);
    ASSERT_TRUE(torn->kept_rows.rows.same_as(kept.rows) && torn->filtered_video_keys);
    const auto& rows = torn->kept_rows.rows.get();
    const auto b = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row.video_id == "vid-b"; });
    ASSERT_NE(b, rows.end());
    EXPECT_EQ(b->run_id, "run-b") << "read before the write";
    EXPECT_TRUE(torn->filtered_video_keys->contains(run_key("vid-b", "run-b2"))) << "read after it";

    // Read again, both parts agree and nothing is marked.
    const DesktopRefreshResult again = run(request(DesktopRefreshKind::Full));
    EXPECT_FALSE(again.library_changed_while_read);
    const auto b2 = std::find_if(again.videos->begin(), again.videos->end(),
                                 [](const auto& row) { return row.video_id == "vid-b"; });
    ASSERT_NE(b2, again.videos->end());
    EXPECT_EQ(b2->run_id, "run-b2");
    EXPECT_TRUE(again.filtered_video_keys->contains(run_key("vid-b", "run-b2")));
}

// Sets, clears and repeats filters, with writes in between, and compares each Shared refresh with
// a Full one for the same settings. An answer remembered from an earlier step must not survive a
// write or a change of filter.
TEST_F(RefreshJob, AChipSetAndClearedAgainGivesWhatAFreshReadGives) {
    struct Step {
        const char* name;
        // Either empty or a change to the library made before the step is read. It lasts for the
        // steps that follow, which is why their order and their counts depend on each other.
        std::function<void()> write;
        std::function<void(DesktopSettings&, DesktopRefreshRequest&)> select;
        std::size_t filtered;
    };
    const auto mobula = [](DesktopSettings& s, DesktopRefreshRequest&) { s.selected_drone_names = {"Mobula"}; };
    const auto everything = [](DesktopSettings&, DesktopRefreshRequest&) {};
    const auto until = [](std::int64_t end) {
        // Captures the end by value, because the returned function is called after until() has
        // returned. The window starts at kTimeD, so d is always inside it.
        return [end](DesktopSettings&, DesktopRefreshRequest& r) { r.custom_time_window = {{kTimeD, end}}; };
    };
    const auto area = [](double latitude) {
        return [latitude](DesktopSettings& s, DesktopRefreshRequest&) {
            // One degree to either side of the latitude and every longitude, so that a at
            // longitude 20 and e at longitude 30 fall into the same area.
            s.map_position_filter = MapPositionFilter{latitude - 1, latitude + 1, -180, 180, "x"};
        };
    };
    // Gives e the latitude of a, 10, with another longitude. The later steps that expect two runs
    // around that latitude rely on it.
    const auto locate_e = [&] {
        ASSERT_TRUE(processor::persistence::locations::save_video_location(location(), "vid-e", "run-e", 10, 30,
                                                                           std::string("Field")));
    };
    // The window's end is inclusive: up to kTimeE - 1 it holds d and a, and one second more adds
    // e. The near-equal windows and the return to an earlier area catch an answer stored under too
    // coarse a key.
    const Step steps[] = {
        {"cleared", nullptr, everything, 5},
        {"set", nullptr, mobula, 3},
        {"cleared again", nullptr, everything, 5},
        {"set again", nullptr, mobula, 3},
        {"cleared after a location was saved", locate_e, everything, 5},
        {"set after it", nullptr, mobula, 3},
        {"a window ending before e", nullptr, until(kTimeE - 1), 2},
        {"the window one second longer", nullptr, until(kTimeE), 3},
        {"the map area of a and e", nullptr, area(10), 2},
        {"the map area of b", nullptr, area(50), 1},
        {"the map area of a and e again", nullptr, area(10), 2},
        {"cleared after a run was removed", [&] { exec("DELETE FROM video_outputs WHERE video_id = 'vid-c'"); },
         everything, 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Most steps write nothing, and calling an empty std::function would throw.
        if (step.write) step.write();
        DesktopRefreshRequest shared = request(DesktopRefreshKind::Shared);
        step.select(shared.settings, shared);
        // The same settings under the other kind, so that a difference in the results can come
        // just from how they were read.
        DesktopRefreshRequest full = shared;
        full.kind = DesktopRefreshKind::Full;
        const DesktopRefreshResult read = run(shared);
        const DesktopRefreshResult fresh = run(full);
        ASSERT_TRUE(read.filtered_video_keys.has_value());
        EXPECT_EQ(read.filtered_video_keys->size(), step.filtered);
        EXPECT_EQ(read.filtered_video_keys, fresh.filtered_video_keys);
        EXPECT_EQ(read.filtered_videos_error, fresh.filtered_videos_error);
        EXPECT_EQ(read.map_locations, fresh.map_locations);
        EXPECT_EQ(read.map_locations_error, fresh.map_locations_error);
    }
}

TEST(RefreshJobWithoutLibrary, OnlyALocalFileHasADataVersion) {
    auto dir = orvane::testing::make_test_dir("orvane-refresh-");
    const std::string file = (dir.path() / "library.db").string();
    // Opening a session creates the database file. The session is a temporary and closes again at
    // the end of the statement.
    ASSERT_TRUE(processor::persistence::open_session(file, std::nullopt));
    const auto version = read_library_data_version({file, std::nullopt});
    ASSERT_TRUE(version.has_value());
    // Asked twice without a write in between, the version must be equal, or kept rows would never
    // be reused.
    EXPECT_EQ(read_library_data_version({file, std::nullopt}), version);
    // Remote addresses, a file: URI, an in-memory database, a missing file and a directory have no
    // version. For these the caller gets none, and so has nothing that could vouch for kept rows.
    for (const std::string& url : {std::string("https://127.0.0.1:9/library"), std::string("libsql://127.0.0.1:9"),
                                  "file:" + file, std::string(":memory:"), (dir.path() / "missing.db").string(),
                                  dir.path().string()}) {
        EXPECT_FALSE(read_library_data_version({url, std::nullopt})) << url;
    }
}

// The filter options are the one part whose failure ends the whole job instead of being reported
// in a field of its own. A Charts refresh does not read them and succeeds on the same library.
TEST(RefreshJobWithoutLibrary, AMissingFilterOptionsTableFailsTheWholeRefreshOnly) {
    auto dir = orvane::testing::make_test_dir("orvane-refresh-");
    const DatabaseLocation location{(dir.path() / "none.db").string(), std::nullopt};
    {
        // The inner block closes this session before the jobs start, so they open the file on
        // connections of their own.
        auto session = processor::persistence::open_session(location.url, std::nullopt);
        ASSERT_TRUE(session) << session.error();
        // A video_outputs table that the filter options cannot read.
        ASSERT_TRUE(session->connection->execute("CREATE TABLE video_outputs (x TEXT)", {}));
    }
    FixedWallClock clock(kRefreshNow);
    DesktopRefreshRequest r;
    r.settings.range = TimeRange::All;
    for (const auto kind : {DesktopRefreshKind::Full, DesktopRefreshKind::Shared}) {
        r.kind = kind;
        EXPECT_FALSE(run_desktop_refresh_job(location, r, clock).has_value());
    }
    r.kind = DesktopRefreshKind::Charts;
    auto charts = run_desktop_refresh_job(location, r, clock);
    ASSERT_TRUE(charts) << "a chart refresh reads no filter options";
}

TEST(RefreshRequest, RunKeysAndTheContinuityWindow) {
    EXPECT_EQ(run_key("vid-1", "run-2"), "vid-1::run-2");
    DesktopSettings settings;
    // Minutes become seconds and are capped at one day: 10 gives 600, 1440 gives 86400, and 1441
    // would give 86460 but stays at 86400. The largest 32-bit value, 257698037700 seconds when
    // multiplied out, ends at the same cap.
    const std::pair<std::uint32_t, std::int64_t> cases[] = {{0, 0}, {10, 600}, {1440, 86400}, {1441, 86400},
                                                            {4294967295u, 86400}};
    for (const auto& [minutes, seconds] : cases) {
        settings.location_continuity_window_minutes = minutes;
        EXPECT_EQ(continuity_window_seconds(settings), seconds) << minutes;
    }
    EXPECT_EQ(refresh_kind_status_text(DesktopRefreshKind::Full), "Loading trends data...");
    EXPECT_EQ(refresh_kind_status_text(DesktopRefreshKind::Charts), "Loading chart data...");
    EXPECT_EQ(refresh_kind_status_text(DesktopRefreshKind::Shared), "Applying filters...");
}

//! Waits for the refresh slot to deliver everything its worker sends and to disconnect.
std::vector<DesktopRefreshMessage> drain_refresh(DesktopHome& home) {
    std::vector<DesktopRefreshMessage> messages;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto drained = drain_worker_slot(home.refresh_receiver);
        if (!drained) break;
        // Messages are taken before the disconnect is looked at, because the last ones can arrive
        // in the same drain that reports the worker as finished.
        for (auto& m : drained->messages) messages.push_back(std::move(m));
        if (drained->disconnected) return messages;
        std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "the refresh worker never finished";
    return messages;
}

// A filter change shows its rows without waiting for its chart series, as a Full refresh does.
TEST_F(RefreshJob, TheWorkerSendsEachHalfWithItsRequestUnchanged) {
    DesktopHome home;
    home.database = location();
    DesktopRefreshRequest r = request(DesktopRefreshKind::Shared);
    r.settings.gemini_api_key = "secret";
    r.settings.selected_event_types = {"flip"};
    r.bucket_filter = SelectedBucketFilter{"2023-11-14", {}, {}};
    // From 1970 up to the refresh time, a window that holds all five runs. It is set so that the
    // request carries a value in this field as well.
    r.custom_time_window = std::pair<std::int64_t, std::int64_t>{0, kRefreshNow};
    home.start_refresh_worker(r);
    ASSERT_EQ(home.active_refresh_request, r);
    ASSERT_TRUE(home.refresh_receiver.has_value());
    const auto messages = drain_refresh(home);
    ASSERT_EQ(messages.size(), 2u);
    for (const auto& message : messages) {
        // The whole request comes back, settings and bucket included, so a receiver can compare it
        // with the one that is active.
        EXPECT_EQ(message.request, r);
        ASSERT_TRUE(message.outcome) << message.outcome.error();
    }
    EXPECT_EQ(messages[0].half, RefreshHalf::Library);
    EXPECT_EQ(messages[0].outcome->filtered_video_keys, keys({"a", "b", "c", "d", "e"}));
    // The charts are absent here and present in the next message, while the filtered keys are the
    // other way round: the halves do not repeat each other's parts.
    EXPECT_FALSE(messages[0].outcome->charts);
    EXPECT_EQ(messages[1].half, RefreshHalf::Rest);
    EXPECT_TRUE(messages[1].outcome->charts);
    EXPECT_FALSE(messages[1].outcome->filtered_video_keys);
}

// A Full refresh shows its library without waiting for its achievements and chart series:
// the library comes first, whole but for those two, and they follow alone.
TEST_F(RefreshJob, AFullRefreshSendsItsLibraryFirstAndItsAchievementsAndChartsAfter) {
    DesktopHome home;
    home.database = location();
    const DesktopRefreshRequest r = request(DesktopRefreshKind::Full);
    home.start_refresh_worker(r);
    const auto messages = drain_refresh(home);
    ASSERT_EQ(messages.size(), 2u);
    const DesktopRefreshMessage& library = messages[0];
    EXPECT_EQ(library.half, RefreshHalf::Library);
    ASSERT_TRUE(library.outcome) << library.outcome.error();
    EXPECT_FALSE(library.outcome->filter_options) << "the rows do not wait for the options";
    ASSERT_TRUE(library.outcome->videos);
    EXPECT_EQ(library.outcome->videos->size(), 5u);
    EXPECT_FALSE(library.outcome->filtered_video_keys) << "no filter narrows the rows";
    // Without a filter the flag stands for the list of keys, so a receiver must look at both
    // fields. Missing keys do not mean that no row passed.
    EXPECT_TRUE(library.outcome->every_row_filtered);
    ASSERT_TRUE(library.outcome->prepared_filtered_rows);
    EXPECT_EQ(library.outcome->prepared_filtered_rows->rows.size(), 5u);
    EXPECT_FALSE(library.outcome->achievements);
    EXPECT_FALSE(library.outcome->charts);

    const DesktopRefreshMessage& rest = messages[1];
    EXPECT_EQ(rest.half, RefreshHalf::Rest);
    EXPECT_EQ(rest.request, r);
    ASSERT_TRUE(rest.outcome) << rest.outcome.error();
    EXPECT_TRUE(rest.outcome->achievements);
    ASSERT_TRUE(rest.outcome->charts);
    EXPECT_FALSE(rest.outcome->videos);
    EXPECT_TRUE(rest.outcome->filter_options);
    EXPECT_FALSE(rest.outcome->filtered_video_keys);

    // Compared with the job run whole, nothing is missing or different.
    auto whole = run_desktop_refresh_job(location(), r);
    ASSERT_TRUE(whole) << whole.error();
    // The two halves are checked part by part against one undivided job, since neither message
    // alone can equal the whole result.
    EXPECT_EQ(library.outcome->videos, whole->videos);
    EXPECT_EQ(rest.outcome->filter_options, whole->filter_options);
    EXPECT_EQ(rest.outcome->achievements, whole->achievements);
    EXPECT_EQ(rest.outcome->charts->event_trend, whole->charts->event_trend);
}

// A Full refresh of a local file sends its library before it reads the options; options that
// then fail still fail the refresh, in its rest. A Shared one reads them at once with the
// library, and fails whole.
TEST(RefreshJobWithoutLibrary, OptionsThatFailAfterTheLibraryHalfFailTheRest) {
    auto dir = orvane::testing::make_test_dir("orvane-refresh-");
    DesktopHome home;
    home.database = {(dir.path() / "none.db").string(), std::nullopt};
    {
        auto session = processor::persistence::open_session(home.database.url, std::nullopt);
        ASSERT_TRUE(session) << session.error();
        ASSERT_TRUE(session->connection->execute("CREATE TABLE video_outputs (x TEXT)", {}));
    }
    DesktopRefreshRequest r;
    r.settings.range = TimeRange::All;
    r.kind = DesktopRefreshKind::Shared;
    // The refresh ends with a single failed message marked Whole. No library half was sent before
    // it.
    home.start_refresh_worker(r);
    const auto shared = drain_refresh(home);
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].half, RefreshHalf::Whole);
    EXPECT_FALSE(shared[0].outcome);

    r.kind = DesktopRefreshKind::Full;
    // The same home is used again, which works because the first worker's messages were drained to
    // the end before this start.
    home.start_refresh_worker(r);
    const auto full = drain_refresh(home);
    ASSERT_EQ(full.size(), 2u);
    EXPECT_EQ(full[0].half, RefreshHalf::Library);
    ASSERT_TRUE(full[0].outcome) << full[0].outcome.error();
    // The library half succeeds without options and does not yet know that reading them will fail.
    EXPECT_FALSE(full[0].outcome->filter_options);
    EXPECT_EQ(full[1].half, RefreshHalf::Rest);
    ASSERT_FALSE(full[1].outcome);
    // The same cause must read the same, whether it stopped the refresh as a whole or just its
    // second half.
    EXPECT_EQ(full[1].outcome.error(), shared[0].outcome.error());
}

// Starting again replaces the receiver, so whatever the first worker still sends has nowhere to
// arrive. The generations differ to show whose message was received.
TEST_F(RefreshJob, ASecondStartDropsTheFirstRunsReceiver) {
    DesktopHome home;
    home.database = location();
    DesktopRefreshRequest first = request(DesktopRefreshKind::Full);
    first.generation = 1;
    DesktopRefreshRequest second = request(DesktopRefreshKind::Charts);
    second.generation = 2;
    home.start_refresh_worker(first);
    home.start_refresh_worker(second);
    EXPECT_EQ(home.active_refresh_request, second);
    const auto messages = drain_refresh(home);
    // A Charts refresh is not split into halves, so a second message would have to come from the
    // first worker.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].request.generation, 2u);
}

// Checks that a failed thread start resets the home's refresh state and leaves an error to show.
// It runs in a forked child, because the lowered memory limit and the threads held there would
// spoil the tests that follow.
TEST_F(RefreshJob, AThreadThatCannotBeCreatedLeavesNothingHalfStarted) {
    DesktopHome home;
    home.database = location();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No room left for a 2 MiB stack.
        rlimit limit{};
        // Reads the present limit first, so that lowering the soft limit leaves the hard one as it
        // was.
        getrlimit(RLIMIT_AS, &limit);
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            // The first number in statm is the size of the process's address space in pages.
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        // Allows 1 MiB beyond what is mapped now, less than one worker stack. With 5000 pages of
        // 4096 bytes the limit would be 20480000 + 1048576 = 21528576 bytes.
        limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1u << 20);
        setrlimit(RLIMIT_AS, &limit);
        // glibc reuses the stacks of threads that ended earlier in this process; hold every
        // cached stack a worker could take, so the next thread needs new address space.
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        // The same stack size as a worker's, so these threads take exactly the cached stacks a
        // worker could have used.
        pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        // Stops at the first failure, which is the state wanted: no cached stack is left and no
        // room for a new one. The count just keeps the loop finite.
        for (int held = 0; held < 4096; ++held) {
            pthread_t holder;
            if (pthread_create(&holder, &attributes, [](void*) -> void* {
                    // The threads never return, since one that ended would give its stack back to
                    // be reused.
                    for (;;) pause();
                }, nullptr) != 0) {
                break;
            }
        }
        pthread_attr_destroy(&attributes);
        // Set by hand beforehand, so that finding it false afterwards shows that the failed start
        // cleared it.
        home.refresh_in_progress = true;
        home.start_refresh_worker(request(DesktopRefreshKind::Full));
        // The prefix of the message is 36 characters long, so a size above 36 means that a reason
        // follows it.
        const bool ok = !home.active_refresh_request && !home.refresh_receiver && !home.refresh_in_progress &&
                        home.library_status == "Load failed" && home.last_refresh_error &&
                        home.last_refresh_error->rfind("Failed to start the refresh worker: ", 0) == 0 &&
                        home.last_refresh_error->size() > 36;
        // Ends the child together with its waiting threads and reports the outcome to the parent
        // as the exit status.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells a child that was killed, for instance by a crash when memory ran out, from one that
    // finished and found a wrong state.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orvane::desktop
