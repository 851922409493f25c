// The timeline chart's values and texts, the series model built from the refresh's chart data,
// the hover entries and tooltip rows, and the legend's picks.
#include "desktop/chart_helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library_timeline/timeline_chart.hpp"
#include "desktop/settings.hpp"
#include "widgets/theme.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace orvane::desktop {
namespace {

// Decimals depend on the size of the number: none from 1000 up, one from 100 up, two below that,
// and none at all for a value that is whole or nearly so.
TEST(ChartValues, AxisNumbersFollowTheMagnitudeRule) {
    struct Case {
        double value;
        const char* want;
    };
    // The size is judged before rounding, so 999.96 keeps one decimal and reads 1000.0, and 99.999
    // keeps two and reads 100.00. A result that rounds to zero loses its minus sign, as -0.001
    // shows. 0.125 is an exact binary tie and goes to the even digit, 0.12.
    const Case cases[] = {
        {0, "0"},           {0.0000005, "0"},   {999.96, "1000.0"}, {99.999, "100.00"}, {-0.5, "-0.50"},
        {1e6, "1000000"},   {-0.0000001, "0"},  {-0.0, "0"},        {-0.001, "0.00"},   {3.0000004, "3"},
        {-12.0, "-12"},     {1234.6, "1235"},   {123.44, "123.4"},  {3.14159, "3.14"},  {0.125, "0.12"},
        {std::nan(""), "NaN"}, {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_axis_value(c.value), c.want) << c.value;
}

// The whole name has to match once trimmed and lower-cased. A longer name that merely starts with
// a known one, such as rssi_min, gets no unit.
TEST(ChartValues, UnitsComeFromTheTrimmedLowerCaseName) {
    EXPECT_EQ(metric_unit_for_name(" RSSI "), MetricUnit::Decibel);
    EXPECT_EQ(metric_unit_for_name("Link_Quality"), MetricUnit::Percent);
    EXPECT_EQ(metric_unit_for_name("rssi_min"), MetricUnit::None);
    EXPECT_EQ(metric_unit_for_name(""), MetricUnit::None);
    // The number follows the same magnitude rule as the axis and the unit is then appended, so
    // 16.8 gets two decimals while the whole numbers 7 and 41 get none.
    EXPECT_EQ(format_metric_value(MetricUnit::Volt, 16.8), "16.80 V");
    EXPECT_EQ(format_metric_value(MetricUnit::Eighths, 7), "7/8");
    EXPECT_EQ(format_metric_value(MetricUnit::Minutes, 3.5), "3.50 min");
    EXPECT_EQ(format_metric_value(MetricUnit::Celsius, 41), "41 C");
    // The unit is found through the label: the "Metric: " prefix and the group in parentheses are
    // taken off, which leaves rssi and so dB. "Runs" has no such prefix and stays a bare number.
    EXPECT_EQ(format_chart_series_value("Metric: rssi (Quad A)", -67), "-67 dB");
    EXPECT_EQ(format_chart_series_value("Runs", 4), "4");
    EXPECT_EQ(format_chart_series_value("Metric Max: wind_speed", 2.5), "2.50");
}

TEST(ChartValues, SeriesLabelsShowMetricNamesByTheirDisplayLabel) {
    struct Case {
        const char* label;
        const char* want;
    };
    // The prefix counts only with its colon, a space and a name after it, so "Metric:rssi" and
    // "Metric: " come back untouched. Outer spaces are trimmed, and the group in parentheses
    // passes through as written, nested pair included; only the metric name between them is
    // replaced.
    const Case cases[] = {
        {"Maneuver: Power Loop", "Maneuver: Power Loop"},
        {"Runs", "Runs"},
        {"  Metric: temperature  ", "Metric: Temperature"},
        {"Metric:rssi", "Metric:rssi"},
        {"Metric: ", "Metric: "},
        {"Metric: rssi (Quad A)", "Metric: RSSI (Quad A)"},
        {"Metric Max: drone_battery_level", "Metric Max: Drone Battery Level"},
        {"Metric Min: vtx_reception (Drone: X (2))", "Metric Min: VTX Reception (Drone: X (2))"},
        {"Metric Min: wind_speed", "Metric Min: Wind Speed"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_chart_series_label(c.label), c.want) << c.label;
}

// The index wraps modulo five: 5 gives shade 0 again and 8 gives shade 3. Charts with more than
// five series therefore repeat colours.
TEST(ChartValues, ColoursCycleThroughFiveShades) {
    EXPECT_EQ(chart_series_color(0), widgets::palette_color("blue", 500));
    EXPECT_EQ(chart_series_color(5), chart_series_color(0));
    EXPECT_EQ(chart_series_color(3), widgets::palette_color("red", 500));
    EXPECT_EQ(chart_series_color(8), chart_series_color(3));
    EXPECT_EQ(chart_series_color(4), widgets::palette_color("pink", 500));
    EXPECT_FLOAT_EQ(chart_series_color(1).a, 1.0f);
}

// The model ------------------------------------------------------------------------------

std::vector<core::EventTrendBucket> counts(std::initializer_list<std::pair<const char*, std::int64_t>> list) {
    // Rows keep the order and the duplicates they are given, which the tests on unsorted and
    // repeated buckets depend on.
    std::vector<core::EventTrendBucket> out;
    for (const auto& [bucket, count] : list) out.push_back({bucket, count});
    return out;
}

// Each row is a bucket with its minimum and maximum; nullopt on either side stands for a reading
// the data does not have.
std::vector<core::MetricTrendPoint> ranges(
    std::initializer_list<std::tuple<const char*, std::optional<double>, std::optional<double>>> list) {
    std::vector<core::MetricTrendPoint> out;
    for (const auto& [bucket, lo, hi] : list) out.push_back({bucket, lo, hi});
    return out;
}

// Owns the inputs of one model build, so a test can change a single field and build again to see
// what that field alone does.
struct ModelCase {
    RefreshChartData charts;
    DesktopSettings settings;
    std::set<std::string> legend;
    // A set width stands for a chart that has been laid out. Resetting it gives the state before
    // the first layout.
    std::optional<float> plot_width = 600;

    ModelCase() {
        // Runs start switched off, so a series appears only where a test asks for it.
        settings.selected_runs = false;
        settings.bucket = ChartBucket::Daily;
    }
    [[nodiscard]] TimelineChartModel build(float viewport = 1152) const {
        return build_timeline_chart_model({charts, settings, legend, plot_width, viewport});
    }
};

// The keys come back in series order, so one comparison checks both which series exist and where
// they stand.
std::vector<std::string> keys_of(const std::vector<TimelineChartSeries>& series) {
    std::vector<std::string> out;
    for (const auto& s : series) out.push_back(s.key);
    return out;
}

TEST(TimelineChartModel, BuildsTheSelectedSeriesInOrder) {
    ModelCase c;
    EXPECT_TRUE(c.build().series.empty()) << "nothing selected, nothing built";
    EXPECT_EQ(c.build().axis_unit, MetricUnit::None);

    c.settings.selected_runs = true;
    c.settings.selected_event_types = {"power_loop", "split_s"};
    // The two metrics take different paths. Flight time becomes a single series, recognised
    // whatever its letter case, while rssi is split into a Min and a Max series. The key keeps the
    // name as it was selected.
    c.settings.selected_metric_names = {"Flight_Time_Duration", "rssi"};
    c.charts.event_trend = counts({{"2024-05-01", 2}, {"2024-05-02", -3}});
    c.charts.event_trend_by_type["power_loop"] = counts({{"2024-05-02", 1}});
    c.charts.metric_trend_by_name["Flight_Time_Duration"] = ranges({{"2024-05-01", 1.5, std::nullopt}, {"2024-05-02", 1, 4}});
    c.charts.metric_trend_by_name["rssi"] = ranges({{"2024-05-01", -80, -60}, {"2024-05-02", std::nullopt, std::nullopt}});
    const auto m = c.build();
    EXPECT_EQ(keys_of(m.series), (std::vector<std::string>{"Runs", "Maneuver: Power Loop", "Maneuver: Split S",
                                                           "Metric: Flight_Time_Duration", "Metric Min: rssi",
                                                           "Metric Max: rssi"}));
    // A series holds only buckets within its own span, so one row stays one point here. The
    // aligned copy is the one stretched over all bucket keys.
    EXPECT_EQ(m.series[1].points.size(), 1u);
    EXPECT_TRUE(m.series[2].points.empty()) << "an event type without cached rows has no points";
    EXPECT_EQ(m.series[0].points[1].value, 0) << "a negative count counts as 0";
    EXPECT_EQ(m.series[3].points[0].value, 1.5) << "the minimum when no maximum";
    EXPECT_EQ(m.series[3].points[1].value, 4);
    EXPECT_EQ(m.series[4].points[1].value, 0) << "an absent minimum is 0";
    EXPECT_EQ(m.bucket_keys, (std::vector<std::string>{"2024-05-01", "2024-05-02"}));

    // The event type without rows is a flat zero-filled line over the others' buckets.
    ASSERT_EQ(m.aligned_series[2].points.size(), 2u);
    // The flag tells a filled gap from a real zero. The runs point clamped from -3 to 0 comes from
    // a given row, whereas these two points have no row behind them.
    for (const auto& p : m.aligned_series[2].points) EXPECT_TRUE(p.zero_filled && p.value == 0);
    EXPECT_TRUE(m.has_zero_filled);
    EXPECT_FALSE(m.aligned_series[0].points[0].zero_filled);
    // An empty legend selection hides nothing.
    EXPECT_EQ(m.visible_series.size(), 6u);
    // The range spans all six series: -80 is the rssi minimum of the first day and 4 the flight
    // time of the second, above the highest count of 2.
    EXPECT_EQ(m.value_lower, -80);
    EXPECT_EQ(m.value_upper, 4);
}

TEST(TimelineChartModel, GroupedMetricEntriesWinAndMalformedNamesAreDropped) {
    ModelCase c;
    // With grouping on, the series come from the grouped entries. The runs setting is off in this
    // case and the grouped runs still appear.
    c.settings.chart_group_by = ChartGroupBy::Drone;
    c.charts.grouped_event_series = {{"Runs (Drone: Quad A)", counts({{"2024-05-01", 3}})}};
    EXPECT_EQ(keys_of(c.build().series), (std::vector<std::string>{"Runs (Drone: Quad A)"}));

    // Once there are metric entries, the grouped event series is no longer built. Three names here
    // are malformed: one lacks its closing parenthesis, one its opening one, and one is empty.
    c.charts.grouped_metric_series = {
        {"rssi (Drone: Quad A)", ranges({{"2024-05-01", -70, -50}})},
        {"rssi (Drone: Quad B", ranges({{"2024-05-01", 1, 2}})},
        {"rssi)", ranges({{"2024-05-01", 1, 2}})},
        {"", {}},
        {"flight_time_duration (Drone: Mk2)", ranges({{"2024-05-01", 2, 3}})},
        {"link_quality (Drone: Mk (2))", ranges({{"2024-05-01", 2, 3}})},
    };
    const auto m = c.build();
    EXPECT_EQ(keys_of(m.series),
              (std::vector<std::string>{"Metric Min: rssi (Drone: Quad A)", "Metric Max: rssi (Drone: Quad A)",
                                        "Metric: flight_time_duration (Drone: Mk2)",
                                        "Metric Min: link_quality (Drone: Mk (2))",
                                        "Metric Max: link_quality (Drone: Mk (2))"}))
        << "split at the last \" (\", the group keeps its own parentheses";
    // A shared axis unit needs every series to agree, and link_quality adds percent as a third
    // unit.
    EXPECT_EQ(m.axis_unit, MetricUnit::None) << "dB and minutes differ";
    // Flight time has one series per group and takes the maximum, 3, rather than the minimum, 2.
    EXPECT_EQ(m.series[2].points[0].value, 3);
}

TEST(TimelineChartModel, TheValueRangeHoldsZeroAndNormalizes) {
    struct Case {
        const char* name;
        std::vector<core::MetricTrendPoint> points;
        double lower, upper;
        std::vector<double> normalized;  // of the Min series on 2024-05-01..03
    };
    // Zero always lies in the range, and normalized is (value - lower) / (upper - lower). In the
    // negative case -10 gives 0, -5 gives 5/10, and the filled second day, being 0, lands at the
    // top with 1. When all values are zero the span is 0, and the result has to be 0 instead of a
    // division by zero.
    const Case cases[] = {
        {"0.2 to 0.9", ranges({{"2024-05-01", 0.2, 0.9}, {"2024-05-03", 0.5, 0.5}}), 0, 1, {0.2, 0, 0.5}},
        {"all zeros", ranges({{"2024-05-01", 0, 0}, {"2024-05-02", 0, 0}, {"2024-05-03", 0, 0}}), 0, 0, {0, 0, 0}},
        {"negative values", ranges({{"2024-05-01", -10, -5}, {"2024-05-03", -5, -5}}), -10, 0, {0, 1, 0.5}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ModelCase c;
        c.settings.selected_metric_names = {"wind"};
        c.charts.metric_trend_by_name["wind"] = k.points;
        const auto m = c.build();
        EXPECT_EQ(m.value_lower, k.lower);
        EXPECT_EQ(m.value_upper, k.upper);
        // Two of the cases give no row for 2024-05-02, so the third point exists only because the
        // gap was filled.
        ASSERT_EQ(m.aligned_series[0].points.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(m.aligned_series[0].points[i].normalized, k.normalized[i]) << i;
    }
}

TEST(TimelineChartModel, TheLegendNarrowsWhatIsShownAndKeepsColours) {
    ModelCase c;
    c.settings.selected_runs = true;
    c.settings.selected_event_types = {"flip", "roll"};
    c.charts.event_trend = counts({{"2024-05-01", 1}});
    // A legend pick can outlive its series when the filters change. If no pick matches, narrowing
    // by it would leave an empty chart.
    c.legend = {"Gone"};
    auto m = c.build();
    EXPECT_EQ(m.visible_series.size(), 3u) << "a stale pick shows every series";
    c.legend = {"Maneuver: Roll", "Gone"};
    m = c.build();
    EXPECT_EQ(keys_of(m.visible_series), (std::vector<std::string>{"Maneuver: Roll"}));
    // Colours go by position in the full list: runs 0, flip 1, roll 2. Numbering only the visible
    // series would recolour a line whenever another one is hidden.
    EXPECT_EQ(m.series_colors.at("Maneuver: Roll"), chart_series_color(2)) << "hidden series keep their positions";
    EXPECT_EQ(m.series_colors.at("Runs"), chart_series_color(0));
    EXPECT_EQ(m.series_colors.size(), 3u);
    // Only the stale key is removed; a pick that still names a series survives.
    EXPECT_EQ(retain_known_series_keys(c.legend, m.series), (std::set<std::string>{"Maneuver: Roll"}));
}

TEST(TimelineChartModel, LabelPointsFollowThePlotWidthAndBucketSpacing) {
    struct Case {
        int buckets;
        float width;
        std::vector<std::size_t> want;
    };
    // The first and last buckets are labelled in every case, with a regular step between them when
    // not all labels fit. Seven buckets step by two and end exactly on 6. Eight step the same way
    // and add 7, closer to its neighbour than the step. At 100 px only the two ends of thirty
    // remain.
    const Case cases[] = {
        {7, 600, {0, 2, 4, 6}},
        {8, 600, {0, 2, 4, 6, 7}},
        {2, 10, {0, 1}},
        {5, 600, {0, 1, 2, 3, 4}},
        {30, 100, {0, 29}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.buckets);
        ModelCase c;
        c.settings.selected_runs = true;
        c.plot_width = k.width;
        for (int d = 0; d < k.buckets; ++d) {
            // The day printed is d + 1, so the leading zero stops at d = 8, which gives "09"; d =
            // 9 gives "10". The keys then sort as text in day order.
            c.charts.event_trend.push_back({"2024-05-" + std::string(d < 9 ? "0" : "") + std::to_string(d + 1), d});
        }
        const auto m = c.build();
        EXPECT_EQ(m.label_indices, k.want);
        ASSERT_EQ(m.label_points.size(), k.want.size());
        EXPECT_EQ(m.label_points.back().bucket, m.visible_series[0].points[k.want.back()].bucket);
    }
    // Before the first layout the width comes from the viewport.
    ModelCase c;
    c.settings.selected_runs = true;
    c.plot_width.reset();
    for (int d = 1; d <= 20; ++d) c.charts.event_trend.push_back({"2024-05-" + std::string(d < 10 ? "0" : "") + std::to_string(d), 1});
    // A viewport of 1000 leaves a plot 132 px narrower, and a viewport of 100 stops at the floor
    // of 320, so the width used to space labels never collapses.
    EXPECT_FLOAT_EQ(c.build(1000).plot_width, 868);
    EXPECT_FLOAT_EQ(c.build(100).plot_width, 320);
}

TEST(TimelineChartModel, AxisUnitTicksAndGutter) {
    ModelCase c;
    c.settings.selected_metric_names = {"rssi"};
    c.charts.metric_trend_by_name["rssi"] = ranges({{"2024-05-01", -80, -40}});
    auto m = c.build();
    EXPECT_EQ(m.axis_unit, MetricUnit::Decibel);
    // Five ticks run from the top down. The range -80 to 0 divides into four steps of 20.
    EXPECT_EQ(m.y_ticks, (std::vector<std::string>{"0 dB", "-20 dB", "-40 dB", "-60 dB", "-80 dB"}));
    // No run rows are given, so the range stays -80 to 0 and only the unit changes: the top tick
    // loses its dB.
    c.settings.selected_runs = true;
    m = c.build();
    EXPECT_EQ(m.axis_unit, MetricUnit::None) << "the runs series has no unit";
    EXPECT_EQ(m.y_ticks.front(), "0");

    // Counts alone tick whole numbers: a busiest day of 6 runs gives 8, 6, 4, 2 and 0, not 4.50.
    ModelCase runs;
    runs.settings.selected_runs = true;
    runs.charts.event_trend = counts({{"2024-05-01", 1}, {"2024-05-02", 6}});
    // Four equal steps up to 6 would be 1.5 each. Counts are whole, so the step becomes 2 and the
    // top tick rises to 8.
    m = runs.build();
    EXPECT_EQ(m.y_ticks, (std::vector<std::string>{"8", "6", "4", "2", "0"}));

    // At the same viewport the longer minute keys need a wider gutter than the week keys. The last
    // line shows that a negative viewport still yields a usable positive width.
    EXPECT_FLOAT_EQ(timeline_gutter_width(ChartBucket::Minute, 1152), 80.6f);
    EXPECT_FLOAT_EQ(timeline_gutter_width(ChartBucket::Weekly, 1152), 60.8f);
    EXPECT_FLOAT_EQ(timeline_gutter_width(ChartBucket::Monthly, 2000), 100.0f);
    EXPECT_FLOAT_EQ(timeline_gutter_width(ChartBucket::Monthly, -5), 54.2f);
}

TEST(TimelineChartModel, DuplicateBucketsUseTheLaterPointAndUnsortedKeysAlign) {
    ModelCase c;
    c.settings.selected_runs = true;
    c.settings.selected_event_types = {"flip"};
    // The keys are sorted as text, which puts "unknown" after the dates because letters follow
    // digits. Its value moves from input position 1 to aligned position 2, so points are matched
    // by key and not by position.
    c.charts.event_trend = counts({{"2024-05-02", 1}, {"unknown", 5}, {"2024-05-01", 2}});
    c.charts.event_trend_by_type["flip"] = counts({{"2024-05-01", 7}, {"2024-05-01", 9}});
    const auto m = c.build();
    EXPECT_EQ(m.bucket_keys, (std::vector<std::string>{"2024-05-01", "2024-05-02", "unknown"}));
    EXPECT_EQ(m.aligned_series[0].points[2].value, 5);
    // The rows for the same day are not added up: 7 is replaced by 9.
    EXPECT_EQ(m.aligned_series[1].points[0].value, 9);
    EXPECT_TRUE(m.aligned_series[1].points[2].zero_filled);
}

// Every series is checked twice: against zero_fill_series_buckets run on its rows alone, and
// against its own aligned copy at the same keys. The two views of a series must not drift apart,
// however odd the keys are.
TEST(TimelineChartModel, EachSeriesHoldsItsOwnFilledBucketsAsTheyStandOnTheCommonOnes) {
    struct Case {
        const char* name;
        ChartBucket bucket;
        std::vector<core::EventTrendBucket> runs, flips;
    };
    // The cases mix keys whose text order, time order or form disagree. "2024-W5" sorts after
    // "2024-W07" although it is the earlier week, and "2024-05-02 00:00:00" falls between two
    // plain days. From 2018 to 2024 there are 52,584 hours, too many to fill, yet the later
    // three-hour gap still gains 01:00 and 02:00. Minutes from 23:58 to 00:01 fill 23:59 and 00:00
    // across the date change.
    const Case cases[] = {
        {"inside the runs' days with a gap", ChartBucket::Daily, counts({{"2024-05-01", 1}, {"2024-05-06", 2}}),
         counts({{"2024-05-02", 3}, {"2024-05-04", 4}})},
        {"a key of another form between the runs' days", ChartBucket::Daily,
         counts({{"2024-05-01", 1}, {"2024-05-03", 2}}), counts({{"2024-05-02 00:00:00", 5}})},
        {"a key that does not read", ChartBucket::Daily, counts({{"2024-05-01", 1}, {"2024-05-02", 2}}),
         counts({{"total", 7}, {"2024-05-02", 1}})},
        {"weeks without a leading zero sort apart from their time", ChartBucket::Weekly,
         counts({{"2024-W5", 1}, {"2024-W07", 2}}), counts({{"2024-W06", 3}})},
        {"no flips", ChartBucket::Daily, counts({{"2024-05-01", 1}}), {}},
        {"unsorted, one day given twice", ChartBucket::Daily, counts({{"2024-05-05", 1}, {"2024-05-01", 2}}),
         counts({{"2024-05-03", 3}, {"2024-05-02", 4}, {"2024-05-03", 5}})},
        {"months across a year's end", ChartBucket::Monthly, counts({{"2023-11", 1}, {"2024-02", 2}}),
         counts({{"2024-03", 3}, {"2023-12", 4}})},
        {"minutes across midnight", ChartBucket::Minute, counts({{"2024-05-06 23:58", 1}, {"2024-05-07 00:01", 2}}),
         counts({{"2024-05-07 00:00", 3}})},
        {"a gap beyond the budget stays open, a later one fills", ChartBucket::Hourly,
         counts({{"2018-01-01 00:00", 1}, {"2024-01-01 00:00", 2}, {"2024-01-01 03:00", 3}}), counts({})},
        {"an hourly key off the hour", ChartBucket::Hourly, counts({{"2024-05-06 10:00", 1}, {"2024-05-06 12:00", 2}}),
         counts({{"2024-05-06 11:30", 3}})},
        {"a day that does not exist", ChartBucket::Daily, counts({{"2024-02-28", 1}, {"2024-03-01", 2}}),
         counts({{"2024-02-30", 3}})},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ModelCase c;
        c.settings.bucket = k.bucket;
        c.settings.selected_runs = true;
        c.settings.selected_event_types = {"flip"};
        c.charts.event_trend = k.runs;
        c.charts.event_trend_by_type["flip"] = k.flips;
        const auto m = c.build();
        ASSERT_EQ(m.series.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            std::vector<TimelineChartPoint> given;
            for (const auto& e : i == 0 ? k.runs : k.flips) {
                // The second field is the normalized height, left at 0 because filling works on
                // the raw rows. That is why the comparison with the expected points covers bucket,
                // value and flag but not the height.
                given.push_back({e.bucket, 0, static_cast<double>(e.count), false});
            }
            const auto want = zero_fill_series_buckets(given, k.bucket);
            const auto& own = m.series[i].points;
            // The loop indexes both lists by j, so unequal lengths have to stop the test first.
            ASSERT_EQ(own.size(), want.size()) << i;
            for (std::size_t j = 0; j < own.size(); ++j) {
                EXPECT_EQ(own[j].bucket, want[j].bucket) << i;
                EXPECT_EQ(own[j].value, want[j].value) << own[j].bucket;
                EXPECT_EQ(own[j].zero_filled, want[j].zero_filled) << own[j].bucket;
                const auto at = std::find(m.bucket_keys.begin(), m.bucket_keys.end(), own[j].bucket.str());
                ASSERT_NE(at, m.bucket_keys.end()) << own[j].bucket;
                // This compares whole points, the normalized height included, so a series scaled
                // to its own range instead of the chart's common one would fail.
                EXPECT_EQ(own[j], m.aligned_series[i].points[static_cast<std::size_t>(at - m.bucket_keys.begin())])
                    << "scaled as on the common buckets: " << own[j].bucket;
            }
        }
    }
}

// Repeats the fill and alignment checks on 60,000 hourly buckets with four series that have
// different holes, so a shortcut that holds only for small or dense charts shows up.
TEST(TimelineChartModel, AChartOfTensOfThousandsOfBucketsFillsAndAlignsAsASmallOneDoes) {
    const std::string_view pattern = core::chart_bucket_pattern(ChartBucket::Hourly);
    const auto hour = [&](std::int64_t h) {
        // The integer division drops the part hour: 1,600,000,000 becomes 1,599,998,400. Each key
        // then falls on a full hour, as hourly filling expects.
        return *core::format_bucket_key(pattern, 1'600'000'000 / 3600 * 3600 + h * 3600);
    };
    ModelCase c;
    c.settings.bucket = ChartBucket::Hourly;
    c.settings.selected_runs = true;
    c.settings.selected_event_types = {"flip"};
    c.settings.selected_metric_names = {"rssi"};
    constexpr std::int64_t kHours = 60'000;
    for (std::int64_t h = 0; h < kHours; ++h) {
        // Runs skip every third hour but include hour 0 and hour 59,999, so filling their holes
        // alone already yields every bucket key.
        if (h % 3 != 1) c.charts.event_trend.push_back({hour(h), h % 7});
        // Flips begin at hour 10, which leaves hours before their first row that only the
        // alignment can supply.
        if (h >= 10 && h % 5 == 0) c.charts.event_trend_by_type["flip"].push_back({hour(h), 2});
        if (h % 2 == 0) {
            // Odd hours have no row and no maximum is ever given, so the Max series is zero
            // throughout, partly from rows and partly from filling.
            c.charts.metric_trend_by_name["rssi"].push_back({hour(h), -static_cast<double>(h % 11), std::nullopt});
        }
    }
    const auto m = c.build();
    ASSERT_EQ(m.bucket_keys.size(), static_cast<std::size_t>(kHours));
    // The bounds follow from the remainders: h % 11 reaches 10 at the even hour 10, giving -10,
    // and h % 7 reaches 6 at hour 6, which is not one of the skipped hours.
    EXPECT_EQ(m.value_lower, -10.0);
    EXPECT_EQ(m.value_upper, 6.0);
    ASSERT_EQ(keys_of(m.aligned_series),
              (std::vector<std::string>{"Runs", "Maneuver: Flip", "Metric Min: rssi", "Metric Max: rssi"}));
    // Looking each key up by a linear search, as the small cases do, would cost up to 60,000 steps
    // for each of up to 60,000 points per series.
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t k = 0; k < m.bucket_keys.size(); ++k) index.emplace(m.bucket_keys[k], k);
    for (std::size_t i = 0; i < m.series.size(); ++i) {
        SCOPED_TRACE(m.series[i].key);
        std::vector<TimelineChartPoint> given;
        const auto add_counts = [&](const std::vector<core::EventTrendBucket>& entries) {
            for (const auto& e : entries) given.push_back({e.bucket, 0, static_cast<double>(e.count), false});
        };
        if (i == 0) {
            add_counts(c.charts.event_trend);
        } else if (i == 1) {
            add_counts(c.charts.event_trend_by_type["flip"]);
        } else {
            for (const auto& e : c.charts.metric_trend_by_name["rssi"]) {
                // Series 2 is the minimum and series 3 the maximum. The missing maximum is
                // expected as 0.0 with the flag off, because a row does exist for that hour.
                given.push_back({e.bucket, 0, i == 2 ? *e.min_value : 0.0, false});
            }
        }
        const auto want = zero_fill_series_buckets(given, ChartBucket::Hourly);
        const auto& own = m.series[i].points;
        const auto& aligned = m.aligned_series[i].points;
        ASSERT_EQ(own.size(), want.size());
        ASSERT_EQ(aligned.size(), m.bucket_keys.size());
        for (std::size_t j = 0; j < own.size(); ++j) {
            // ASSERT ends the test at the first difference, where EXPECT could print tens of
            // thousands of failures.
            ASSERT_EQ(own[j].bucket, want[j].bucket) << j;
            ASSERT_EQ(own[j].value, want[j].value) << own[j].bucket;
            ASSERT_EQ(own[j].zero_filled, want[j].zero_filled) << own[j].bucket;
            ASSERT_EQ(own[j], aligned[index.at(own[j].bucket.str())]) << own[j].bucket;
        }
        for (std::size_t k = 0; k < aligned.size(); ++k) {
            ASSERT_EQ(aligned[k].bucket, m.bucket_keys[k]);
            // The span from -10 to 6 is 16, so a flip value of 2 stands at 12/16 = 0.75 and a
            // filled zero at 0.625, not at the bottom of the plot.
            ASSERT_DOUBLE_EQ(aligned[k].normalized, (aligned[k].value + 10.0) / 16.0) << aligned[k].bucket;
        }
    }
    EXPECT_TRUE(m.has_zero_filled);
    EXPECT_EQ(m.aligned_series[1].points[0].zero_filled, true) << "before the flips' first hour";
}

// Hover entries, tooltip rows and the legend -----------------------------------------------

TEST(TimelineChartHover, EntriesSitOnTheCurveAndCountCodePoints) {
    // A point is bucket, normalized height, value and the filled flag. Runs has no second point,
    // so an index can be valid for one series and past the end of another.
    const std::vector<TimelineChartSeries> series = {
        {"Metric: rssi (Quad A)", {{"a", 0, -67, false}, {"b", 1, -40, false}}},
        {"Runs", {{"a", 0.5, 3, false}}},
    };
    // The rssi series is left out of the map on purpose: an unknown key has to give a transparent
    // colour, not fail.
    SeriesColors colors{{"Runs", chart_series_color(1)}};
    const auto entries = hovered_bucket_entries(series, 1, colors, {100, 50, 300, 320});
    ASSERT_EQ(entries.size(), 1u) << "only series with a point at the index";
    // Heights are measured from the plot's own top, so the plot's y of 50 does not enter. A
    // normalized 1 sits at 6, 0 at 296 and 0.5 halfway at 151, which keeps the markers off both
    // edges.
    EXPECT_FLOAT_EQ(entries[0].y, 6);
    EXPECT_TRUE(entries[0].color.is_transparent());
    const auto first = hovered_bucket_entries(series, 0, colors, {0, 0, 300, 320});
    ASSERT_EQ(first.size(), 2u);
    EXPECT_FLOAT_EQ(first[0].y, 296);
    EXPECT_FLOAT_EQ(first[1].y, 151);
    // "Metric: RSSI (Quad A)" and "-67 dB".
    EXPECT_EQ(tooltip_row_char_count(first[0]), 21u + 6u + 2u);
    // The text takes 13 bytes but 9 code points: the umlaut uses two bytes and the emoji four.
    // Counting bytes would overestimate the tooltip's width.
    EXPECT_EQ(count_code_points("Man\xC3\xB6ver \xF0\x9F\x9A\x81"), 9u);
    EXPECT_EQ(count_code_points("a\xFF\xC3"), 3u) << "invalid bytes count one each";
    // A three-byte sequence cut off after two bytes is invalid, so both bytes count.
    EXPECT_EQ(count_code_points("\xE2\x82"), 2u);
    const auto rows = build_tooltip_rows(first);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].collect_text(), "Metric: RSSI (Quad A): -67 dB");
    const auto markers = build_hover_markers(first, 40);
    ASSERT_EQ(markers.size(), 2u);
    // The marker's corner lies 4 px up and left of its point: 151 becomes 147, and the line at 40
    // becomes 36.
    EXPECT_EQ(markers[1].style().inset.top, ui::px(147));
    EXPECT_EQ(markers[1].style().inset.left, ui::px(36));
}

TEST(TimelineChartLegend, ClicksPickSeriesAndAStalePickIsReplaced) {
    DesktopHome home;
    const std::vector<std::string> keys = {"Runs", "Maneuver: Flip", "Maneuver: Roll"};
    // An empty selection means every series is shown, so the first click on a chip narrows the
    // chart to that series instead of hiding it.
    toggle_legend_series(home, "Maneuver: Flip", keys);
    EXPECT_EQ(home.library_timeline.timeline_legend_selection, (std::set<std::string>{"Maneuver: Flip"}))
        << "that series alone";
    toggle_legend_series(home, "Runs", keys);
    EXPECT_EQ(home.library_timeline.timeline_legend_selection.size(), 2u) << "a second chip adds";
    toggle_legend_series(home, "Runs", keys);
    toggle_legend_series(home, "Maneuver: Flip", keys);
    EXPECT_TRUE(home.library_timeline.timeline_legend_selection.empty()) << "removing the last shows all";
    home.library_timeline.timeline_legend_selection = {"Gone"};
    // "Gone" is not among the keys, so it is dropped before the click counts. Otherwise the
    // selection would hold a name that has no chip left to remove it.
    toggle_legend_series(home, "Runs", keys);
    EXPECT_EQ(home.library_timeline.timeline_legend_selection, (std::set<std::string>{"Runs"}));
    home.library_timeline.timeline_legend_selection = {"Gone"};
    // With no known keys the clicked name is unknown too, so it is not added and the stale pick
    // goes as well.
    toggle_legend_series(home, "Runs", {});
    EXPECT_TRUE(home.library_timeline.timeline_legend_selection.empty());

    const std::vector<TimelineChartSeries> series = {{"Runs", {}}, {"Maneuver: Flip", {}}};
    EXPECT_EQ(keys_of(series_in_legend_selection(series, {"Maneuver: Flip", "x"})),
              (std::vector<std::string>{"Maneuver: Flip"}));
    // An empty selection matches nothing here. Showing every series in that case is decided by the
    // model build, not by this filter.
    EXPECT_TRUE(series_in_legend_selection(series, {}).empty());
}

}  // namespace
}  // namespace orvane::desktop
