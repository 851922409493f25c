/*
 * Reads a recording's capture time from the text of its path alone, without touching the disk.
 * derive_capture_datetime cuts the last path component into digit runs and tries rules from the
 * most to the least exact: a full date and time, a date with a serial, a date alone, then the
 * enclosing folders. The rules only choose which digits go into which field.
 * format_capture_datetime checks the ranges for all of them, so a rule can match a shape and still
 * give nothing. The functions share no mutable state, and each result names the rule behind it.
 */
#include "processor/analytics/datetime.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>

namespace orvane::processor::analytics {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSourcePattern = "filename_pattern";
constexpr const char* kSourceSerial = "filename_serial_5min";
constexpr const char* kSourceDateOnly = "filename_date_only";
constexpr const char* kSourceYearMonth = "path_year_month";
constexpr const char* kSourceUnavailable = "unavailable";

// Digits only, with overflow checked; nothing for empty text.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The limit is tested before the multiplication, since unsigned arithmetic would wrap
        // silently. At value 1844674407370955161 a next digit of 5 still gives the largest 64-bit
        // number, while 6 lowers the limit to 1844674407370955160 and the text is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// `to` is exclusive. The view points into `run` and must not outlive it, and callers check the
// run's length before cutting it.
std::string_view slice(const std::string& run, size_t from, size_t to) {
    return std::string_view(run).substr(from, to - from);
}

// The name without its last extension; a leading "." does not start one.
std::string_view file_stem(std::string_view name) {
    if (name == "..") return name;
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// Pattern stage: nothing when no shape matches; a shape that matches gives
// its build, which may itself be nothing.
std::optional<std::optional<std::string>> match_full_pattern(const std::vector<std::string>& runs) {
    // Only the leading six runs are tested, so "2024-05-01_12-30-45.mp4" matches although its
    // extension adds a seventh run, "4".
    if (runs.size() >= 6 && runs[0].size() == 4 && runs[1].size() == 2 && runs[2].size() == 2 &&
        runs[3].size() == 2 && runs[4].size() == 2 && runs[5].size() == 2) {
        return format_capture_datetime(runs[0], runs[1], runs[2], runs[3], runs[4], runs[5]);
    }
    if (runs.size() >= 2 && runs[0].size() == 8 && runs[1].size() == 6) {
        const auto& d = runs[0];
        const auto& t = runs[1];
        return format_capture_datetime(slice(d, 0, 4), slice(d, 4, 6), slice(d, 6, 8), slice(t, 0, 2),
                                       slice(t, 2, 4), slice(t, 4, 6));
    }
    // The first 14-digit run decides, wherever it stands: "A_0007_20240501123045" gives
    // 2024-05-01T12:30:45. If its values are out of range, later runs are not tried.
    for (const auto& r : runs) {
        if (r.size() != 14) continue;
        return format_capture_datetime(slice(r, 0, 4), slice(r, 4, 6), slice(r, 6, 8), slice(r, 8, 10),
                                       slice(r, 10, 12), slice(r, 12, 14));
    }
    return std::nullopt;
}

// For "clip_20240501_0150" the date is the first 8-digit run and the serial is 150, so 150 * 5 =
// 750 minutes gives 12:30:00 on that date.
std::optional<std::string> build_from_serial(const std::vector<std::string>& runs) {
    size_t date_index = runs.size();
    for (size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].size() == 8) {
            date_index = i;
            break;
        }
    }
    if (date_index == runs.size()) return std::nullopt;
    std::optional<size_t> serial_index;
    // The last run that is not the date is the serial, even when it stands before the date.
    // Testing before decrementing lets the unsigned index stop after 0.
    for (size_t i = runs.size(); i-- > 0;) {
        if (i != date_index) {
            serial_index = i;
            break;
        }
    }
    if (!serial_index) return std::nullopt;
    auto serial = parse_unsigned(runs[*serial_index]);
    // Dividing the limit by 5 keeps the product below from wrapping. A serial this large gives
    // nothing, and the caller falls back to the date alone.
    if (!serial || *serial > std::numeric_limits<std::uint64_t>::max() / 5) return std::nullopt;
    const std::uint64_t minutes = *serial * 5;
    char hour[8];
    char minute[8];
    // The remainder keeps the hour within the 0-23 that format_capture_datetime accepts. The date
    // is not advanced, so serial 288, at 1440 minutes, reads 00:00 again.
    std::snprintf(hour, sizeof hour, "%02u", static_cast<unsigned>((minutes / 60) % 24));
    std::snprintf(minute, sizeof minute, "%02u", static_cast<unsigned>(minutes % 60));
    const auto& d = runs[date_index];
    return format_capture_datetime(slice(d, 0, 4), slice(d, 4, 6), slice(d, 6, 8), hour, minute, "00");
}

