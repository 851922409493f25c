#include "desktop/chart_helpers.hpp"

#include <algorithm>
#include <chrono>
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

}  // namespace orvane::desktop
