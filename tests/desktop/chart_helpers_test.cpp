// Chart time buckets: reading keys and timestamps, stepping, week keys, labels, the zero
// fill with its budgets, range pruning, and an oracle run against SQLite's strftime.
#include "desktop/chart_helpers.hpp"

#include "processor/persistence/database.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <set>

namespace orvane::desktop {
namespace {

namespace chr = std::chrono;
using B = ChartBucket;
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

//! An instant written in UTC calendar terms, worked out by the standard library.
std::int64_t utc(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
    // The calendar type turns the date into whole days since 1970-01-01, negative before it, and
    // the time of day is added on top: utc(1970, 1, 2, 1) is 86400 + 3600 = 90000. Expected values
    // thus come from the standard library and not from the helpers under test.
    const chr::sys_days day{chr::year(y) / chr::month(m) / chr::day(d)};
    return day.time_since_epoch().count() * kDay + h * 3600 + mi * 60 + s;
}

// Builds an input series in the order the keys are given, repeats included. The 0.5 and 1 are not
// zero, so a filled point that copied its neighbour would fail the zero checks below.
std::vector<TimelineChartPoint> points(std::initializer_list<std::string> keys) {
    std::vector<TimelineChartPoint> out;
    for (const auto& key : keys) out.push_back({key, 0.5, 1, false});
    return out;
}

std::vector<std::string> keys_of(const std::vector<TimelineChartPoint>& series) {
    std::vector<std::string> out;
    for (const auto& p : series) out.push_back(p.bucket);
    return out;
}

// The bucket kind decides which short forms are accepted, so one text can read under one kind and
// fail under another: "2024-05-06 13:00" is 13:00 for Hourly and nothing for Daily. Bad dates are
// refused, not rolled over, so 30 February does not become 1 March.
TEST(ChartTime, ReadsTimestampsAndTheKeysOfEachBucketKindAsTheWholeText) {
    const std::optional<std::int64_t> none;
    struct Case {
        std::string text;
        B bucket;
        std::optional<std::int64_t> want;
    };
    const std::int64_t t = utc(2024, 5, 6, 13, 45, 10);
    const Case cases[] = {
        // Full timestamps read with every kind.
        {"2024-05-06 13:45:10", B::Minute, t}, {"2024-05-06 13:45:10", B::Daily, t},
        {"2024-05-06T13:45:10", B::Weekly, t}, {"2024-05-06T13:45:10", B::Monthly, t},
        // Minute and hour keys only for those kinds; a day key only for days.
        {"2024-05-06 13:00", B::Hourly, utc(2024, 5, 6, 13)}, {"2024-05-06 13:45", B::Minute, utc(2024, 5, 6, 13, 45)},
        {"2024-05-06 13:00", B::Daily, none}, {"2024-05-06", B::Daily, utc(2024, 5, 6)},
        {"2024-05-06", B::Hourly, none},
        // A month key gains "-01"; a day key then no longer reads.
        {"2024-05", B::Monthly, utc(2024, 5, 1)}, {"2024-05-06", B::Monthly, none}, {"2024-5", B::Monthly, none},
        {"2024-W19", B::Weekly, utc(2024, 5, 6)}, {"2024-W19", B::Daily, none},
        // Dates that do not exist, fields out of range, padding and stray text.
        {"2024-02-29", B::Daily, utc(2024, 2, 29)}, {"2023-02-29", B::Daily, none}, {"2024-02-30", B::Daily, none},
        {"2024-13-01", B::Daily, none}, {"2024-00-10", B::Daily, none}, {"2024-05-00", B::Daily, none},
        {"2024-05-06 24:00", B::Minute, none}, {"2024-05-06 23:60", B::Minute, none},
        {"2024-05-06 23:59:60", B::Daily, none}, {"2024-5-06", B::Daily, none}, {" 2024-05-06", B::Daily, none},
        {"2024-05-06 ", B::Daily, none}, {"2024-05-06x", B::Daily, none}, {"2024-05-06 13:45:10.5", B::Daily, none},
        {"+024-05-06", B::Daily, none}, {"", B::Daily, none}, {"unknown", B::Monthly, none},
        // The calendar's ends and beyond.
        {"0000-01-01", B::Daily, kCalendarFirstSecond}, {"9999-12-31 23:59:59", B::Daily, kCalendarLastSecond},
        {"9999-12", B::Monthly, utc(9999, 12, 1)}, {"10000-01-01", B::Daily, none}, {"-0001-12-31", B::Daily, none},
        {"1969-12-31 23:59:59", B::Daily, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " as " + std::to_string(static_cast<int>(c.bucket)));
        // Comparing whole optionals keeps failure apart from real times: -1 is a valid result
        // here, the last second of 1969, so no plain number could stand for a text that does not
        // read.
        EXPECT_EQ(parse_flexible_datetime(c.text, c.bucket), c.want);
    }
}

// Week 01 begins on the year's first Monday, and the days before it form week 00, whose key reads
// as 1 January. Later weeks add seven days each: in 2023 the first Monday is 2 January, so W10 is
// 63 days later, 6 March. The number is not capped at the year's end, but a result beyond the
// calendar is refused.
TEST(ChartTime, ReadsWeekKeysFromTheYearsFirstMonday) {
    const std::optional<std::int64_t> none;
    const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
        {"2023-W00", utc(2023, 1, 1)},  // 1 January, a Sunday
        {"2023-W01", utc(2023, 1, 2)},
        {"2023-W10", utc(2023, 3, 6)},
        {"2024-W00", utc(2024, 1, 1)},  // 2024 begins on a Monday: weeks 00 and 01 coincide
        {"2024-W01", utc(2024, 1, 1)},
        {"2024-W19", utc(2024, 5, 6)},
        {"2012-W53", utc(2012, 12, 31)},
        {"2024-W60", utc(2025, 2, 17)},  // past the year's end, counted on
        {"+2024-W+19", utc(2024, 5, 6)},
        {"2024-W5", utc(2024, 1, 29)},
        {"0000-W00", kCalendarFirstSecond},
        {"9999-W52", utc(9999, 12, 27)},
        {"9999-W53", none},  // 10000-01-03
        {"10000-W01", none},
        {"-0001-W01", none},
        {"2024-W4294967295", none},  // far past the calendar
        {"2024-W4294967296", none},  // not a 32-bit week number
        {"99999999999-W01", none},   // not a 32-bit year
        {"2024W19", none},
        {"2024-W", none},
        {"-W19", none},
        {"2024-W-1", none},
        {"2024-W19 ", none},
        {"2024-W1x", none},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_week_bucket_key(text), want);
        EXPECT_EQ(parse_flexible_datetime(text, B::Weekly), want);
    }
}

