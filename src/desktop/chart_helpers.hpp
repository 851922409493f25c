// Chart time buckets on the desktop side: stepping a time by one bucket, reading bucket
// keys and stored timestamps back into times, the readable label of a week key, the
// zero-valued points that fill the gaps of a series, and pruning trend entries to a time
// range. Keys are the texts SQLite's strftime gives for the bucket patterns, and the keys
// made here for missing buckets are the same texts.
//
// Times are signed 64-bit Unix seconds in UTC; no local time zone is used. The calendar
// is the years 0000 to 9999, which the key formatter and SQLite's date functions share:
// outside it a key reads as no time. Keys come from the database and are never trusted:
// the readers accept only the whole text in the exact form strftime writes, and every
// sum on a time is checked, an overflow reading as no time.
#pragma once

#include "core/service.hpp"
#include "core/service/trends.hpp"
#include "ui/geometry.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane::desktop {

using ChartBucket = core::ChartBucket;

//! A bucket key: an immutable text whose copies share one buffer, so the points of one bucket
//! in every series of a chart hold a single copy of it.
class ChartBucketKey {
public:
    ChartBucketKey() = default;
    ChartBucketKey(const char* text) : ChartBucketKey(std::string_view(text)) {}
    ChartBucketKey(const std::string& text) : ChartBucketKey(std::string_view(text)) {}
    ChartBucketKey(std::string_view text);
    //! The key `texts[index]`, sharing the store of all of them.
    static ChartBucketKey of(std::shared_ptr<const std::vector<std::string>> texts, std::size_t index);

    //! The text; empty for a default key.
    [[nodiscard]] const std::string& str() const;
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }

    friend bool operator==(const ChartBucketKey& a, const ChartBucketKey& b) {
        return a.text_ == b.text_ || a.str() == b.str();
    }
    friend bool operator==(const ChartBucketKey& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const ChartBucketKey& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const ChartBucketKey& a, const char* b) { return a.str() == b; }
    friend auto operator<=>(const ChartBucketKey& a, const ChartBucketKey& b) { return a.str() <=> b.str(); }
    friend std::ostream& operator<<(std::ostream& out, const ChartBucketKey& key);

private:
    std::shared_ptr<const std::string> text_;
};

//! One point of a chart series: its bucket key, its value scaled to 0..1 for drawing, the
//! raw value, and whether it is a display-only point that fills a gap.
struct TimelineChartPoint {
    ChartBucketKey bucket;
    double normalized = 0;
    double value = 0;
    bool zero_filled = false;

    friend bool operator==(const TimelineChartPoint&, const TimelineChartPoint&) = default;
};

//! 0000-01-01 00:00:00 and 9999-12-31 23:59:59 UTC.
inline constexpr std::int64_t kCalendarFirstSecond = -62167219200;
inline constexpr std::int64_t kCalendarLastSecond = 253402300799;

//! The start of the bucket after `time`: 60, 3,600, 86,400 or 604,800 seconds later, or
//! 00:00 of the first day of the next calendar month (31 days later when that month lies
//! outside the calendar). Nothing when the sum overflows.
[[nodiscard]] std::optional<std::int64_t> step_time_bucket(std::int64_t time, ChartBucket bucket);

//! Reads "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", then the key pattern of `bucket` (a
//! monthly key gains "-01"; a weekly key goes through `parse_week_bucket_key`). The whole
//! text must match with every field zero-padded, and the date must exist.
[[nodiscard]] std::optional<std::int64_t> parse_flexible_datetime(std::string_view text, ChartBucket bucket);

//! "{year}-W{week}" as 00:00 of that week's first day: 1 January for week 0, else the
//! year's first Monday plus 7 x (week - 1) days. Nothing outside the calendar.
[[nodiscard]] std::optional<std::int64_t> parse_week_bucket_key(std::string_view text);

//! A weekly key as the date of its first day ("2024-W19" gives "2024-05-06"); any other key,
//! and a weekly key that does not read, unchanged.
[[nodiscard]] std::string bucket_display_label(std::string_view key, ChartBucket bucket);

