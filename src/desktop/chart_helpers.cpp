#include "desktop/chart_helpers.hpp"

#include "desktop/helpers.hpp"
#include "desktop/home/refresh.hpp"
#include "desktop/home/text_keys.hpp"
#include "desktop/settings.hpp"
#include "util/allocator.hpp"
#include "util/text.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <memory_resource>
#include <ostream>
#include <span>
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

//! The value of the `width` ASCII digits of `text` from `at` on, or -1 when one is no digit.
int digits_at(std::string_view text, std::size_t at, std::size_t width) {
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        const unsigned digit = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
        if (digit > 9) return -1;
        value = value * 10 + static_cast<int>(digit);
    }
    return value;
}

enum class TimeFields : std::uint8_t { None, HourMinute, HourMinuteSecond };

//! "%Y-%m-%d", followed by `separator` and "%H:%M" or "%H:%M:%S" when asked, as the whole text.
std::optional<std::int64_t> read_date_time(std::string_view text, char separator, TimeFields fields) {
    // Every field has a fixed width, so only one length can match and every field has its place.
    constexpr std::size_t kDateLength = 10;
    const std::size_t length = kDateLength + (fields == TimeFields::HourMinute         ? 6
                                              : fields == TimeFields::HourMinuteSecond ? 9
                                                                                        : 0);
    if (text.size() != length || text[4] != '-' || text[7] != '-') return std::nullopt;
    const int year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
    if (year < 0 || month < 0 || day < 0) return std::nullopt;
    int hour = 0, minute = 0, second = 0;
    if (fields != TimeFields::None) {
        if (text[10] != separator || text[13] != ':') return std::nullopt;
        hour = digits_at(text, 11, 2);
        minute = digits_at(text, 14, 2);
        if (fields == TimeFields::HourMinuteSecond) {
            if (text[16] != ':') return std::nullopt;
            second = digits_at(text, 17, 2);
        }
    }
    if (hour < 0 || minute < 0 || second < 0 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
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

ChartBucketKey ChartBucketKey::of(std::shared_ptr<const std::vector<std::string>> texts, std::size_t index) {
    ChartBucketKey key;
    const std::string* text = &(*texts)[index];
    key.text_ = std::shared_ptr<const std::string>(std::move(texts), text);
    return key;
}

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

//! The calendar months from `previous` to `current`, at least 0.
std::int64_t months_between(std::int64_t previous, std::int64_t current) {
    const chr::year_month_day a(to_sys_days(floor_div(previous, kSecondsPerDay)));
    const chr::year_month_day b(to_sys_days(floor_div(current, kSecondsPerDay)));
    return std::max<std::int64_t>(0, 12 * (static_cast<int>(b.year()) - static_cast<int>(a.year())) +
                                         (static_cast<int>(static_cast<unsigned>(b.month())) -
                                          static_cast<int>(static_cast<unsigned>(a.month()))));
}

//! The whole widths of `bucket` from `previous` to `current` (both bucket starts); calendar
//! months for monthly buckets.
inline std::int64_t bucket_widths_between(std::int64_t previous, std::int64_t current, ChartBucket bucket) {
    if (bucket == ChartBucket::Monthly) return months_between(previous, current);
    const auto difference = checked_add(current, -previous);
    if (!difference) return 0;
    // Neighbouring buckets, the usual case, need no division.
    const std::int64_t width = bucket_width_seconds(bucket);
    if (*difference >= 0 && *difference < 2 * width) return *difference < width ? 0 : 1;
    return *difference / width;
}

//! The points the gap between the bucket starts `previous` and `current` gains with `budget`
//! points left: every missing bucket when there is one and all of them fit, else none.
std::size_t gap_fill_count(std::int64_t previous, std::int64_t current, ChartBucket bucket, std::size_t budget) {
    const std::int64_t widths = bucket_widths_between(previous, current, bucket);
    return widths >= 2 && static_cast<std::uint64_t>(widths - 1) <= budget ? static_cast<std::size_t>(widths - 1) : 0;
}

//! Calls `made(start)` for the start of each bucket after `previous` and before `current`,
//! taking one from `budget` for each, while budget is left and `made` returns true.
template <class Made>
void fill_gap(std::int64_t previous, std::int64_t current, ChartBucket bucket, std::size_t& budget, Made&& made) {
    if (bucket != ChartBucket::Monthly) {
        // A step of a fixed width between two starts in the calendar cannot overflow.
        const std::int64_t width = bucket_width_seconds(bucket);
        for (std::int64_t time = previous + width; time < current && budget > 0; time += width) {
            if (!made(time)) return;
            --budget;
        }
        return;
    }
    std::optional<std::int64_t> time = step_time_bucket(previous, bucket);
    while (time && *time < current && budget > 0) {
        if (!made(*time)) return;
        --budget;
        const auto next = step_time_bucket(*time, bucket);
        if (!next || *next <= *time) break;
        time = next;
    }
}

//! Bucket keys written one after another into one text, whose views are taken once it stops
//! growing.
class KeyWriter {
public:
    KeyWriter(std::string& text, ChartBucket bucket) : text_(text), pattern_(core::chart_bucket_pattern(bucket)) {}
    bool write(std::int64_t time) {
        const std::size_t offset = text_.size();
        if (!core::append_bucket_key(text_, pattern_, time)) return false;
        offsets_.push_back(offset);
        return true;
    }
    void reserve(std::size_t keys) {
        offsets_.reserve(keys);
        text_.reserve(text_.size() + keys * 2 * pattern_.size());
    }
    [[nodiscard]] std::size_t size() const { return offsets_.size(); }
    //! The `m`-th key written; valid while the text does not change.
    [[nodiscard]] std::string_view key(std::size_t m) const {
        const std::size_t end = m + 1 < offsets_.size() ? offsets_[m + 1] : text_.size();
        return std::string_view(text_).substr(offsets_[m], end - offsets_[m]);
    }

private:
    std::string& text_;
    std::string_view pattern_;
    std::vector<std::size_t> offsets_;
};

//! The given points filled as `zero_fill_series_buckets` documents. The keys of the points made
//! for gaps are written into `made_keys`, which must stay unchanged while the result is used.
std::vector<KeyedPoint> fill_keyed_points(std::span<const KeyedPoint> given, ChartBucket bucket,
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

    std::size_t fills = 0;
    for (std::size_t n = 1; n < timed.size(); ++n) {
        fills += gap_fill_count(timed[n - 1].start, timed[n].start, bucket, zero_fill_budget(bucket) - fills);
    }
    // The position in `out` of each made key's point.
    std::vector<std::size_t> made;
    made.reserve(fills);
    KeyWriter keys(made_keys, bucket);
    keys.reserve(fills);
    out.reserve(timed.size() + unread.size() + fills);
    std::size_t budget = zero_fill_budget(bucket);
    out.push_back(given[timed.front().point]);
    for (std::size_t n = 1; n < timed.size(); ++n) {
        const std::int64_t previous = timed[n - 1].start, current = timed[n].start;
        if (gap_fill_count(previous, current, bucket, budget) > 0) {
            fill_gap(previous, current, bucket, budget, [&](std::int64_t time) {
                if (!keys.write(time)) return false;
                made.push_back(out.size());
                out.push_back({});
                return true;
            });
        }
        out.push_back(given[timed[n].point]);
    }
    for (std::size_t m = 0; m < made.size(); ++m) out[made[m]].bucket = keys.key(m);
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
    : TimelineChartPoints(store, count == 0 ? nullptr : store->data() + first, count) {}

TimelineChartPoints::TimelineChartPoints(std::shared_ptr<const void> owner, const TimelineChartPoint* first,
                                         std::size_t count)
    : store_(std::move(owner)), data_(count == 0 ? nullptr : first), size_(count) {}

namespace {

constexpr double kDoubleEpsilon = 2.220446049250313e-16;

//! A selected series before its gaps are filled; its keys are views into the chart data.
struct GivenSeries {
    std::string key;
    std::pmr::vector<KeyedPoint> points;
};

//! A series with its gaps filled; the keys of the points made for the gaps are views into
//! `made_keys`.
struct FilledSeries {
    std::string key;
    std::vector<KeyedPoint> points;
    std::string made_keys;
};

//! A point of a filled series at its place among the chart's common buckets.
struct PlacedPoint {
    std::uint32_t at = 0;
    bool made = false;  // a display-only point in a gap
    double value = 0;
};

struct PlacedSeries {
    std::string key;
    std::pmr::vector<PlacedPoint> points;
};

std::pmr::vector<KeyedPoint> count_points(const std::vector<core::EventTrendBucket>& entries,
                                          std::pmr::memory_resource* memory) {
    std::pmr::vector<KeyedPoint> out(memory);
    out.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        out.push_back({e.bucket, e.count < 0 ? 0.0 : static_cast<double>(e.count), i});
    }
    return out;
}

enum class MetricPick : std::uint8_t { Minimum, Maximum, MaximumElseMinimum };

std::pmr::vector<KeyedPoint> metric_points(const std::vector<core::MetricTrendPoint>& entries, MetricPick pick,
                                           std::pmr::memory_resource* memory) {
    std::pmr::vector<KeyedPoint> out(memory);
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
                       const std::vector<core::MetricTrendPoint>& entries, std::pmr::memory_resource* memory) {
    const std::string tail = std::string(name) + std::string(suffix);
    if (is_flight_time_metric(name)) {
        out.push_back({"Metric: " + tail, metric_points(entries, MetricPick::MaximumElseMinimum, memory)});
        return;
    }
    out.push_back({"Metric Min: " + tail, metric_points(entries, MetricPick::Minimum, memory)});
    out.push_back({"Metric Max: " + tail, metric_points(entries, MetricPick::Maximum, memory)});
}

std::vector<GivenSeries> build_given_series(const RefreshChartData& charts, const DesktopSettings& settings,
                                            std::pmr::memory_resource* memory) {
    std::vector<GivenSeries> out;
    if (settings.chart_group_by != ChartGroupBy::None) {
        if (!charts.grouped_metric_series.empty()) {
            for (const auto& [name, entries] : charts.grouped_metric_series) {
                if (name.empty() || name.back() != ')') continue;
                const std::string_view body = std::string_view(name).substr(0, name.size() - 1);
                const std::size_t open = body.rfind(" (");
                if (open == std::string_view::npos) continue;
                const std::string suffix = " (" + std::string(body.substr(open + 2)) + ")";
                add_metric_series(out, body.substr(0, open), suffix, entries, memory);
            }
            return out;
        }
        for (const auto& [name, entries] : charts.grouped_event_series) {
            out.push_back({name, count_points(entries, memory)});
        }
        return out;
    }
    static const std::vector<core::EventTrendBucket> kNoCounts;
    static const std::vector<core::MetricTrendPoint> kNoRanges;
    if (settings.selected_runs) out.push_back({"Runs", count_points(charts.event_trend, memory)});
    for (const std::string& key : settings.selected_event_types) {
        const auto found = charts.event_trend_by_type.find(key);
        out.push_back({"Maneuver: " + collapse_whitespace(key),
                       count_points(found == charts.event_trend_by_type.end() ? kNoCounts : found->second, memory)});
    }
    for (const std::string& name : settings.selected_metric_names) {
        const auto found = charts.metric_trend_by_name.find(name);
        add_metric_series(out, name, "", found == charts.metric_trend_by_name.end() ? kNoRanges : found->second,
                          memory);
    }
    return out;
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

TimelineChartPoint chart_point(const ChartBucketKey& bucket, const PlacedPoint& p, const ValueScale& scale) {
    return {bucket, scale(p.value), p.value, p.made};
}

//! One series on the common buckets, and the same series on its own buckets. When its own
//! points are a run of consecutive common buckets, as they are after the zero fill unless keys
//! of other forms are mixed in, both share one store.
struct AlignedSeries {
    TimelineChartPoints aligned;
    TimelineChartPoints own;
    bool any_zero_filled = false;
};

//! The aligned points of every series of one chart in one piece of memory, which takes huge
//! pages once it is large: a first build then faults in a few pages instead of thousands.
class PointBlock {
public:
    explicit PointBlock(std::size_t capacity) : capacity_(capacity) {
        const std::size_t bytes = capacity * sizeof(TimelineChartPoint);
        if (bytes >= kHugeBytes) {
            mapping_ = std::make_unique<HugePageMapping>(bytes);
            points_ = static_cast<TimelineChartPoint*>(mapping_->data());
        } else if (capacity > 0) {
            points_ = std::allocator<TimelineChartPoint>().allocate(capacity);
        }
    }
    ~PointBlock() {
        std::destroy_n(points_, size_);
        if (!mapping_ && points_ != nullptr) std::allocator<TimelineChartPoint>().deallocate(points_, capacity_);
    }
    PointBlock(const PointBlock&) = delete;
    PointBlock& operator=(const PointBlock&) = delete;

    //! Adds a point; never more than the capacity.
    void add(TimelineChartPoint&& point) {
        std::construct_at(points_ + size_, std::move(point));
        ++size_;
    }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] const TimelineChartPoint* at(std::size_t index) const { return points_ + index; }

private:
    static constexpr std::size_t kHugeBytes = std::size_t{4} << 20;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    TimelineChartPoint* points_ = nullptr;
    std::unique_ptr<HugePageMapping> mapping_;
};

//! `shared_keys` are the common keys, among which the points of `s` stand; the aligned points
//! are added to `block`, which `owner` keeps alive.
AlignedSeries align_series(const PlacedSeries& s, const std::vector<ChartBucketKey>& shared_keys,
                           const ValueScale& scale, PointBlock& block, const std::shared_ptr<const void>& owner) {
    const std::size_t n = shared_keys.size();
    const double zero = scale(0.0);
    const std::size_t first = block.size();
    AlignedSeries out;
    const auto add = [&](std::size_t k, std::size_t own) {
        if (own != kNoSource) {
            TimelineChartPoint point = chart_point(shared_keys[k], s.points[own], scale);
            out.any_zero_filled = out.any_zero_filled || point.zero_filled;
            block.add(std::move(point));
        } else {
            block.add({shared_keys[k], zero, 0.0, true});
            out.any_zero_filled = true;
        }
    };
    // The filled keys are distinct, so each common bucket meets at most one point.
    const auto& own = s.points;
    const bool rising = std::adjacent_find(own.begin(), own.end(), [](const PlacedPoint& a, const PlacedPoint& b) {
                            return a.at >= b.at;
                        }) == own.end();
    if (rising) {
        std::size_t i = 0;
        for (std::size_t k = 0; k < n; ++k) add(k, i < own.size() && own[i].at == k ? i++ : kNoSource);
    } else {
        std::vector<std::size_t> point_at(n, kNoSource);
        for (std::size_t i = 0; i < own.size(); ++i) point_at[own[i].at] = i;
        for (std::size_t k = 0; k < n; ++k) add(k, point_at[k]);
    }

    out.aligned = TimelineChartPoints(owner, block.at(first), n);
    if (rising && !own.empty() && own.back().at - own.front().at + 1 == own.size()) {
        out.own = TimelineChartPoints(owner, block.at(first + own.front().at), own.size());
    } else {
        std::vector<TimelineChartPoint> points_of_own;
        points_of_own.reserve(own.size());
        for (const PlacedPoint& p : own) points_of_own.push_back(chart_point(shared_keys[p.at], p, scale));
        out.own = TimelineChartPoints(std::move(points_of_own));
    }
    return out;
}

//! `s` placed among the sorted common `keys`, which hold every key of `s`.
PlacedSeries place_among(FilledSeries& s, const std::vector<std::string_view>& keys) {
    PlacedSeries out{std::move(s.key), {}};
    out.points.reserve(s.points.size());
    std::size_t k = 0;
    for (const auto& p : s.points) {
        // Sorted points mostly stand at the key after the last one's; others are looked up.
        if (!out.points.empty() && k + 1 < keys.size() && keys[k + 1] == p.bucket) {
            ++k;
        } else {
            k = static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), p.bucket) - keys.begin());
        }
        out.points.push_back({static_cast<std::uint32_t>(k), p.source == kNoSource, p.value});
    }
    return out;
}