// Minute to week steps add a constant, while a month step goes to the first second of the next
// month, whatever the day. A sum that passes the 64-bit limit gives no value instead of wrapping:
// kMax - 60 plus a minute is exactly kMax, while kMax - 59 would pass it by one.
TEST(ChartTime, StepsByFixedWidthsOrToTheNextCalendarMonthAndNeverOverflows) {
    const std::optional<std::int64_t> none;
    struct Case {
        std::int64_t time;
        B bucket;
        std::optional<std::int64_t> want;
    };
    const std::int64_t t = utc(2024, 5, 6, 13, 45, 10);
    const Case cases[] = {
        {t, B::Minute, t + 60}, {t, B::Hourly, t + 3600}, {t, B::Daily, t + kDay}, {t, B::Weekly, t + 7 * kDay},
        // Months drop the time of day; December moves to January.
        {utc(2024, 1, 31, 15), B::Monthly, utc(2024, 2, 1)},
        {utc(2024, 12, 15, 10, 30), B::Monthly, utc(2025, 1, 1)},
        {utc(2024, 2, 29, 23, 59, 59), B::Monthly, utc(2024, 3, 1)},
        {-1, B::Monthly, 0},  // 1969-12-31 23:59:59 is still December
        {kCalendarFirstSecond, B::Monthly, utc(0, 2, 1)},
        // Past the calendar's end the step is 31 days.
        {utc(9999, 12, 15), B::Monthly, utc(9999, 12, 15) + 2678400},
        {utc(9999, 11, 30), B::Monthly, utc(9999, 12, 1)},
        {kMax - 60, B::Minute, kMax}, {kMax - 59, B::Minute, none}, {kMax - 10, B::Minute, none}, {kMax, B::Weekly, none},
        {kMax - 10, B::Monthly, none}, {kMin, B::Monthly, kMin + 2678400}, {kMin, B::Daily, kMin + kDay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.time) + " by " + std::to_string(static_cast<int>(c.bucket)));
        EXPECT_EQ(step_time_bucket(c.time, c.bucket), c.want);
    }
}