// Midnight stands in for the unknown time; the source text is what tells such a result from a real
// 00:00:00.
std::optional<std::string> build_from_date_only(const std::vector<std::string>& runs) {
    for (const auto& d : runs) {
        if (d.size() == 8) return format_capture_datetime(slice(d, 0, 4), slice(d, 4, 6), slice(d, 6, 8), "00", "00", "00");
    }
    return std::nullopt;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_year_month_folder(std::string_view name) {
    return name.size() == 7 && is_ascii_digit(name[0]) && is_ascii_digit(name[1]) && is_ascii_digit(name[2]) &&
           is_ascii_digit(name[3]) && name[4] == '-' && is_ascii_digit(name[5]) && is_ascii_digit(name[6]);
}

// The decrement in the loop test makes the first index used size - 2, the folder holding the file,
// and the size check keeps an empty path from wrapping below zero. For "/v/2024-05/a/x.mp4" it
// looks at "a", then at "2024-05", and gives 2024-05-01T00:00:00.
CaptureDatetime from_folders(const std::vector<std::string>& components) {
    // The last component is the file itself; walk its folders innermost first.
    for (size_t i = components.size() > 0 ? components.size() - 1 : 0; i-- > 0;) {
        const std::string_view name = components[i];
        if (!is_year_month_folder(name)) continue;
        auto built = format_capture_datetime(name.substr(0, 4), name.substr(5, 2), "01", "00", "00", "00");
        if (built) return {std::move(built), kSourceYearMonth};
        // The nearest folder of this shape is decisive: "2024-13" inside "2024-05" ends as
        // unavailable instead of trying the outer one.
        return {std::nullopt, kSourceUnavailable};
    }
    return {std::nullopt, kSourceUnavailable};
}

}  // namespace

std::vector<std::string> split_digit_runs(std::string_view text) {
    std::vector<std::string> runs;
    std::string current;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            current.push_back(c);
        } else if (!current.empty()) {
            runs.push_back(std::move(current));
            // A moved-from string has unspecified content, so it is cleared before it collects the
            // next run.
            current.clear();
        }
    }
    // Text that ends in a digit has no separator after it to close its last run.
    if (!current.empty()) runs.push_back(std::move(current));
    return runs;
}

std::optional<std::string> format_capture_datetime(std::string_view year, std::string_view month,
                                                   std::string_view day, std::string_view hour,
                                                   std::string_view minute, std::string_view second) {
    const auto y = parse_unsigned(year);
    const auto mo = parse_unsigned(month);
    const auto d = parse_unsigned(day);
    const auto h = parse_unsigned(hour);
    const auto mi = parse_unsigned(minute);
    const auto s = parse_unsigned(second);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    // Passing this test also lets the five smaller values be narrowed to unsigned below. The year
    // has no upper bound, which is why it is printed as unsigned long long.
    if (*y < 2000 || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04llu-%02u-%02uT%02u:%02u:%02u", static_cast<unsigned long long>(*y),
                  static_cast<unsigned>(*mo), static_cast<unsigned>(*d), static_cast<unsigned>(*h),
                  static_cast<unsigned>(*mi), static_cast<unsigned>(*s));
    return std::string(buffer);
}

// "a/./b/" gives "a" and "b": the empty part after a trailing slash goes, so a folder path still
// ends in its name. ".." and the root "/" stay, as nothing is resolved.
std::vector<std::string> lexical_path_components(const fs::path& path) {
    std::vector<std::string> components;
    for (const auto& part : path) {
        const std::string& text = part.native();
        if (text.empty() || text == ".") continue;
        components.push_back(text);
    }
    return components;
}

std::optional<std::string> final_path_name(const fs::path& path) {
    auto components = lexical_path_components(path);
    if (components.empty()) return std::nullopt;
    const std::string& last = components.back();
    if (last == ".." || last == "/") return std::nullopt;
    return last;
}

CaptureDatetime derive_capture_datetime(const fs::path& input_path) {
    const auto components = lexical_path_components(input_path);
    const std::string name = components.empty() ? std::string() : components.back();

    // A matching shape with bad values goes straight to the folders. In "20240501_250000.mp4" hour
    // 25 is refused, and without this return the next rule would count 250000 as a 5-minute
    // serial.
    if (auto pattern = match_full_pattern(split_digit_runs(name))) {
        if (*pattern) return {std::move(*pattern), kSourcePattern};
        return from_folders(components);
    }
    // The extension has to go first: in "20240501_0012.mp4" the "4" of "mp4" would otherwise be
    // the last run and be taken as the serial.
    const auto stem_runs = split_digit_runs(file_stem(name));
    if (auto serial = build_from_serial(stem_runs)) return {std::move(serial), kSourceSerial};
    if (auto date = build_from_date_only(stem_runs)) return {std::move(date), kSourceDateOnly};
    return from_folders(components);
}

}  // namespace orvane::processor::analytics