//! Reads a key as the start of its bucket when it is exactly the key that the bucket's pattern
//! gives that start (minutes, hours, days and months; never a weekly key). The date of a key is
//! read only when it differs from the last key's: the keys of a series mostly share their day.
class CanonicalKeyReader {
public:
    explicit CanonicalKeyReader(ChartBucket bucket) : bucket_(bucket) {}

    //! False when `key` is not such a key.
    bool read(std::string_view key, std::int64_t& start) {
        constexpr std::size_t kDateLength = 10;
        switch (bucket_) {
            case ChartBucket::Weekly: return false;
            case ChartBucket::Monthly: {
                const auto time = key.size() == 7 ? parse_flexible_datetime(key, bucket_) : std::nullopt;
                if (time) start = *time;
                return time.has_value();
            }
            case ChartBucket::Daily:
            case ChartBucket::Hourly:
            case ChartBucket::Minute: break;
        }
        const bool timed = bucket_ != ChartBucket::Daily;
        if (key.size() != (timed ? kDateLength + 6 : kDateLength)) return false;
        const std::string_view date = key.substr(0, kDateLength);
        if (!known_ || std::memcmp(date.data(), date_, kDateLength) != 0) {
            const auto day = read_date_time(date, ' ', TimeFields::None);
            if (!day) return false;
            std::copy_n(date.data(), kDateLength, date_);
            day_ = *day;
            known_ = true;
        }
        if (!timed) {
            start = day_;
            return true;
        }
        // " %H:%M", on the hour for hourly keys.
        if (key[10] != ' ' || key[13] != ':') return false;
        const int hour = digits_at(key, 11, 2), minute = digits_at(key, 14, 2);
        if (hour < 0 || minute < 0 || hour > 23 || minute > 59) return false;
        if (bucket_ == ChartBucket::Hourly && minute != 0) return false;
        start = day_ + hour * 3600 + minute * 60;
        return true;
    }

private:
    ChartBucket bucket_;
    char date_[10] = {};
    std::int64_t day_ = 0;
    bool known_ = false;
};

