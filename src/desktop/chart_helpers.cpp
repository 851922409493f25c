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
#include <functional>
#include <limits>
#include <ostream>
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
    // Every field has a fixed width, so only one length can match.
    constexpr std::size_t kDateLength = 10;
    const std::size_t length = kDateLength + (fields == TimeFields::HourMinute         ? 6
                                              : fields == TimeFields::HourMinuteSecond ? 9
                                                                                        : 0);
    if (text.size() != length) return std::nullopt;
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

ChartBucketKey::ChartBucketKey(std::string_view text) : text_(std::make_shared<const std::string>(text)) {}

const std::string& ChartBucketKey::str() const {
    static const std::string kEmpty;
    return text_ ? *text_ : kEmpty;
}

std::ostream& operator<<(std::ostream& out, const ChartBucketKey& key) { return out << key.str(); }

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

namespace {

constexpr std::size_t kNoSource = std::numeric_limits<std::size_t>::max();

//! A point of a series while it is filled: its key is a view into text that outlives the fill,
//! `source` the position of the given point it stands for, or `kNoSource` for a gap's point.
struct KeyedPoint {
    std::string_view bucket;
    double value = 0;
    std::size_t source = kNoSource;
};

//! The whole widths of `bucket` from `previous` to `current` (both bucket starts); calendar
//! months for monthly buckets.
std::int64_t bucket_widths_between(std::int64_t previous, std::int64_t current, ChartBucket bucket) {
    if (bucket == ChartBucket::Monthly) {
        const chr::year_month_day a(to_sys_days(floor_div(previous, kSecondsPerDay)));
        const chr::year_month_day b(to_sys_days(floor_div(current, kSecondsPerDay)));
        return std::max<std::int64_t>(0, 12 * (static_cast<int>(b.year()) - static_cast<int>(a.year())) +
                                             (static_cast<int>(static_cast<unsigned>(b.month())) -
                                              static_cast<int>(static_cast<unsigned>(a.month()))));
    }
    const auto difference = checked_add(current, -previous);
    return difference ? *difference / bucket_width_seconds(bucket) : 0;
}

//! The given points filled as `zero_fill_series_buckets` documents. The keys of the points made
//! for gaps are written into `made_keys`, which must stay unchanged while the result is used.
std::vector<KeyedPoint> fill_keyed_points(const std::vector<KeyedPoint>& given, ChartBucket bucket,
                                          std::string& made_keys) {
    if (given.empty()) return {};

    // Keys from the database usually arrive once each in time order: then every key reads and
    // the bucket starts rise strictly, which also proves the keys distinct.
    std::vector<KeyedStart> timed;
    timed.reserve(given.size());
    bool in_order = true;
    for (std::size_t i = 0; i < given.size() && in_order; ++i) {
        const auto start = bucket_start_time(given[i].bucket, bucket);
        in_order = start && (timed.empty() || *start > timed.back().start);
        if (in_order) timed.push_back({*start, i});
    }

    std::vector<std::size_t> unread;
    if (!in_order) {
        // One point per key, the later one winning, in the order the keys first appear.
        std::vector<std::size_t> unique;
        unique.reserve(given.size());
        {
            std::unordered_map<std::string_view, std::size_t> index;
            index.reserve(given.size());
            for (std::size_t i = 0; i < given.size(); ++i) {
                const auto [it, inserted] = index.try_emplace(given[i].bucket, unique.size());
                if (inserted) {
                    unique.push_back(i);
                } else {
                    unique[it->second] = i;
                }
            }
        }
        timed.clear();
        for (const std::size_t i : unique) {
            if (const auto start = bucket_start_time(given[i].bucket, bucket)) {
                timed.push_back({*start, i});
            } else {
                unread.push_back(i);
            }
        }
        std::sort(timed.begin(), timed.end(), [&](const KeyedStart& a, const KeyedStart& b) {
            if (a.start != b.start) return a.start < b.start;
            return given[a.point].bucket < given[b.point].bucket;
        });
    }
    const auto by_key = [](const KeyedPoint& a, const KeyedPoint& b) { return a.bucket < b.bucket; };
    std::vector<KeyedPoint> out;
    if (timed.empty()) {
        out.reserve(unread.size());
        for (const std::size_t i : unread) out.push_back(given[i]);
        std::sort(out.begin(), out.end(), by_key);
        return out;
    }

    const std::string_view pattern = core::chart_bucket_pattern(bucket);
    const auto gap_fills = [&](std::size_t n, std::size_t budget) -> std::size_t {
        const std::int64_t widths = bucket_widths_between(timed[n - 1].start, timed[n].start, bucket);
        return widths >= 2 && static_cast<std::uint64_t>(widths - 1) <= budget ? static_cast<std::size_t>(widths - 1)
                                                                               : 0;
    };
    std::size_t fills = 0;
    for (std::size_t n = 1; n < timed.size(); ++n) fills += gap_fills(n, zero_fill_budget(bucket) - fills);
    // Where each made key starts in `made_keys`, by its point's position in `out`; the views
    // are set once the text stops growing.
    std::vector<std::pair<std::size_t, std::size_t>> made;
    made.reserve(fills);
    made_keys.reserve(made_keys.size() + fills * 2 * pattern.size());
    out.reserve(timed.size() + unread.size() + fills);
    std::size_t budget = zero_fill_budget(bucket);
    out.push_back(given[timed.front().point]);
    std::int64_t previous = timed.front().start;
    for (std::size_t n = 1; n < timed.size(); ++n) {
        const std::int64_t current = timed[n].start;
        if (gap_fills(n, budget) > 0) {
            std::optional<std::int64_t> time = step_time_bucket(previous, bucket);
            while (time && *time < current && budget > 0) {
                const std::size_t offset = made_keys.size();
                if (!core::append_bucket_key(made_keys, pattern, *time)) break;
                made.emplace_back(out.size(), offset);
                out.push_back({});
                --budget;
                const auto next = step_time_bucket(*time, bucket);
                if (!next || *next <= *time) break;
                time = next;
            }
        }
        out.push_back(given[timed[n].point]);
        previous = current;
    }
    for (std::size_t m = 0; m < made.size(); ++m) {
        const std::size_t end = m + 1 < made.size() ? made[m + 1].second : made_keys.size();
        out[made[m].first].bucket = std::string_view(made_keys).substr(made[m].second, end - made[m].second);
    }
    if (!unread.empty()) {
        for (const std::size_t i : unread) out.push_back(given[i]);
        std::sort(out.begin(), out.end(), by_key);
    }
    return out;
}

}  // namespace

