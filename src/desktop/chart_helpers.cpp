#include "desktop/chart_helpers.hpp"

#include "desktop/helpers.hpp"
#include "desktop/home/refresh.hpp"
#include "desktop/home/text_keys.hpp"
#include "desktop/settings.hpp"
#include "util/text.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>
#include <utility>

namespace orvane::desktop {
namespace {

namespace chr = std::chrono;

constexpr std::int64_t kSecondsPerDay = 86400;
//! The monthly step past the end of the calendar.
constexpr std::int64_t kMonthFallbackSeconds = 2678400;
//! Days from the epoch to 0000-01-01 and to 9999-12-31.
constexpr std::int64_t kCalendarFirstDay = kCalendarFirstSecond / kSecondsPerDay;
constexpr std::int64_t kCalendarLastDay = kCalendarLastSecond / kSecondsPerDay;
//! Days inside which `chr::year_month_day` converts exactly (years well within +-32767).
constexpr std::int64_t kChronoSafeDays = 365LL * 30000;

std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

chr::sys_days to_sys_days(std::int64_t days) { return chr::sys_days(chr::days(days)); }

std::int64_t day_number(const chr::year_month_day& date) {
    return chr::sys_days(date).time_since_epoch().count();
}

//! The civil date of a day number, when chrono can hold it.
std::optional<chr::year_month_day> civil_date(std::int64_t days) {
    if (days < -kChronoSafeDays || days > kChronoSafeDays) return std::nullopt;
    return chr::year_month_day(to_sys_days(days));
}

bool in_calendar(const chr::year_month_day& date) {
    const int year = static_cast<int>(date.year());
    return year >= 0 && year <= 9999;
}

std::int64_t bucket_width_seconds(ChartBucket bucket) {
    switch (bucket) {
        case ChartBucket::Minute: return 60;
        case ChartBucket::Hourly: return 3600;
        case ChartBucket::Daily: return kSecondsPerDay;
        case ChartBucket::Weekly: return 7 * kSecondsPerDay;
        case ChartBucket::Monthly: break;
    }
    return 0;
}

//! Reads the text of a strftime field: exactly `width` ASCII digits.
class FieldReader {
public:
    explicit FieldReader(std::string_view text) : text_(text) {}
    bool digits(std::size_t width, int& out) {
        if (text_.size() - pos_ < width) return false;
        int value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const char c = text_[pos_ + i];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        pos_ += width;
        out = value;
        return true;
    }
    bool literal(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    [[nodiscard]] bool at_end() const { return pos_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

enum class TimeFields : std::uint8_t { None, HourMinute, HourMinuteSecond };

//! "%Y-%m-%d", followed by `separator` and "%H:%M" or "%H:%M:%S" when asked, as the whole text.
std::optional<std::int64_t> read_date_time(std::string_view text, char separator, TimeFields fields) {
    FieldReader in(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!in.digits(4, year) || !in.literal('-') || !in.digits(2, month) || !in.literal('-') || !in.digits(2, day)) {
        return std::nullopt;
    }
    if (fields != TimeFields::None) {
        if (!in.literal(separator) || !in.digits(2, hour) || !in.literal(':') || !in.digits(2, minute)) {
            return std::nullopt;
        }
        if (fields == TimeFields::HourMinuteSecond && (!in.literal(':') || !in.digits(2, second))) return std::nullopt;
    }
    if (!in.at_end() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const chr::year_month_day date{chr::year(year), chr::month(static_cast<unsigned>(month)),
                                   chr::day(static_cast<unsigned>(day))};
    if (!date.ok()) return std::nullopt;
    return day_number(date) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

//! Optional sign, then at least one digit, as a whole number no larger than `limit`.
std::optional<std::int64_t> read_signed_number(std::string_view text, bool minus_allowed, std::int64_t limit) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || (minus_allowed && text.front() == '-'))) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // The negative limit is one larger, so the check covers both signs.
        if (value > limit + (negative ? 1 : 0)) return std::nullopt;
    }
    return negative ? -value : value;
}

struct KeyedStart {
    std::int64_t start = 0;
    std::size_t point = 0;  //!< index into the de-duplicated points
};

template <class Entry>
bool retain_in_range(std::vector<Entry>& entries, ChartBucket bucket, std::int64_t start, std::int64_t end) {
    bool any_read = false;
    std::erase_if(entries, [&](const Entry& entry) {
        const auto time = parse_flexible_datetime(entry.bucket, bucket);
        if (!time) return false;
        any_read = true;
        return *time < start || *time > end;
    });
    return any_read;
}

}  // namespace

std::optional<std::int64_t> step_time_bucket(std::int64_t time, ChartBucket bucket) {
    if (bucket != ChartBucket::Monthly) return checked_add(time, bucket_width_seconds(bucket));
    if (const auto date = civil_date(floor_div(time, kSecondsPerDay))) {
        const chr::year_month_day next = chr::year_month_day(date->year(), date->month(), chr::day(1)) + chr::months(1);
        if (in_calendar(next)) return day_number(next) * kSecondsPerDay;
    }
    return checked_add(time, kMonthFallbackSeconds);
}

std::optional<std::int64_t> parse_flexible_datetime(std::string_view text, ChartBucket bucket) {
    if (auto t = read_date_time(text, ' ', TimeFields::HourMinuteSecond)) return t;
    if (auto t = read_date_time(text, 'T', TimeFields::HourMinuteSecond)) return t;
    switch (bucket) {
        case ChartBucket::Minute:
        case ChartBucket::Hourly: return read_date_time(text, ' ', TimeFields::HourMinute);
        case ChartBucket::Daily: return read_date_time(text, ' ', TimeFields::None);
        case ChartBucket::Weekly: return parse_week_bucket_key(text);
        case ChartBucket::Monthly: {
            // "%Y-%m" plus "-01"; a text of another length can never read this way.
            constexpr std::size_t kMonthKeyLength = 7;
            if (text.size() != kMonthKeyLength) return std::nullopt;
            char day_key[kMonthKeyLength + 3];
            text.copy(day_key, kMonthKeyLength);
            std::copy_n("-01", 3, day_key + kMonthKeyLength);
            return read_date_time(std::string_view(day_key, sizeof day_key), ' ', TimeFields::None);
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> parse_week_bucket_key(std::string_view text) {
    const std::size_t split = text.find("-W");
    if (split == std::string_view::npos) return std::nullopt;
    const auto year = read_signed_number(text.substr(0, split), true, std::numeric_limits<std::int32_t>::max());
    const auto week = read_signed_number(text.substr(split + 2), false, std::numeric_limits<std::uint32_t>::max());
    if (!year || !week || *year < 0 || *year > 9999) return std::nullopt;
    const chr::year_month_day january_first{chr::year(static_cast<int>(*year)), chr::January, chr::day(1)};
    std::int64_t day = day_number(january_first);
    if (*week > 0) {
        // 1 January's weekday, Monday 1 to Sunday 7, gives the offset of the first Monday.
        const unsigned weekday = chr::weekday(to_sys_days(day)).iso_encoding();
        const std::int64_t first_monday = day + (8 - weekday) % 7;
        const auto offset = checked_mul(*week - 1, 7);
        const auto moved = offset ? checked_add(first_monday, *offset) : std::nullopt;
        if (!moved) return std::nullopt;
        day = *moved;
    }
    if (day < kCalendarFirstDay || day > kCalendarLastDay) return std::nullopt;
    return day * kSecondsPerDay;
}

std::string bucket_display_label(std::string_view key, ChartBucket bucket) {
    if (bucket == ChartBucket::Weekly) {
        if (const auto start = parse_week_bucket_key(key)) {
            if (auto label = core::format_bucket_key("%Y-%m-%d", *start)) return std::move(*label);
        }
    }
    return std::string(key);
}

std::optional<std::int64_t> bucket_start_time(std::string_view key, ChartBucket bucket) {
    const auto time = parse_flexible_datetime(key, bucket);
    if (!time) return std::nullopt;
    const std::int64_t day = floor_div(*time, kSecondsPerDay);
    switch (bucket) {
        case ChartBucket::Minute: return floor_div(*time, 60) * 60;
        case ChartBucket::Hourly: return floor_div(*time, 3600) * 3600;
        case ChartBucket::Daily: return day * kSecondsPerDay;
        case ChartBucket::Weekly: {
            const unsigned weekday = chr::weekday(to_sys_days(day)).iso_encoding();
            return (day - (weekday - 1)) * kSecondsPerDay;
        }
        case ChartBucket::Monthly: {
            const chr::year_month_day date(to_sys_days(day));
            return day_number(chr::year_month_day(date.year(), date.month(), chr::day(1))) * kSecondsPerDay;
        }
    }
    return std::nullopt;
}

std::size_t zero_fill_budget(ChartBucket bucket) {
    switch (bucket) {
        case ChartBucket::Minute: return 25000;
        case ChartBucket::Hourly: return 50000;
        case ChartBucket::Daily: return 20000;
        case ChartBucket::Weekly: return 10000;
        case ChartBucket::Monthly: return 5000;
    }
    return 0;
}

std::vector<TimelineChartPoint> zero_fill_series_buckets(std::vector<TimelineChartPoint> points, ChartBucket bucket) {
    if (points.empty()) return points;

    // One point per key, the later one winning, in the order the keys first appear.
    std::vector<TimelineChartPoint> unique;
    unique.reserve(points.size());
    {
        std::unordered_map<std::string_view, std::size_t> index;
        index.reserve(points.size());
        // Views into `points`, which stays untouched until the moves below.
        std::vector<std::size_t> source;
        source.reserve(points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            const auto [it, inserted] = index.try_emplace(points[i].bucket, source.size());
            if (inserted) {
                source.push_back(i);
            } else {
                source[it->second] = i;
            }
        }
        for (const std::size_t i : source) unique.push_back(std::move(points[i]));
    }

    const auto by_key = [](const TimelineChartPoint& a, const TimelineChartPoint& b) { return a.bucket < b.bucket; };
    std::vector<KeyedStart> timed;
    std::vector<std::size_t> unread;
    timed.reserve(unique.size());
    for (std::size_t i = 0; i < unique.size(); ++i) {
        if (const auto start = bucket_start_time(unique[i].bucket, bucket)) {
            timed.push_back({*start, i});
        } else {
            unread.push_back(i);
        }
    }
    if (timed.empty()) {
        std::sort(unique.begin(), unique.end(), by_key);
        return unique;
    }
    std::sort(timed.begin(), timed.end(), [&](const KeyedStart& a, const KeyedStart& b) {
        if (a.start != b.start) return a.start < b.start;
        return unique[a.point].bucket < unique[b.point].bucket;
    });

    const std::string_view pattern = core::chart_bucket_pattern(bucket);
    const std::int64_t width = bucket_width_seconds(bucket);
    std::size_t budget = zero_fill_budget(bucket);
    std::vector<TimelineChartPoint> out;
    out.reserve(unique.size());
    out.push_back(std::move(unique[timed.front().point]));
    std::int64_t previous = timed.front().start;
    for (std::size_t n = 1; n < timed.size(); ++n) {
        const std::int64_t current = timed[n].start;
        std::int64_t widths = 0;
        if (bucket == ChartBucket::Monthly) {
            const chr::year_month_day a(to_sys_days(floor_div(previous, kSecondsPerDay)));
            const chr::year_month_day b(to_sys_days(floor_div(current, kSecondsPerDay)));
            widths = std::max<std::int64_t>(
                0, 12 * (static_cast<int>(b.year()) - static_cast<int>(a.year())) +
                       (static_cast<int>(static_cast<unsigned>(b.month())) -
                        static_cast<int>(static_cast<unsigned>(a.month()))));
        } else if (const auto difference = checked_add(current, -previous)) {
            widths = *difference / width;
        }
        if (widths >= 2 && static_cast<std::uint64_t>(widths - 1) <= budget) {
            std::optional<std::int64_t> time = step_time_bucket(previous, bucket);
            while (time && *time < current && budget > 0) {
                auto key = core::format_bucket_key(pattern, *time);
                if (!key) break;
                out.push_back(TimelineChartPoint{std::move(*key), 0, 0, true});
                --budget;
                const auto next = step_time_bucket(*time, bucket);
                if (!next || *next <= *time) break;
                time = next;
            }
        }
        out.push_back(std::move(unique[timed[n].point]));
        previous = current;
    }
    if (!unread.empty()) {
        for (const std::size_t i : unread) out.push_back(std::move(unique[i]));
        std::sort(out.begin(), out.end(), by_key);
    }
    return out;
}

bool retain_count_buckets_in_range(std::vector<core::EventTrendBucket>& entries, ChartBucket bucket,
                                   std::int64_t start, std::int64_t end) {
    return retain_in_range(entries, bucket, start, end);
}

bool retain_metric_buckets_in_range(std::vector<core::MetricTrendPoint>& entries, ChartBucket bucket,
                                    std::int64_t start, std::int64_t end) {
    return retain_in_range(entries, bucket, start, end);
}

// Values, units, labels and colours ------------------------------------------------------------

namespace {

constexpr std::string_view kFlightTimeMetric = "flight_time_duration";

bool is_flight_time_metric(std::string_view name) {
    return name.size() == kFlightTimeMetric.size() && to_ascii_lower(name) == kFlightTimeMetric;
}

std::string printf_fixed(double value, int decimals) {
    char buffer[512];
    const int written = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string out = written < 0 ? std::string() : std::string(buffer, std::min<std::size_t>(written, sizeof buffer - 1));
    // "-0", "-0.00": a value that prints as zero has no sign.
    if (!out.empty() && out.front() == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
    return out;
}

}  // namespace

MetricUnit metric_unit_for_name(std::string_view name) {
    const std::string key = to_ascii_lower(trim(name));
    if (key == "rssi") return MetricUnit::Decibel;
    if (key == "link_quality" || key == "throttle_level") return MetricUnit::Percent;
    if (key == "drone_battery_level" || key == "goggles_battery_level") return MetricUnit::Volt;
    if (key == kFlightTimeMetric) return MetricUnit::Minutes;
    if (key == "vtx_reception") return MetricUnit::Eighths;
    if (key == "temperature") return MetricUnit::Celsius;
    return MetricUnit::None;
}

std::string format_axis_value(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    const double whole = std::round(value);
    if (std::abs(value - whole) < 1e-6) return printf_fixed(whole, 0);
    const double magnitude = std::abs(value);
    return printf_fixed(value, magnitude >= 1000 ? 0 : magnitude >= 100 ? 1 : 2);
}

std::string format_metric_value(MetricUnit unit, double value) {
    std::string number = format_axis_value(value);
    switch (unit) {
        case MetricUnit::Decibel: return number + " dB";
        case MetricUnit::Percent: return number + " %";
        case MetricUnit::Volt: return number + " V";
        case MetricUnit::Minutes: return number + " min";
        case MetricUnit::Eighths: return number + "/8";
        case MetricUnit::Celsius: return number + " C";
        case MetricUnit::None: break;
    }
    return number;
}

std::string split_label_at_parenthesis(std::string_view prefix, std::string_view rest) {
    const std::size_t open = rest.find(" (");
    const std::string_view name = trim(open == std::string_view::npos ? rest : rest.substr(0, open));
    const std::string_view suffix = open == std::string_view::npos ? std::string_view() : rest.substr(open);
    std::string out(prefix);
    out += ": ";
    out += osd_metric_label(name);
    out += suffix;
    return out;
}

std::string format_chart_series_label(std::string_view label) {
    const std::string_view trimmed = trim(label);
    for (const std::string_view prefix : {std::string_view("Metric Min"), std::string_view("Metric Max"),
                                          std::string_view("Metric")}) {
        const std::size_t length = prefix.size() + 2;
        if (trimmed.size() >= length && trimmed.substr(0, prefix.size()) == prefix &&
            trimmed.substr(prefix.size(), 2) == ": ") {
            return split_label_at_parenthesis(prefix, trimmed.substr(length));
        }
    }
    return std::string(label);
}

ui::Hsla chart_series_color(std::size_t position) {
    static constexpr std::string_view kScales[] = {"blue", "green", "yellow", "red", "pink"};
    return widgets::palette_color(kScales[position % 5], 500);
}

std::string format_chart_series_value(std::string_view label, double value) {
    const auto name = parse_metric_series_name(label);
    const MetricUnit unit = name ? metric_unit_for_name(*name) : MetricUnit::None;
    return unit == MetricUnit::None ? format_axis_value(value) : format_metric_value(unit, value);
}

// The timeline chart's series ---------------------------------------------------------------

namespace {

constexpr double kDoubleEpsilon = 2.220446049250313e-16;

std::vector<TimelineChartPoint> count_points(const std::vector<core::EventTrendBucket>& entries) {
    std::vector<TimelineChartPoint> out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
        const double v = e.count < 0 ? 0.0 : static_cast<double>(e.count);
        out.push_back({e.bucket, v, v, false});
    }
    return out;
}

enum class MetricPick : std::uint8_t { Minimum, Maximum, MaximumElseMinimum };

std::vector<TimelineChartPoint> metric_points(const std::vector<core::MetricTrendPoint>& entries, MetricPick pick) {
    std::vector<TimelineChartPoint> out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
        double v = 0;
        switch (pick) {
            case MetricPick::Minimum: v = e.min_value.value_or(0.0); break;
            case MetricPick::Maximum: v = e.max_value.value_or(0.0); break;
            case MetricPick::MaximumElseMinimum: v = e.max_value ? *e.max_value : e.min_value.value_or(0.0); break;
        }
        out.push_back({e.bucket, v, v, false});
    }
    return out;
}

//! The series of one metric's entries: one for the flight time, else Min then Max. `suffix`
//! is "" or " (group)".
void add_metric_series(std::vector<TimelineChartSeries>& out, std::string_view name, std::string_view suffix,
                       const std::vector<core::MetricTrendPoint>& entries) {
    const std::string tail = std::string(name) + std::string(suffix);
    if (is_flight_time_metric(name)) {
        out.push_back({"Metric: " + tail, metric_points(entries, MetricPick::MaximumElseMinimum)});
        return;
    }
    out.push_back({"Metric Min: " + tail, metric_points(entries, MetricPick::Minimum)});
    out.push_back({"Metric Max: " + tail, metric_points(entries, MetricPick::Maximum)});
}

std::vector<TimelineChartSeries> build_raw_series(const TimelineChartInputs& in) {
    std::vector<TimelineChartSeries> out;
    const RefreshChartData& charts = in.charts;
    const DesktopSettings& settings = in.settings;
    if (settings.chart_group_by != ChartGroupBy::None) {
        if (!charts.grouped_metric_series.empty()) {
            for (const auto& [name, entries] : charts.grouped_metric_series) {
                if (name.empty() || name.back() != ')') continue;
                const std::string_view body = std::string_view(name).substr(0, name.size() - 1);
                const std::size_t open = body.rfind(" (");
                if (open == std::string_view::npos) continue;
                const std::string suffix = " (" + std::string(body.substr(open + 2)) + ")";
                add_metric_series(out, body.substr(0, open), suffix, entries);
            }
            return out;
        }
        for (const auto& [name, entries] : charts.grouped_event_series) out.push_back({name, count_points(entries)});
        return out;
    }
    static const std::vector<core::EventTrendBucket> kNoCounts;
    static const std::vector<core::MetricTrendPoint> kNoRanges;
    if (settings.selected_runs) out.push_back({"Runs", count_points(charts.event_trend)});
    for (const std::string& key : settings.selected_event_types) {
        const auto found = charts.event_trend_by_type.find(key);
        out.push_back({"Maneuver: " + collapse_whitespace(key),
                       count_points(found == charts.event_trend_by_type.end() ? kNoCounts : found->second)});
    }
    for (const std::string& name : settings.selected_metric_names) {
        const auto found = charts.metric_trend_by_name.find(name);
        add_metric_series(out, name, "", found == charts.metric_trend_by_name.end() ? kNoRanges : found->second);
    }
    return out;
}

bool buckets_sorted(const std::vector<TimelineChartPoint>& points) {
    return std::is_sorted(points.begin(), points.end(),
                          [](const TimelineChartPoint& a, const TimelineChartPoint& b) { return a.bucket < b.bucket; });
}

//! The sorted union of every series' bucket keys. Series that already hold exactly the union
//! so far (the usual case after the zero fill) cost one comparison each.
std::vector<std::string> common_bucket_keys(const std::vector<TimelineChartSeries>& series) {
    std::vector<std::string_view> keys, own, merged;
    for (const auto& s : series) {
        own.clear();
        own.reserve(s.points.size());
        for (const auto& p : s.points) own.push_back(p.bucket);
        if (!std::is_sorted(own.begin(), own.end())) std::sort(own.begin(), own.end());
        own.erase(std::unique(own.begin(), own.end()), own.end());
        if (own == keys) continue;
        merged.clear();
        merged.reserve(keys.size() + own.size());
        std::set_union(keys.begin(), keys.end(), own.begin(), own.end(), std::back_inserter(merged));
        keys.swap(merged);
    }
    return {keys.begin(), keys.end()};
}

float label_spacing(ChartBucket bucket) {
    switch (bucket) {
        case ChartBucket::Minute:
        case ChartBucket::Hourly: return 132;
        case ChartBucket::Daily:
        case ChartBucket::Weekly: return 96;
        case ChartBucket::Monthly: break;
    }
    return 84;
}

std::vector<std::size_t> label_point_indices(std::size_t n, float width, ChartBucket bucket,
                                             const std::vector<TimelineChartPoint>& points) {
    std::vector<std::size_t> out;
    auto all = [&] {
        for (std::size_t i = 0; i < n; ++i) out.push_back(i);
        return out;
    };
    if (n < 3) return all();
    const auto fit = static_cast<std::size_t>(std::floor(std::max(width, 1.0f) / label_spacing(bucket)));
    const std::size_t max_labels = std::max<std::size_t>(2, fit);
    if (max_labels >= n) return all();
    const std::size_t step = std::max<std::size_t>(1, (n - 1 + (max_labels - 2)) / (max_labels - 1));
    for (std::size_t i = 0; i < n; i += step) out.push_back(i);
    if (points[out.back()].bucket != points[n - 1].bucket) out.push_back(n - 1);
    return out;
}

MetricUnit shared_axis_unit(const std::vector<TimelineChartSeries>& series) {
    std::optional<MetricUnit> unit;
    for (const auto& s : series) {
        const auto name = parse_metric_series_name(s.key);
        if (!name) return MetricUnit::None;
        const MetricUnit own = metric_unit_for_name(*name);
        if (own == MetricUnit::None || (unit && *unit != own)) return MetricUnit::None;
        unit = own;
    }
    return unit.value_or(MetricUnit::None);
}

}  // namespace

std::set<std::string> retain_known_series_keys(const std::set<std::string>& selection,
                                               const std::vector<TimelineChartSeries>& series) {
    std::set<std::string> out;
    if (selection.empty()) return out;
    for (const auto& s : series) {
        if (selection.contains(s.key)) out.insert(s.key);
    }
    return out;
}

float timeline_gutter_width(ChartBucket bucket, float viewport_width) {
    float minimum = 54.2f;
    switch (bucket) {
        case ChartBucket::Minute:
        case ChartBucket::Hourly: minimum = 80.6f; break;
        case ChartBucket::Daily:
        case ChartBucket::Weekly: minimum = 60.8f; break;
        case ChartBucket::Monthly: break;
    }
    return std::max(std::max(0.05f * viewport_width, 0.0f), minimum);
}

TimelineChartModel build_timeline_chart_model(const TimelineChartInputs& in) {
    TimelineChartModel model;
    const ChartBucket bucket = in.settings.bucket;
    model.series = build_raw_series(in);
    for (auto& s : model.series) s.points = zero_fill_series_buckets(std::move(s.points), bucket);

    const std::set<std::string> known = retain_known_series_keys(in.legend_selection, model.series);
    model.bucket_keys = common_bucket_keys(model.series);

    bool any_point = false;
    double lowest = 0, highest = 0;
    for (const auto& s : model.series) {
        for (const auto& p : s.points) {
            if (std::isnan(p.value)) continue;
            if (!any_point) {
                lowest = highest = p.value;
                any_point = true;
            }
            lowest = std::min(lowest, p.value);
            highest = std::max(highest, p.value);
        }
    }
    model.value_lower = any_point ? std::min(lowest, 0.0) : 0.0;
    model.value_upper = any_point ? std::max(std::ceil(highest), 0.0) : 0.0;
    const double span = model.value_upper - model.value_lower;
    const auto normalize = [&](double v) {
        if (span <= kDoubleEpsilon) return v > 0.0 ? 1.0 : 0.0;
        return std::clamp((v - model.value_lower) / span, 0.0, 1.0);
    };

    if (model.bucket_keys.empty()) {
        model.aligned_series = model.series;
    } else {
        const std::size_t n = model.bucket_keys.size();
        const double zero = normalize(0.0);
        model.aligned_series.reserve(model.series.size());
        for (const auto& s : model.series) {
            TimelineChartSeries aligned{s.key, {}};
            aligned.points.reserve(n);
            const auto add = [&](std::size_t key, const TimelineChartPoint* own) {
                if (own != nullptr) {
                    aligned.points.push_back({model.bucket_keys[key], normalize(own->value), own->value, own->zero_filled});
                } else {
                    aligned.points.push_back({model.bucket_keys[key], zero, 0.0, true});
                }
            };
            if (buckets_sorted(s.points)) {
                // A walk along both sorted lists; of equal buckets the later point counts.
                std::size_t i = 0;
                for (std::size_t k = 0; k < n; ++k) {
                    const std::string& key = model.bucket_keys[k];
                    while (i < s.points.size() && s.points[i].bucket < key) ++i;
                    const TimelineChartPoint* own = nullptr;
                    while (i < s.points.size() && s.points[i].bucket == key) own = &s.points[i++];
                    add(k, own);
                }
            } else {
                std::unordered_map<std::string_view, const TimelineChartPoint*> by_bucket;
                by_bucket.reserve(s.points.size());
                for (const auto& p : s.points) by_bucket[p.bucket] = &p;
                for (std::size_t k = 0; k < n; ++k) {
                    const auto found = by_bucket.find(model.bucket_keys[k]);
                    add(k, found == by_bucket.end() ? nullptr : found->second);
                }
            }
            model.aligned_series.push_back(std::move(aligned));
        }
    }

    for (std::size_t i = 0; i < model.aligned_series.size(); ++i) {
        const auto& s = model.aligned_series[i];
        model.series_colors.insert_or_assign(s.key, chart_series_color(i));
        if (known.empty() || known.contains(s.key)) model.visible_series.push_back(s);
        if (!model.has_zero_filled) {
            model.has_zero_filled = std::any_of(s.points.begin(), s.points.end(),
                                                [](const TimelineChartPoint& p) { return p.zero_filled; });
        }
    }

    model.plot_width = in.plot_width ? *in.plot_width : std::max(0.9f * in.viewport_width - 32, 320.0f);
    if (!model.visible_series.empty()) {
        const auto& first = model.visible_series.front().points;
        model.label_indices = label_point_indices(first.size(), model.plot_width, bucket, first);
        for (const std::size_t i : model.label_indices) model.label_points.push_back(first[i]);
    }

    model.axis_unit = shared_axis_unit(model.series);
    const double s = std::max(span, 0.0);
    for (const double tick : {model.value_upper, model.value_lower + 0.75 * s, model.value_lower + 0.5 * s,
                              model.value_lower + 0.25 * s, model.value_lower}) {
        model.y_ticks.push_back(model.axis_unit == MetricUnit::None ? format_axis_value(tick)
                                                                    : format_metric_value(model.axis_unit, tick));
    }
    model.gutter_width = timeline_gutter_width(bucket, in.viewport_width);
    return model;
}

}  // namespace orvane::desktop