//! Fills the given series and places them among their common buckets as `fill_keyed_points`,
//! `common_bucket_keys` and `place_among` do, working on bucket starts: when every key is the
//! one its bucket's pattern gives its start, a start stands for its key, and starts sort as
//! keys do. False, with nothing placed, when some key is not such a key. The keys of buckets
//! that no given point names are written into `made_keys`.
bool fill_on_bucket_starts(const std::vector<GivenSeries>& given, ChartBucket bucket,
                           std::vector<PlacedSeries>& placed, std::vector<std::string_view>& keys,
                           std::string& made_keys, std::pmr::memory_resource* memory) {
    constexpr std::uint32_t kMade = std::numeric_limits<std::uint32_t>::max();
    struct Timed {
        std::int64_t start = 0;
        std::uint32_t given = kMade;  // the given point it stands for
    };
    std::vector<std::pmr::vector<Timed>> series;
    series.reserve(given.size());
    for (std::size_t s = 0; s < given.size(); ++s) series.emplace_back(memory);
    std::vector<Timed> read;
    const std::size_t budget_of_series = zero_fill_budget(bucket);
    CanonicalKeyReader reader(bucket);
    for (std::size_t s = 0; s < given.size(); ++s) {
        const auto& points = given[s].points;
        read.clear();
        read.reserve(points.size());
        bool rising = true;
        for (std::size_t i = 0; i < points.size(); ++i) {
            std::int64_t start = 0;
            if (!reader.read(points[i].bucket, start)) return false;
            rising = rising && (read.empty() || start > read.back().start);
            read.push_back({start, static_cast<std::uint32_t>(i)});
        }
        if (!rising) {
            // One point per bucket, the later one of a key given twice, in time order.
            std::stable_sort(read.begin(), read.end(), [](const Timed& a, const Timed& b) { return a.start < b.start; });
            std::size_t kept = 0;
            for (std::size_t i = 0; i < read.size(); ++i) {
                if (kept > 0 && read[kept - 1].start == read[i].start) {
                    read[kept - 1] = read[i];
                } else {
                    read[kept++] = read[i];
                }
            }
            read.resize(kept);
        }
        // The gaps, within the series' budget: counted first, then made.
        std::size_t fills = 0;
        for (std::size_t n = 1; n < read.size(); ++n) {
            fills += gap_fill_count(read[n - 1].start, read[n].start, bucket, budget_of_series - fills);
        }
        std::pmr::vector<Timed>& filled = series[s];
        filled.reserve(read.size() + fills);
        std::size_t budget = budget_of_series;
        for (std::size_t n = 0; n < read.size(); ++n) {
            if (n > 0 && gap_fill_count(read[n - 1].start, read[n].start, bucket, budget) > 0) {
                fill_gap(read[n - 1].start, read[n].start, bucket, budget, [&](std::int64_t time) {
                    filled.push_back({time, kMade});
                    return true;
                });
            }
            filled.push_back(read[n]);
        }
    }

    // The sorted union of the starts; a series that is a run of the union so far adds nothing.
    std::vector<std::int64_t> common, merged, starts;
    for (const auto& filled : series) {
        if (filled.empty()) continue;
        const auto run = std::lower_bound(common.begin(), common.end(), filled.front().start);
        if (static_cast<std::size_t>(common.end() - run) >= filled.size() &&
            std::equal(filled.begin(), filled.end(), run,
                       [](const Timed& p, std::int64_t start) { return p.start == start; })) {
            continue;
        }
        starts.clear();
        for (const Timed& p : filled) starts.push_back(p.start);
        merged.clear();
        merged.reserve(common.size() + starts.size());
        std::set_union(common.begin(), common.end(), starts.begin(), starts.end(), std::back_inserter(merged));
        common.swap(merged);
    }

    // Each point's place among them, and each bucket's key: a given point's, else one written.
    keys.assign(common.size(), std::string_view());
    placed.clear();
    placed.reserve(given.size());
    for (std::size_t s = 0; s < series.size(); ++s) {
        PlacedSeries& out = placed.emplace_back(PlacedSeries{given[s].key, std::pmr::vector<PlacedPoint>(memory)});
        out.points.reserve(series[s].size());
        // Every start of the series is among the common ones, in the same order.
        std::size_t k = 0;
        for (const Timed& p : series[s]) {
            while (common[k] < p.start) ++k;
            if (p.given == kMade) {
                out.points.push_back({static_cast<std::uint32_t>(k), true, 0.0});
                continue;
            }
            const KeyedPoint& point = given[s].points[p.given];
            if (keys[k].empty()) keys[k] = point.bucket;
            out.points.push_back({static_cast<std::uint32_t>(k), false, point.value});
        }
    }
    std::vector<std::size_t> made;  // the buckets of the keys written
    KeyWriter writer(made_keys, bucket);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (!keys[k].empty()) continue;
        if (!writer.write(common[k])) return false;
        made.push_back(k);
    }
    for (std::size_t m = 0; m < made.size(); ++m) keys[made[m]] = writer.key(m);
    return true;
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
    // The working lists of a large chart run to tens of megabytes, touched once.
    HugePageArena arena;
    std::vector<GivenSeries> given = build_given_series(charts, settings, &arena);
    std::vector<PlacedSeries> placed;
    std::vector<std::string_view> keys;
    std::string made_keys;
    // Sized once: the filled points hold views into each element's made keys.
    std::vector<FilledSeries> filled;
    if (!fill_on_bucket_starts(given, bucket, placed, keys, made_keys, &arena)) {
        filled.resize(given.size());
        for (std::size_t i = 0; i < given.size(); ++i) {
            filled[i].key = std::move(given[i].key);
            filled[i].points = fill_keyed_points(given[i].points, bucket, filled[i].made_keys);
        }
        keys = common_bucket_keys(filled);
        placed.clear();
        for (auto& s : filled) placed.push_back(place_among(s, keys));
    }
    const auto texts = std::make_shared<const std::vector<std::string>>(keys.begin(), keys.end());
    plot.bucket_keys = *texts;
    std::vector<ChartBucketKey> shared_keys;
    shared_keys.reserve(texts->size());
    for (std::size_t k = 0; k < texts->size(); ++k) shared_keys.push_back(ChartBucketKey::of(texts, k));

    bool any_point = false;
    double lowest = 0, highest = 0;
    for (const auto& s : placed) {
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

    plot.series.reserve(placed.size());
    plot.aligned_series.reserve(placed.size());
    auto block = std::make_shared<PointBlock>(plot.bucket_keys.empty() ? 0 : placed.size() * shared_keys.size());
    const std::shared_ptr<const void> owner = block;
    for (const auto& s : placed) {
        if (plot.bucket_keys.empty()) {
            // No series has a point.
            plot.series.push_back({s.key, {}});
            plot.aligned_series.push_back({s.key, {}});
            continue;
        }
        AlignedSeries aligned = align_series(s, shared_keys, scale, *block, owner);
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