std::vector<TimelineChartPoint> zero_fill_series_buckets(std::vector<TimelineChartPoint> points, ChartBucket bucket) {
    std::vector<KeyedPoint> given;
    given.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) given.push_back({points[i].bucket, points[i].value, i});
    std::string made_keys;
    const std::vector<KeyedPoint> filled = fill_keyed_points(given, bucket, made_keys);
    std::vector<TimelineChartPoint> out;
    out.reserve(filled.size());
    // Each given point appears once, so moving it out cannot spoil a view still to be read.
    for (const KeyedPoint& p : filled) {
        if (p.source == kNoSource) {
            out.push_back({ChartBucketKey(p.bucket), 0, 0, true});
        } else {
            out.push_back(std::move(points[p.source]));
        }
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

TimelineChartPoints::TimelineChartPoints(std::initializer_list<TimelineChartPoint> points)
    : TimelineChartPoints(std::vector<TimelineChartPoint>(points)) {}

TimelineChartPoints::TimelineChartPoints(std::vector<TimelineChartPoint> points) {
    if (points.empty()) return;
    const std::size_t count = points.size();
    *this = TimelineChartPoints(std::make_shared<const std::vector<TimelineChartPoint>>(std::move(points)), 0, count);
}

TimelineChartPoints::TimelineChartPoints(std::shared_ptr<const std::vector<TimelineChartPoint>> store, std::size_t first,
                                         std::size_t count)
    : store_(std::move(store)), data_(count == 0 ? nullptr : store_->data() + first), size_(count) {}

namespace {

constexpr double kDoubleEpsilon = 2.220446049250313e-16;

//! A selected series before its gaps are filled; its keys are views into the chart data.
struct GivenSeries {
    std::string key;
    std::vector<KeyedPoint> points;
};

//! A series with its gaps filled; the keys of the points made for the gaps are views into
//! `made_keys`.
struct FilledSeries {
    std::string key;
    std::vector<KeyedPoint> points;
    std::string made_keys;
};

std::vector<KeyedPoint> count_points(const std::vector<core::EventTrendBucket>& entries) {
    std::vector<KeyedPoint> out;
    out.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        out.push_back({e.bucket, e.count < 0 ? 0.0 : static_cast<double>(e.count), i});
    }
    return out;
}

enum class MetricPick : std::uint8_t { Minimum, Maximum, MaximumElseMinimum };

std::vector<KeyedPoint> metric_points(const std::vector<core::MetricTrendPoint>& entries, MetricPick pick) {
    std::vector<KeyedPoint> out;
    out.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        double v = 0;
        switch (pick) {
            case MetricPick::Minimum: v = e.min_value.value_or(0.0); break;
            case MetricPick::Maximum: v = e.max_value.value_or(0.0); break;
            case MetricPick::MaximumElseMinimum: v = e.max_value ? *e.max_value : e.min_value.value_or(0.0); break;
        }
        out.push_back({e.bucket, v, i});
    }
    return out;
}