//! The key read as a time and aligned down to the start of its bucket (weeks start on the
//! Monday on or before the day, months on their first day).
[[nodiscard]] std::optional<std::int64_t> bucket_start_time(std::string_view key, ChartBucket bucket);

//! How many zero points one series may gain: 25,000, 50,000, 20,000, 10,000 or 5,000.
[[nodiscard]] std::size_t zero_fill_budget(ChartBucket bucket);

//! The points with zero-valued points (`zero_filled` set) in every gap between their buckets,
//! in time order; keys that do not read are kept and then the whole result is sorted by key
//! text. Of points sharing a key the later one is kept. A gap that needs more points than
//! the series' remaining budget stays open.
[[nodiscard]] std::vector<TimelineChartPoint> zero_fill_series_buckets(std::vector<TimelineChartPoint> points,
                                                                     ChartBucket bucket);

//! Drops, in place and in order, the entries whose key reads as a time outside [start, end];
//! entries whose key does not read stay. True when any key read.
bool retain_count_buckets_in_range(std::vector<core::EventTrendBucket>& entries, ChartBucket bucket,
                                   std::int64_t start, std::int64_t end);
bool retain_metric_buckets_in_range(std::vector<core::MetricTrendPoint>& entries, ChartBucket bucket,
                                    std::int64_t start, std::int64_t end);

// Values, units, labels and colours ------------------------------------------------------------

//! The unit of an OSD metric, from its name.
enum class MetricUnit : std::uint8_t { Decibel, Percent, Volt, Minutes, Eighths, Celsius, None };

//! By the trimmed, ASCII lower-cased name: rssi dB; link_quality and throttle_level %;
//! drone_battery_level and goggles_battery_level V; flight_time_duration min; vtx_reception
//! eighths; temperature C; anything else none.
[[nodiscard]] MetricUnit metric_unit_for_name(std::string_view name);

//! The chart's number text: a whole number when within 1e-6 of one, else no decimals from
//! 1000, one from 100, two below (to the nearest, ties to even); "NaN", "inf", "-inf". A
//! value that prints as zero never carries a minus sign.
[[nodiscard]] std::string format_axis_value(double value);

//! The number with its unit: "{} dB", "{} %", "{} V", "{} min", "{}/8", "{} C"; the bare
//! number for `None`.
[[nodiscard]] std::string format_metric_value(MetricUnit unit, double value);

//! A "Metric: ", "Metric Min: " or "Metric Max: " label (after trimming) with the metric name
//! shown by its display label and any " (group)" suffix kept; any other label unchanged.
[[nodiscard]] std::string format_chart_series_label(std::string_view label);

//! `prefix`, ": ", the display label of the trimmed name before the first " (" of `rest`, and
//! the rest from that " (" on.
[[nodiscard]] std::string split_label_at_parenthesis(std::string_view prefix, std::string_view rest);

//! Blue, green, yellow, red and pink 500 by position mod 5.
[[nodiscard]] ui::Hsla chart_series_color(std::size_t position);

//! The value text of a series point: with the unit of the metric the label names, else the
//! bare number.
[[nodiscard]] std::string format_chart_series_value(std::string_view label, double value);

// The timeline chart's series ---------------------------------------------------------------

//! The points of a series: an immutable list whose copies share one store, so one built series
//! can sit in several lists of the model for the price of a pointer. A list may be a run of
//! consecutive points of a larger store.
class TimelineChartPoints {
public:
    TimelineChartPoints() = default;
    TimelineChartPoints(std::initializer_list<TimelineChartPoint> points);
    explicit TimelineChartPoints(std::vector<TimelineChartPoint> points);
    //! The `count` points of `store` from `first` on; the range must lie inside the store.
    TimelineChartPoints(std::shared_ptr<const std::vector<TimelineChartPoint>> store, std::size_t first,
                        std::size_t count);
    //! The `count` points from `first` on, kept alive by `owner`.
    TimelineChartPoints(std::shared_ptr<const void> owner, const TimelineChartPoint* first, std::size_t count);

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    [[nodiscard]] const TimelineChartPoint* begin() const { return data_; }
    [[nodiscard]] const TimelineChartPoint* end() const { return data_ + size_; }
    [[nodiscard]] const TimelineChartPoint& operator[](std::size_t index) const { return data_[index]; }
    [[nodiscard]] const TimelineChartPoint& front() const { return data_[0]; }
    [[nodiscard]] const TimelineChartPoint& back() const { return data_[size_ - 1]; }
    [[nodiscard]] std::span<const TimelineChartPoint> span() const { return {data_, size_}; }