// The weekly label is the date the key reads as, so week 00 shows 1 January and not the Monday in
// December that bucket_start_time gives for the same key. A week key without a number comes back
// unchanged, as does a week key under another kind.
TEST(ChartTime, LabelsWeekKeysByTheirFirstDayAndLeavesOtherKeysAlone) {
    EXPECT_EQ(bucket_display_label("2023-W00", B::Weekly), "2023-01-01");
    EXPECT_EQ(bucket_display_label("2024-W19", B::Weekly), "2024-05-06");
    EXPECT_EQ(bucket_display_label("2024-W", B::Weekly), "2024-W");
    EXPECT_EQ(bucket_display_label("2024-05", B::Monthly), "2024-05");
    EXPECT_EQ(bucket_display_label("2024-W19", B::Daily), "2024-W19");
}

TEST(ChartTime, BucketStartsAlignDownWithFloorSemantics) {
    EXPECT_EQ(bucket_start_time("2024-05-06 13:45:10", B::Minute), utc(2024, 5, 6, 13, 45));
    EXPECT_EQ(bucket_start_time("2024-05-06 13:45:10", B::Hourly), utc(2024, 5, 6, 13));
    // This time is -1. Rounding toward zero would give 0, an hour that starts after the time
    // itself; rounding down gives -3600, which is 23:00 on 31 December 1969.
    EXPECT_EQ(bucket_start_time("1969-12-31 23:59:59", B::Hourly), -3600);
    EXPECT_EQ(bucket_start_time("1969-12-31 23:59:59", B::Daily), -kDay);
    EXPECT_EQ(bucket_start_time("2024-05-09", B::Weekly), std::nullopt) << "a day key is no week key";
    EXPECT_EQ(bucket_start_time("2024-05-09 08:00:00", B::Weekly), utc(2024, 5, 6));
    // Week 00 of a year that does not begin on a Monday starts in the year before.
    EXPECT_EQ(bucket_start_time("2023-W00", B::Weekly), utc(2022, 12, 26));
    EXPECT_EQ(bucket_start_time("2024-05-31 23:00:00", B::Monthly), utc(2024, 5, 1));
    EXPECT_EQ(bucket_start_time("total", B::Daily), std::nullopt);
}