//! The series of one metric's entries: one for the flight time, else Min then Max. `suffix`
//! is "" or " (group)".
void add_metric_series(std::vector<GivenSeries>& out, std::string_view name, std::string_view suffix,
                       const std::vector<core::MetricTrendPoint>& entries) {
    const std::string tail = std::string(name) + std::string(suffix);
    if (is_flight_time_metric(name)) {
        out.push_back({"Metric: " + tail, metric_points(entries, MetricPick::MaximumElseMinimum)});
        return;
    }
    out.push_back({"Metric Min: " + tail, metric_points(entries, MetricPick::Minimum)});
    out.push_back({"Metric Max: " + tail, metric_points(entries, MetricPick::Maximum)});
}

std::vector<GivenSeries> build_given_series(const RefreshChartData& charts, const DesktopSettings& settings) {
    std::vector<GivenSeries> out;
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

bool buckets_sorted(const std::vector<KeyedPoint>& points) {
    return std::is_sorted(points.begin(), points.end(),
                          [](const KeyedPoint& a, const KeyedPoint& b) { return a.bucket < b.bucket; });
}

//! The sorted union of every series' bucket keys. A series whose keys are a run of the union
//! so far (the usual case after the zero fill) costs one comparison per key.
std::vector<std::string_view> common_bucket_keys(const std::vector<FilledSeries>& series) {
    std::vector<std::string_view> keys, own, merged;
    for (const auto& s : series) {
        if (s.points.empty()) continue;
        const auto run = std::lower_bound(keys.begin(), keys.end(), s.points.front().bucket);
        if (static_cast<std::size_t>(keys.end() - run) >= s.points.size() &&
            std::equal(s.points.begin(), s.points.end(), run,
                       [](const KeyedPoint& p, std::string_view key) { return p.bucket == key; })) {
            continue;
        }
        own.clear();
        own.reserve(s.points.size());
        for (const auto& p : s.points) own.push_back(p.bucket);
        // Strictly rising keys, the usual case, are already sorted and distinct.
        if (std::adjacent_find(own.begin(), own.end(), std::greater_equal<>()) != own.end()) {
            std::sort(own.begin(), own.end());
            own.erase(std::unique(own.begin(), own.end()), own.end());
        }
        merged.clear();
        merged.reserve(keys.size() + own.size());
        std::set_union(keys.begin(), keys.end(), own.begin(), own.end(), std::back_inserter(merged));
        keys.swap(merged);
    }
    return keys;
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

std::vector<std::size_t> label_point_indices(const TimelineChartPoints& points, float width, ChartBucket bucket) {
    const std::size_t n = points.size();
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

//! Scales values onto the chart's common range.
struct ValueScale {
    double lower = 0;
    double span = 0;
    [[nodiscard]] double operator()(double v) const {
        if (span <= kDoubleEpsilon) return v > 0.0 ? 1.0 : 0.0;
        return std::clamp((v - lower) / span, 0.0, 1.0);
    }
};

TimelineChartPoint chart_point(const ChartBucketKey& bucket, const KeyedPoint& p, const ValueScale& scale) {
    return {bucket, scale(p.value), p.value, p.source == kNoSource};
}

//! One series on the common buckets, and the same series on its own buckets. When its own
//! points are a run of consecutive common buckets, as they are after the zero fill unless keys
//! of other forms are mixed in, both share one store.
struct AlignedSeries {
    TimelineChartPoints aligned;
    TimelineChartPoints own;
    bool any_zero_filled = false;
};

//! `keys` are the sorted common keys, `shared_keys` the same as keys of points.
AlignedSeries align_series(const FilledSeries& s, const std::vector<std::string_view>& keys,
                           const std::vector<ChartBucketKey>& shared_keys, const ValueScale& scale) {
    const std::size_t n = keys.size();
    const double zero = scale(0.0);
    std::vector<TimelineChartPoint> points;
    points.reserve(n);
    AlignedSeries out;
    const auto add = [&](std::size_t k, const KeyedPoint* own) {
        if (own != nullptr) {
            points.push_back(chart_point(shared_keys[k], *own, scale));
        } else {
            points.push_back({shared_keys[k], zero, 0.0, true});
        }
        out.any_zero_filled = out.any_zero_filled || points.back().zero_filled;
    };

    std::size_t first = 0, matched = 0;
    bool run = false;
    if (buckets_sorted(s.points)) {
        // A walk along both sorted lists. The filled keys are distinct and all among the common
        // ones, so each key meets at most one point.
        std::size_t i = 0;
        std::size_t last = 0;
        bool consecutive = true;
        for (std::size_t k = 0; k < n; ++k) {
            const std::string_view key = keys[k];
            const KeyedPoint* own = nullptr;
            while (i < s.points.size()) {
                const int order = s.points[i].bucket.compare(key);
                if (order > 0) break;
                if (order == 0) own = &s.points[i];
                ++i;
                if (own != nullptr) break;
            }
            add(k, own);
            if (own == nullptr) continue;
            if (matched == 0) first = k;
            consecutive = consecutive && (matched == 0 || k == last + 1);
            last = k;
            ++matched;
        }
        run = consecutive && matched == s.points.size();
    } else {
        std::unordered_map<std::string_view, const KeyedPoint*> by_bucket;
        by_bucket.reserve(s.points.size());
        for (const auto& p : s.points) by_bucket[p.bucket] = &p;
        for (std::size_t k = 0; k < n; ++k) {
            const auto found = by_bucket.find(keys[k]);
            add(k, found == by_bucket.end() ? nullptr : found->second);
        }
    }

    auto store = std::make_shared<const std::vector<TimelineChartPoint>>(std::move(points));
    out.aligned = TimelineChartPoints(store, 0, n);
    if (run && matched > 0) {
        out.own = TimelineChartPoints(std::move(store), first, matched);
    } else {
        std::vector<TimelineChartPoint> own;
        own.reserve(s.points.size());
        for (const auto& p : s.points) {
            // Every filled key is among the common ones.
            const auto at = std::lower_bound(keys.begin(), keys.end(), p.bucket);
            own.push_back(chart_point(shared_keys[static_cast<std::size_t>(at - keys.begin())], p, scale));
        }
        out.own = TimelineChartPoints(std::move(own));
    }
    return out;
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

TimelineChartPlot build_timeline_chart_plot(const RefreshChartData& charts, const DesktopSettings& settings,
                                            const std::set<std::string>& legend_selection) {
    TimelineChartPlot plot;
    const ChartBucket bucket = settings.bucket;
    plot.bucket = bucket;
    std::vector<GivenSeries> given = build_given_series(charts, settings);
    // Sized once: the filled points hold views into each element's made keys.
    std::vector<FilledSeries> filled(given.size());
    for (std::size_t i = 0; i < given.size(); ++i) {
        filled[i].key = std::move(given[i].key);
        filled[i].points = fill_keyed_points(given[i].points, bucket, filled[i].made_keys);
    }

    const std::vector<std::string_view> keys = common_bucket_keys(filled);
    plot.bucket_keys.assign(keys.begin(), keys.end());
    const std::vector<ChartBucketKey> shared_keys(keys.begin(), keys.end());

    bool any_point = false;
    double lowest = 0, highest = 0;
    for (const auto& s : filled) {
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
    plot.value_lower = any_point ? std::min(lowest, 0.0) : 0.0;
    plot.value_upper = any_point ? std::max(std::ceil(highest), 0.0) : 0.0;
    // A chart of counts only (runs and maneuvers, no metric) ticks whole numbers: its top is
    // raised to the next multiple of four, so that the quarter ticks fall on whole counts.
    if (settings.selected_metric_names.empty() && plot.value_lower == 0 && plot.value_upper > 0) {
        plot.value_upper = std::ceil(plot.value_upper / 4) * 4;
    }
    const double span = plot.value_upper - plot.value_lower;
    const ValueScale scale{plot.value_lower, span};

    plot.series.reserve(filled.size());
    plot.aligned_series.reserve(filled.size());
    for (const auto& s : filled) {
        if (plot.bucket_keys.empty()) {
            // No series has a point.
            plot.series.push_back({s.key, {}});
            plot.aligned_series.push_back({s.key, {}});
            continue;
        }
        AlignedSeries aligned = align_series(s, keys, shared_keys, scale);
        plot.has_zero_filled = plot.has_zero_filled || aligned.any_zero_filled;
        plot.series.push_back({s.key, std::move(aligned.own)});
        plot.aligned_series.push_back({s.key, std::move(aligned.aligned)});
    }

    const std::set<std::string> known = retain_known_series_keys(legend_selection, plot.series);
    for (std::size_t i = 0; i < plot.aligned_series.size(); ++i) {
        const auto& s = plot.aligned_series[i];
        plot.series_colors.insert_or_assign(s.key, chart_series_color(i));
        if (known.empty() || known.contains(s.key)) plot.visible_series.push_back(s);
    }

    plot.axis_unit = shared_axis_unit(plot.series);
    const double s = std::max(span, 0.0);
    for (const double tick : {plot.value_upper, plot.value_lower + 0.75 * s, plot.value_lower + 0.5 * s,
                              plot.value_lower + 0.25 * s, plot.value_lower}) {
        plot.y_ticks.push_back(plot.axis_unit == MetricUnit::None ? format_axis_value(tick)
                                                                  : format_metric_value(plot.axis_unit, tick));
    }
    return plot;
}

TimelineChartLabels place_timeline_chart_labels(const TimelineChartPlot& plot, std::optional<float> plot_width,
                                                float viewport_width) {
    TimelineChartLabels labels;
    labels.plot_width = plot_width ? *plot_width : std::max(0.9f * viewport_width - 32, 320.0f);
    if (!plot.visible_series.empty()) {
        const TimelineChartPoints& first = plot.visible_series.front().points;
        labels.label_indices = label_point_indices(first, labels.plot_width, plot.bucket);
        labels.label_points.reserve(labels.label_indices.size());
        for (const std::size_t i : labels.label_indices) labels.label_points.push_back(first[i]);
    }
    labels.gutter_width = timeline_gutter_width(plot.bucket, viewport_width);
    return labels;
}

TimelineChartModel build_timeline_chart_model(const TimelineChartInputs& in) {
    TimelineChartModel model;
    static_cast<TimelineChartPlot&>(model) = build_timeline_chart_plot(in.charts, in.settings, in.legend_selection);
    static_cast<TimelineChartLabels&>(model) = place_timeline_chart_labels(model, in.plot_width, in.viewport_width);
    return model;
}

}  // namespace orvane::desktop