    //! Equal points in the same order, wherever they are stored.
    friend bool operator==(const TimelineChartPoints& a, const TimelineChartPoints& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    std::shared_ptr<const void> store_;
    const TimelineChartPoint* data_ = nullptr;
    std::size_t size_ = 0;
};

//! One series of the timeline chart: its label (also its identity) and its points.
struct TimelineChartSeries {
    std::string key;
    TimelineChartPoints points;

    friend bool operator==(const TimelineChartSeries&, const TimelineChartSeries&) = default;
};

struct RefreshChartData;
struct DesktopSettings;

//! What the chart is built from: the refresh's chart data, the chart settings, the legend's
//! picks, and the widths that place the labels.
struct TimelineChartInputs {
    const RefreshChartData& charts;
    const DesktopSettings& settings;
    const std::set<std::string>& legend_selection;
    //! The plot's width as last laid out; none before the first layout.
    std::optional<float> plot_width;
    float viewport_width = 0;
};

//! The part of the chart that no width changes: every series on its own buckets, the same
//! series on the common buckets, the visible ones, colours, the common value range, the axis
//! unit and texts. All points are scaled on the common range; the lists share their points.
struct TimelineChartPlot {
    std::vector<TimelineChartSeries> series;
    std::vector<TimelineChartSeries> aligned_series;
    std::vector<TimelineChartSeries> visible_series;
    std::unordered_map<std::string, ui::Hsla> series_colors;
    std::vector<std::string> bucket_keys;
    ChartBucket bucket = ChartBucket::Daily;
    double value_lower = 0;
    double value_upper = 0;
    MetricUnit axis_unit = MetricUnit::None;
    bool has_zero_filled = false;
    //! The five y-axis texts, top to bottom.
    std::vector<std::string> y_ticks;
};

//! The part of the chart placed by the widths.
struct TimelineChartLabels {
    std::vector<TimelineChartPoint> label_points;
    //! The position of each label point in the first visible series.
    std::vector<std::size_t> label_indices;
    //! The inset of the plot from both sides of the chart area.
    float gutter_width = 0;
    //! The width the labels were chosen for.
    float plot_width = 0;
};

//! The chart of one frame.
struct TimelineChartModel : TimelineChartPlot, TimelineChartLabels {};

//! The members of `selection` that are keys of `series`.
[[nodiscard]] std::set<std::string> retain_known_series_keys(const std::set<std::string>& selection,
                                                             const std::vector<TimelineChartSeries>& series);

//! The plot's side inset: 5 % of the viewport width, at least 80.6 px (minutes, hours), 60.8 px
//! (days, weeks) or 54.2 px (months).
[[nodiscard]] float timeline_gutter_width(ChartBucket bucket, float viewport_width);

//! Builds the width-free part of the chart; never fails.
[[nodiscard]] TimelineChartPlot build_timeline_chart_plot(const RefreshChartData& charts,
                                                          const DesktopSettings& settings,
                                                          const std::set<std::string>& legend_selection);

//! Chooses the labelled points of `plot` for the plot width, or for the width the viewport
//! gives before the first layout, and the gutter for the viewport width.
[[nodiscard]] TimelineChartLabels place_timeline_chart_labels(const TimelineChartPlot& plot,
                                                              std::optional<float> plot_width, float viewport_width);

//! Builds the chart from the inputs; never fails.
[[nodiscard]] TimelineChartModel build_timeline_chart_model(const TimelineChartInputs& inputs);

}  // namespace orvane::desktop