TEST(ZeroFill, FillsEachMissingBucketBetweenReadableKeysInTimeOrder) {
    struct Case {
        const char* name;
        B bucket;
        std::vector<TimelineChartPoint> input;
        std::vector<std::string> want;
    };
    // Two keys of one instant both stay, ordered by their text. Weeks step from Monday to Monday:
    // after 2022-W52 (26 December) comes 2 January, which is 2023-W01, so no 2023-W00 appears.
    // "total" follows the dates because a letter sorts after a digit. With no readable key there
    // is nothing to fill, and the keys are only sorted and freed of repeats.
    const Case cases[] = {
        {"a three-day gap", B::Daily, points({"2024-05-01", "2024-05-04"}),
         {"2024-05-01", "2024-05-02", "2024-05-03", "2024-05-04"}},
        {"adjacent days", B::Daily, points({"2024-05-02", "2024-05-01"}), {"2024-05-01", "2024-05-02"}},
        {"two keys of one bucket", B::Daily, points({"2024-05-01 00:00:00", "2024-05-01"}),
         {"2024-05-01", "2024-05-01 00:00:00"}},
        {"months over a year end", B::Monthly, points({"2023-11", "2024-02"}), {"2023-11", "2023-12", "2024-01", "2024-02"}},
        {"weeks over a year end", B::Weekly, points({"2022-W52", "2023-W02"}), {"2022-W52", "2023-W01", "2023-W02"}},
        {"hours over midnight", B::Hourly, points({"2024-05-06 22:00", "2024-05-07 01:00"}),
         {"2024-05-06 22:00", "2024-05-06 23:00", "2024-05-07 00:00", "2024-05-07 01:00"}},
        {"minutes", B::Minute, points({"2024-05-06 23:59", "2024-05-07 00:02"}),
         {"2024-05-06 23:59", "2024-05-07 00:00", "2024-05-07 00:01", "2024-05-07 00:02"}},
        {"a key that does not read sorts by text", B::Daily, points({"total", "2024-05-03", "2024-05-01"}),
         {"2024-05-01", "2024-05-02", "2024-05-03", "total"}},
        {"no key reads", B::Monthly, points({"b", "a", "b"}), {"a", "b"}},
        {"the calendar's last days", B::Daily, points({"9999-12-29", "9999-12-31"}),
         {"9999-12-29", "9999-12-30", "9999-12-31"}},
        {"empty", B::Daily, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto filled = zero_fill_series_buckets(c.input, c.bucket);
        EXPECT_EQ(keys_of(filled), c.want);
        for (const auto& p : filled) {
            // A point counts as given if its exact key text was in the input. The flag must be the
            // opposite, so a chart can tell a measured point from one added to close a gap.
            const bool given = std::any_of(c.input.begin(), c.input.end(), [&](const auto& q) { return q.bucket == p.bucket; });
            EXPECT_EQ(p.zero_filled, !given) << p.bucket;
            if (p.zero_filled) {
                EXPECT_EQ(p.value, 0) << p.bucket;
                EXPECT_EQ(p.normalized, 0) << p.bucket;
            }
        }
    }
}

// Position in the input decides between repeats: the third point replaces the first as a whole,
// both numbers included, and the day keeps a single entry at its place in time order.
TEST(ZeroFill, TheLaterOfTwoPointsWithOneKeyWins) {
    std::vector<TimelineChartPoint> input = {{"2024-05-01", 0.1, 1, false}, {"2024-05-02", 0.2, 2, false},
                                             {"2024-05-01", 0.9, 9, false}};
    const auto filled = zero_fill_series_buckets(input, B::Daily);
    ASSERT_EQ(filled.size(), 2u);
    EXPECT_EQ(filled[0], (TimelineChartPoint{"2024-05-01", 0.9, 9, false}));
}

// A gap is filled wholly or left open, and an open gap spends nothing. The daily budget is 20,000
// added points for the series: days 0 and 20,001 have exactly 20,000 days between them, which
// gives 20,002 points with the two ends.
TEST(ZeroFill, OneBudgetServesEveryGapOfASeriesAndAGapTooLargeStaysOpen) {
    const std::int64_t start = utc(2000, 1, 1);
    const auto day_key = [&](std::int64_t day) { return *core::format_bucket_key("%Y-%m-%d", start + day * kDay); };
    // 20,001 days missing, more than the whole budget: open; the later gap of 2 is filled.
    {
        const auto filled =
            zero_fill_series_buckets(points({day_key(0), day_key(20002), day_key(20005)}), B::Daily);
        EXPECT_EQ(keys_of(filled), (std::vector<std::string>{day_key(0), day_key(20002), day_key(20003),
                                                              day_key(20004), day_key(20005)}));
    }
    // 19,999 filled, leaving 1: the next gap of 2 stays open, a gap of 1 after it is filled.
    {
        const auto filled = zero_fill_series_buckets(
            points({day_key(0), day_key(20000), day_key(20003), day_key(20005)}), B::Daily);
        EXPECT_EQ(filled.size(), 4u + 19999u + 1u);
        // Days 0 to 20,000 follow without a break, so up to here the index equals the day number.
        // Day 20,003 at the next index shows that days 20,001 and 20,002 were left out.
        EXPECT_EQ(filled[20000].bucket, day_key(20000));
        EXPECT_EQ(filled[20001].bucket, day_key(20003));
        EXPECT_EQ(filled[20002].bucket, day_key(20004));
        EXPECT_TRUE(filled[20002].zero_filled);
    }
    // Exactly the budget is still filled.
    EXPECT_EQ(zero_fill_series_buckets(points({day_key(0), day_key(20001)}), B::Daily).size(), 20002u);
    // January 2000 to January 2500 is 6,000 steps, hence 5,999 missing months. The gap is over the
    // budget, so just the two given points remain.
    EXPECT_EQ(zero_fill_series_buckets(points({"2000-01", "2500-01"}), B::Monthly).size(), 2u)
        << "6,000 months exceed the monthly budget of 5,000";
}

TEST(RangePruning, DropsReadableKeysOutsideTheRangeAndKeepsTheRest) {
    // 30 April lies before the range and 4 May after it. "unknown" has no time to compare, so it
    // stays in its place. The distinct counts show which entries survive and that their order is
    // kept.
    std::vector<core::EventTrendBucket> counts = {
        {"2024-04-30", 1}, {"2024-05-01", 2}, {"unknown", 3}, {"2024-05-03 23:59:59", 4}, {"2024-05-04", 5}};
    // The result tells whether some key could be read, so a caller can tell a pruned list from one
    // to which the range could not be applied.
    EXPECT_TRUE(retain_count_buckets_in_range(counts, B::Daily, utc(2024, 5, 1), utc(2024, 5, 3, 23, 59, 59)));
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts[0].count, 2);
    EXPECT_EQ(counts[1].count, 3);
    EXPECT_EQ(counts[2].count, 4);

    std::vector<core::MetricTrendPoint> metrics = {{"unknown", 1.0, 2.0}, {"total", std::nullopt, std::nullopt}};
    EXPECT_FALSE(retain_metric_buckets_in_range(metrics, B::Daily, 0, 1)) << "no key reads";
    EXPECT_EQ(metrics.size(), 2u);
    // The range is a single instant equal to the key's time, so both ends must be inclusive for
    // the point to stay.
    std::vector<core::MetricTrendPoint> months = {{"2024-05", 1.0, 2.0}};
    EXPECT_TRUE(retain_metric_buckets_in_range(months, B::Monthly, utc(2024, 5, 1), utc(2024, 5, 1)))
        << "read and kept still reports a read";
    EXPECT_EQ(months.size(), 1u);
}

