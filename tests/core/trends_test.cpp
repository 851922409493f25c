/*
 * Checks how a library's runs, events and metric values are grouped into time buckets for charts,
 * how value lists are reduced, and how times turn into bucket keys and back. The series tests fill
 * a SQLite library, ask for one series through trend() or metric() and compare the complete
 * ordered result, so a stray bucket or a changed order fails too. The rows of fill_library() are
 * spread so that picking the wrong run, time or bound changes a number. Bucket keys are compared
 * with SQLite's own strftime.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/service/trends.hpp"
#include "library_fixture.hpp"

namespace orvane::core {
namespace {

constexpr std::int64_t kJan1 = 1735689600;  // 2025-01-01 00:00:00, a Wednesday
constexpr std::int64_t kDay = 86400;

class TrendsTest : public testing::LibraryFixture {
protected:
    // vid-a: events decide its time (Jan 2); its older run must never count.
    // vid-b, vid-e: no events, created at Jan 1 00:00 (the same second).
    // vid-c: no readable time. vid-d: Jan 1 01:00.
    void fill_library() {
        create_full_schema();
        for (auto id : {"vid-a", "vid-b", "vid-c", "vid-d", "vid-e"}) add_video(id, std::string("/m/") + id + ".mp4");
        // If this older run were counted, its 300 seconds would appear as 5.0 minutes in the
        // flight-time series.
        add_run({.video_id = "vid-a", .run_id = "run-0", .created_at = "1735000000", .duration = 300.0});
        add_run({.video_id = "vid-a", .run_id = "run-1", .created_at = std::to_string(kJan1 + 3600),
                 .drone_name = "Wasp", .duration = 120.0});
        // The later time has the lower index, so the earliest event must be found by time: vid-a
        // belongs to Jan 2, not Jan 3.
        add_event("vid-a", "run-1", 0, "flip", double(kJan1 + 2 * kDay));
        add_event("vid-a", "run-1", 1, "flip", double(kJan1 + kDay));
        // Counting events of older runs would raise the flip series on Jan 2 from 1 to 2.
        add_event("vid-a", "run-0", 0, "flip", double(kJan1 + kDay));
        // ISO text here and epoch seconds for vid-e name the same second, so both forms must reach
        // the same bucket.
        add_run({.video_id = "vid-b", .run_id = "run-1", .created_at = "2025-01-01T00:00:00Z", .drone_name = "Bee",
                 .duration = 90.0});
        add_event("vid-b", "run-1", 0, "flip");  // no absolute time
        add_run({.video_id = "vid-c", .run_id = "run-1", .created_at = "not a time", .duration = 600.0});
        add_run({.video_id = "vid-d", .run_id = "run-1", .created_at = std::to_string(kJan1 + 3600),
                 .duration = 180.0});
        add_run({.video_id = "vid-e", .run_id = "run-1", .created_at = std::to_string(kJan1), .duration = 60.0});
    }

    // Without a key this asks for the runs series, with one for that event's series. A failed
    // query is recorded before the empty list is returned, so a test that expects no buckets still
    // fails on an error.
    std::vector<EventTrendBucket> trend(const std::optional<std::string>& key, ChartBucket bucket,
                                        const LibraryFilterSelection& selection = {}) {
        auto rows = load_event_trend(location(), selection, key, bucket);
        EXPECT_TRUE(rows) << rows.error();
        return rows ? *rows : std::vector<EventTrendBucket>();
    }
    // Handles errors as trend() does. A point holds the bucket key, the reduced minima and the
    // reduced maxima; for flight time the two numbers are equal.
    std::vector<MetricTrendPoint> metric(std::string_view name, MetricAggregate aggregate, ChartBucket bucket,
                                         const LibraryFilterSelection& selection = {}) {
        auto points = service::fetch_metric_trend(location(), selection, name, aggregate, bucket);
        EXPECT_TRUE(points) << points.error();
        return points ? *points : std::vector<MetricTrendPoint>();
    }
};

using Buckets = std::vector<EventTrendBucket>;
using Points = std::vector<MetricTrendPoint>;

// On Jan 1 vid-b, vid-d and vid-e make 3. vid-a counts on Jan 2, although its latest run was
// created on Jan 1 at 01:00.
TEST_F(TrendsTest, RunsSeriesPutsEachLatestRunAtItsEarliestEventTime) {
    fill_library();
    EXPECT_EQ(trend(std::nullopt, ChartBucket::Daily),
              (Buckets{{"unknown", 1}, {"2025-01-01", 3}, {"2025-01-02", 1}}));
    // %W weeks begin on Monday and the first Monday is Jan 6, so the 3 + 1 dated runs share week
    // 00.
    EXPECT_EQ(trend(std::nullopt, ChartBucket::Weekly), (Buckets{{"unknown", 1}, {"2025-W00", 4}}));
    EXPECT_EQ(trend(std::nullopt, ChartBucket::Hourly),
              (Buckets{{"unknown", 1}, {"2025-01-01 00:00", 2}, {"2025-01-01 01:00", 1}, {"2025-01-02 00:00", 1}}));

    // Both bounds inclusive, applied to the earliest event time.
    EXPECT_EQ(trend(std::nullopt, ChartBucket::Monthly, {.range_start = kJan1 + kDay}), (Buckets{{"2025-01", 1}}));
    // vid-b and vid-e lie exactly on both bounds and count; vid-d is an hour late. vid-c has no
    // time, so a bound excludes it.
    EXPECT_EQ(trend(std::nullopt, ChartBucket::Daily, {.range_start = kJan1, .range_end = kJan1}),
              (Buckets{{"2025-01-01", 2}}));
    EXPECT_EQ(trend(std::nullopt, ChartBucket::Daily, {.drone_names = {"bee"}}), (Buckets{{"2025-01-01", 1}}));
}

// The unknown event is vid-b's: it does not borrow the run's creation time, although the runs
// series does place vid-b on Jan 1.
TEST_F(TrendsTest, EventSeriesCountsEventsAtTheirOwnTimes) {
    fill_library();
    EXPECT_EQ(trend("flip", ChartBucket::Daily), (Buckets{{"unknown", 1}, {"2025-01-02", 1}, {"2025-01-03", 1}}));
    EXPECT_EQ(trend("flip", ChartBucket::Daily, {.range_start = kJan1 + kDay, .range_end = kJan1 + 2 * kDay}),
              (Buckets{{"2025-01-02", 1}, {"2025-01-03", 1}}));
    EXPECT_EQ(trend("FLIP", ChartBucket::Daily), Buckets{});  // exact key comparison
    EXPECT_EQ(trend("it's", ChartBucket::Daily), Buckets{});  // bound, not spliced
}

TEST_F(TrendsTest, FlightTimeGivesOnePointPerRunAtMinuteAndTheAggregateAtDaily) {
    fill_library();
    // Runs are not merged here: vid-b (90 s, 1.5 minutes) and vid-e (60 s, 1.0) share a second but
    // keep their own points. Unknown comes first here and last in the daily series.
    EXPECT_EQ(metric("flight_time_duration", MetricAggregate::Average, ChartBucket::Minute),
              (Points{{"unknown", 10.0, 10.0},
                      {"2025-01-01 00:00:00", 1.5, 1.5},
                      {"2025-01-01 00:00:00", 1.0, 1.0},
                      {"2025-01-01 01:00:00", 3.0, 3.0},
                      {"2025-01-02 00:00:00", 2.0, 2.0}}));
    // The name matches in any case. Jan 1 reduces 1.5, 1.0 and 3.0 to 3.0.
    EXPECT_EQ(metric("Flight_TIME_duration", MetricAggregate::Max, ChartBucket::Daily),
              (Points{{"2025-01-01", 3.0, 3.0}, {"2025-01-02", 2.0, 2.0}, {"unknown", 10.0, 10.0}}));
    // Starting one second after midnight drops vid-b and vid-e. vid-d's 3.0 and vid-a's 2.0, which
    // lies on the closing bound, remain.
    EXPECT_EQ(metric("flight_time_duration", MetricAggregate::Min, ChartBucket::Monthly,
                     {.range_start = kJan1 + 1, .range_end = kJan1 + kDay}),
              (Points{{"2025-01", 2.0, 2.0}}));
    // Other text, even a trailing space, asks the metric table.
    EXPECT_EQ(metric("flight_time_duration ", MetricAggregate::Max, ChartBucket::Daily), Points{});
}

TEST_F(TrendsTest, MetricSeriesReducesMinimaAndMaximaPerBucket) {
    fill_library();
    add_metric_range("vid-a", "run-0", "altitude", 1000.0, 1000.0);  // not a latest run
    add_metric_range("vid-a", "run-1", "altitude", 10.0, 20.0);
    add_metric_range("vid-b", "run-1", "altitude", 5.0, "abc");  // a text that is no number is ignored
    add_metric_range("vid-d", "run-1", "altitude", nullptr, 30.0);
    add_metric_range("vid-e", "run-1", "altitude", "12.5", nullptr);
    add_metric_range("vid-c", "run-1", "altitude", nullptr, 7.0);  // maxima only
    add_metric_range("vid-e", "run-1", "speed", 1.0, 2.0);
    // Minima and maxima are reduced separately. On Jan 1 the minima are 5.0 and 12.5, median 8.75,
    // while vid-d gives the one usable maximum, 30.0. A side without values stays empty instead of
    // becoming 0.
    EXPECT_EQ(metric("altitude", MetricAggregate::P50, ChartBucket::Daily),
              (Points{{"2025-01-01", 8.75, 30.0}, {"2025-01-02", 10.0, 20.0}, {"unknown", std::nullopt, 7.0}}));
    // The metric's time is the anchored time: vid-a's first event, not its creation.
    EXPECT_EQ(metric("altitude", MetricAggregate::Max, ChartBucket::Daily, {.range_start = kJan1 + kDay}),
              (Points{{"2025-01-02", 10.0, 20.0}}));
    // Names in the metric table must match in case, unlike flight_time_duration.
    EXPECT_EQ(metric("Altitude", MetricAggregate::Max, ChartBucket::Daily), Points{});
}

TEST_F(TrendsTest, OlderDatabasesGiveEmptySeries) {
    exec("CREATE TABLE video_outputs (video_id TEXT, run_id TEXT, created_at TEXT, drone_name TEXT, vtx_type TEXT)");
    exec("INSERT INTO video_outputs VALUES ('vid-a', 'run-1', '1735689600', NULL, NULL)");
    EXPECT_EQ(trend(std::nullopt, ChartBucket::Daily), Buckets{});  // no events table
    EXPECT_EQ(trend("flip", ChartBucket::Daily), Buckets{});
    EXPECT_EQ(metric("flight_time_duration", MetricAggregate::Max, ChartBucket::Daily), Points{});
    EXPECT_EQ(metric("altitude", MetricAggregate::Max, ChartBucket::Daily), Points{});

    // Once the events table exists, even empty, the run counts at its created_at.
    exec("CREATE TABLE run_event_extractions (video_id TEXT, run_id TEXT, event_key TEXT, absolute_event_ts REAL)");
    EXPECT_EQ(trend(std::nullopt, ChartBucket::Daily), (Buckets{{"2025-01-01", 1}}));
}

TEST_F(TrendsTest, QueryFailuresNameTheSeries) {
    exec("CREATE TABLE video_outputs (video_id TEXT, run_id TEXT, created_at TEXT, drone_name TEXT, vtx_type TEXT)");
    // The table exists but lacks event_key, so the query itself fails; a missing table gives an
    // empty series instead.
    exec("CREATE TABLE run_event_extractions (video_id TEXT, run_id TEXT, absolute_event_ts REAL)");
    auto events = load_event_trend(location(), {}, std::string("flip"), ChartBucket::Daily);
    ASSERT_FALSE(events);
    EXPECT_EQ(events.error().rfind("Failed querying event trend: ", 0), 0u) << events.error();
    auto missing = load_event_trend({(dir_.path() / "none" / "x.db").string(), std::nullopt}, {}, std::nullopt,
                                    ChartBucket::Daily);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("Failed connecting to database: ", 0), 0u) << missing.error();
}

// P50 averages the two middle values of an even count: {1, 2, 3, 10} gives (2 + 3) / 2 = 2.5. Std
// divides by n: {2, 4} has mean 3 and deviations of 1, so 1.0. Min and Max skip NaN and end at an
// infinity when nothing else is left.
TEST(Aggregates, ReduceValueLists) {
    using A = MetricAggregate;
    const double nan = std::nan("");
    struct Case {
        std::vector<double> values;
        A aggregate;
        double want;
    } cases[] = {
        {{1, 2, 3, 10}, A::P50, 2.5},
        {{4, 1, 3, 2}, A::P50, 2.5},
        {{5, 1, 3}, A::P50, 3.0},
        {{2, 4}, A::Std, 1.0},
        {{2, 4, 4, 4, 5, 5, 7, 9}, A::Std, 2.0},
        {{7}, A::Std, 0.0},
        {{7}, A::Average, 7.0},
        {{3, nan, 1}, A::Min, 1.0},
        {{3, nan, 1}, A::Max, 3.0},
        {{nan}, A::Min, INFINITY},
        {{nan}, A::Max, -INFINITY},
        {{1, 2, 6}, A::Average, 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(achievements::metric_aggregate_name(c.aggregate)));
        auto got = achievements::aggregate_values(c.values, c.aggregate);
        ASSERT_TRUE(got);
        EXPECT_DOUBLE_EQ(*got, c.want);
    }
    EXPECT_TRUE(std::isnan(*achievements::aggregate_values({3, nan, 1}, A::Average)));
    // NaN sorts after the numbers, so the median stays well defined.
    EXPECT_DOUBLE_EQ(*achievements::aggregate_values({nan, 1, 2}, A::P50), 2.0);
    // An empty list gives no value, which keeps it distinct from a real 0.
    for (A a : {A::Average, A::Min, A::Max, A::P50, A::Std}) {
        EXPECT_EQ(achievements::aggregate_values({}, a), std::nullopt);
    }
}

TEST_F(TrendsTest, BucketKeysMatchSqliteStrftime) {
    auto statement = db().prepare("SELECT strftime(?1, ?2, 'unixepoch')");
    ASSERT_TRUE(statement) << statement.error();
    std::vector<std::int64_t> times;
    for (int year = 1969; year <= 2040; ++year) {
        // The days around each new year, where %W resets, at the day's edges.
        auto jan1 = [](int y) {
            // Whole days from 1970 to the year, where at most one of the loops runs: 1972 gives
            // 365 + 365 = 730, 1969 gives -365.
            std::int64_t days = 0;
            for (int k = 1970; k < y; ++k) days += (k % 4 == 0 && (k % 100 != 0 || k % 400 == 0)) ? 366 : 365;
            for (int k = y; k < 1970; ++k) days -= (k % 4 == 0 && (k % 100 != 0 || k % 400 == 0)) ? 366 : 365;
            return days * kDay;
        };
        for (int day = -8; day <= 8; ++day) {
            times.push_back(jan1(year) + day * kDay);
            times.push_back(jan1(year) + day * kDay - 1);
        }
    }
    // A step of about 88.6 days also shifts the time of day, so hours, minutes and seconds vary.
    for (std::int64_t t = -100000000; t < 2200000000; t += 7654321) times.push_back(t);
    times.push_back(0);
    times.push_back(-62167219200);  // the first second SQLite formats
    times.push_back(253402300799);  // and the last

    const std::vector<std::string_view> patterns = {
        chart_bucket_pattern(ChartBucket::Minute), chart_bucket_pattern(ChartBucket::Hourly),
        chart_bucket_pattern(ChartBucket::Daily),  chart_bucket_pattern(ChartBucket::Weekly),
        chart_bucket_pattern(ChartBucket::Monthly), kSecondBucketPattern};
    int week_zero = 0;
    for (auto pattern : patterns) {
        for (std::int64_t t : times) {
            auto& s = **statement;
            // The statement is reused, and SQLite refuses new bindings until it has been reset.
            ASSERT_TRUE(s.reset());
            ASSERT_TRUE(s.bind_all({pattern, t}));
            auto row = s.step();
            ASSERT_TRUE(row && *row);
            const auto sqlite = s.read_text(0);
            ASSERT_TRUE(sqlite) << sqlite.error();
            ASSERT_EQ(format_bucket_key(pattern, t), *sqlite) << pattern << " at " << t;
            if (pattern == "%Y-W%W" && sqlite->ends_with("W00")) ++week_zero;
        }
    }
    // Guards the test itself: without enough week 00 keys, the rule for days before the first
    // Monday would go unchecked.
    EXPECT_GT(week_zero, 100);
    EXPECT_EQ(format_bucket_key("%Y-W%W", kJan1), "2025-W00");
    EXPECT_EQ(format_bucket_key("%Y-%m-%d", -62167219201), std::nullopt);
}

TEST(BucketKeys, BoundsAreTheFirstAndLastSecondOfTheKey) {
    using Bounds = std::optional<std::pair<std::int64_t, std::int64_t>>;
    constexpr std::int64_t kJan1 = 1735689600;  // 2025-01-01, a Wednesday
    EXPECT_EQ(bucket_key_bounds("%Y-%m-%d", "2025-01-01"), (Bounds{{kJan1, kJan1 + 86'399}}));
    // February 2025 starts 31 days after Jan 1 and has 28 days, so it ends one second before day
    // 59.
    EXPECT_EQ(bucket_key_bounds("%Y-%m", "2025-02"), (Bounds{{kJan1 + 31 * 86'400, kJan1 + 59 * 86'400 - 1}}));
    // Week 00 runs up to the first Monday (Jan 6); week 01 is the seven days from it.
    EXPECT_EQ(bucket_key_bounds("%Y-W%W", "2025-W00"), (Bounds{{kJan1, kJan1 + 5 * 86'400 - 1}}));
    EXPECT_EQ(bucket_key_bounds("%Y-W%W", "2025-W01"), (Bounds{{kJan1 + 5 * 86'400, kJan1 + 12 * 86'400 - 1}}));
    EXPECT_EQ(bucket_key_bounds("%Y-%m-%d %H:00", "2025-01-01 13:00"), (Bounds{{kJan1 + 13 * 3600, kJan1 + 14 * 3600 - 1}}));
    EXPECT_EQ(bucket_key_bounds(kSecondBucketPattern, "2025-01-01 00:00:07"), (Bounds{{kJan1 + 7, kJan1 + 7}}));
    // A day that does not exist is refused, not rolled over into March.
    EXPECT_EQ(bucket_key_bounds("%Y-%m-%d", "2025-02-30"), std::nullopt);
    EXPECT_EQ(bucket_key_bounds("%Y-%m-%d", "not a key"), std::nullopt);
    EXPECT_EQ(bucket_key_bounds(kSecondBucketPattern, "2025-01-01"), std::nullopt);
}

}  // namespace
}  // namespace orvane::core