//! SQLite's strftime gives the keys: each reads back to the start of the bucket holding its
//! time, and the zero fill between two keys makes exactly the keys of the buckets between.
TEST(ChartTime, AgreesWithSqliteStrftimeAroundYearEndsLeapDaysAndWeekEdges) {
    auto dir = testing::make_test_dir();
    auto session = processor::persistence::open_session((dir.path() / "oracle.db").string(), std::nullopt);
    ASSERT_TRUE(session) << session.error();
    // 'unixepoch' makes SQLite take the number as seconds since 1970; without it a plain number is
    // read as a Julian day. The query touches no table, so the database serves only to run
    // strftime.
    auto statement = session->connection->prepare("SELECT strftime(?1, ?2, 'unixepoch')");
    ASSERT_TRUE(statement) << statement.error();
    const auto strftime = [&](std::string_view pattern, std::int64_t time) {
        auto& s = **statement;
        // A stepped statement must be reset before SQLite accepts new bindings. These checks are
        // EXPECT because a failing ASSERT returns without a value, which does not compile in a
        // lambda that returns a string.
        EXPECT_TRUE(s.reset());
        EXPECT_TRUE(s.bind_all({pattern, time}));
        auto row = s.step();
        EXPECT_TRUE(row && *row);
        return s.read_text(0).value_or("");
    };

    std::vector<std::int64_t> times;
    for (const int year : {1900, 1970, 2000, 2012, 2021, 2024, 2025, 2026, 2100}) {
        // Gives 97 times per year, from ten days before 1 January to ten days after. Five shares
        // no factor with 24, so the time of day shifts from sample to sample, and hour 0 hits the
        // turn of the year exactly.
        for (int hour = -24 * 10; hour <= 24 * 10; hour += 5) times.push_back(utc(year, 1, 1) + hour * 3600);
    }
    for (const int year : {1900, 2000, 2023, 2024}) {
        // Runs from 26 February 18:00 in steps of 7 hours to 47 hours past the start of the 28th:
        // 1 March 23:00 in the common years 1900 and 2023, 29 February 23:00 in the leap years
        // 2000 and 2024.
        for (int hour = -30; hour <= 50; hour += 7) times.push_back(utc(year, 2, 28) + hour * 3600);
    }
    // 0000-01-01 is a Saturday in week 00, so its week starts five days before the calendar's
    // first second, and that start must still be given.
    times.push_back(kCalendarFirstSecond);
    times.push_back(kCalendarLastSecond);
    for (const B bucket : {B::Minute, B::Hourly, B::Daily, B::Weekly, B::Monthly}) {
        const std::string_view pattern = core::chart_bucket_pattern(bucket);
        for (const std::int64_t t : times) {
            const std::string key = strftime(pattern, t);
            SCOPED_TRACE(key + " at " + std::to_string(t));
            const auto start = bucket_start_time(key, bucket);
            ASSERT_TRUE(start);
            // In the calendar's last month the step is 31 days from 9999-12-01, which lands one
            // second past the last one, so the bucket still encloses its time.
            const auto end = step_time_bucket(*start, bucket);
            ASSERT_TRUE(end);
            EXPECT_LE(*start, t);
            EXPECT_LT(t, *end);
            // A week-00 key starts on a Monday of the year before, whose key is another.
            if (bucket != B::Weekly || !key.ends_with("W00")) {
                // Formatting the start again must give the same key; otherwise the start would
                // have slipped into the bucket before.
                EXPECT_EQ(strftime(pattern, *start), key);
            }
        }
    }

    struct Span {
        B bucket;
        std::int64_t first;
        std::int64_t last;
    };
    const Span spans[] = {
        {B::Minute, utc(2023, 12, 31, 23, 50), utc(2024, 1, 1, 0, 20)},
        {B::Hourly, utc(2024, 2, 28, 20), utc(2024, 3, 1, 4)},
        {B::Daily, utc(1999, 12, 20), utc(2000, 3, 5)},
        {B::Daily, utc(1969, 12, 25), utc(1970, 1, 5)},
        {B::Weekly, utc(2020, 11, 30), utc(2021, 2, 1)},   // 2020-W53 is absent: 2020-12-28 is W52
        {B::Weekly, utc(2012, 12, 10), utc(2013, 1, 21)},  // through 2012-W53
        {B::Monthly, utc(2023, 10, 1), utc(2025, 3, 1)},
    };
    for (const auto& span : spans) {
        const std::string_view pattern = core::chart_bucket_pattern(span.bucket);
        std::vector<std::string> want;
        // The keys come from SQLite and only the times from step_time_bucket. Each span begins on
        // a bucket start, so the steps land on bucket starts up to and including last. Times this
        // far from the 64-bit limit have a next step, so the result is dereferenced directly.
        for (std::int64_t t = span.first; t <= span.last; t = *step_time_bucket(t, span.bucket)) {
            want.push_back(strftime(pattern, t));
        }
        SCOPED_TRACE(want.front() + " to " + want.back());
        // Only the two ends go in, the later one first, so the series must be both sorted and
        // filled to match.
        EXPECT_EQ(keys_of(zero_fill_series_buckets(points({want.back(), want.front()}), span.bucket)), want);
    }
}

}  // namespace
}  // namespace orvane::desktop
