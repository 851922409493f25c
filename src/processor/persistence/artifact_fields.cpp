/*
 * Pulls descriptive fields out of a recording's JSON artifact and works out capture times from
 * file paths or datetime text. read_artifact_fields parses the document once and fills the fields
 * independently; the single-field readers are thin wrappers that repeat that work on each call.
 * For paths, the file name is tried first and the year-month folders second, and the result
 * carries a label naming the rule that produced it. Bad input gives an empty optional and no
 * message, so users of the wrappers cannot tell a missing value from an unreadable file.
 */
#include "processor/persistence/artifact_fields.hpp"

#include <cstdio>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "processor/analytics/datetime.hpp"
#include "processor/filename_vtx_defaults.hpp"
#include "processor/video_tools.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence {

namespace {

using nlohmann::json;

// A string member, trimmed, when not empty after trimming.
std::optional<std::string> trimmed_string(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    // The view points into the document's own string; the text is copied only on return, so the
    // result does not depend on the document's lifetime.
    const std::string_view text = trim(it->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// Step 1 or 2 of the VTX lookup: whether `osd.<part>` names the key at all,
// and the value when it is a usable string.
struct OsdVtxLookup {
    // Kept apart from the value because a key holding null, a number or blanks still ends the
    // search through the OSD blocks: has_key is then true while value is empty.
    bool has_key = false;
    std::optional<std::string> value;
};

OsdVtxLookup osd_vtx_type(const json& document, const char* part) {
    const auto osd = document.find("osd");
    if (osd == document.end() || !osd->is_object()) return {};
    const auto block = osd->find(part);
    if (block == osd->end() || !block->is_object() || !block->contains("vtx_type")) return {};
    return {true, trimmed_string(*block, "vtx_type")};
}

std::optional<std::string> vtx_type_of(const json& document) {
    auto from_osd = osd_vtx_type(document, "start");
    // The end block is consulted only when start has no vtx_type key. With null in start and a
    // name in end, the end value is ignored and the file name decides. OsdMetadata::serialize
    // writes the key even for an absent value, so a start block it wrote shuts out end.
    if (!from_osd.has_key) from_osd = osd_vtx_type(document, "end");
    if (from_osd.value) return from_osd.value;
    const auto source = document.find("source");
    if (source == document.end() || !source->is_object()) return std::nullopt;
    const auto name = source->find("input_file_name");
    if (name == source->end() || !name->is_string()) return std::nullopt;
    auto candidates = match_vtx_candidates_from_filename(name->get_ref<const std::string&>());
    // Only a single match counts; with several candidates the name is ambiguous and the type stays
    // absent, as it does with none.
    if (candidates.size() == 1) return std::string(candidates.front());
    return std::nullopt;
}

// The datetime text is passed on as stored, apart from trimming; its format is not checked here. A
// missing or blank source label becomes "artifact_payload", so the source is never empty.
std::optional<CaptureDatetime> extracted_datetime_of(const json& document) {
    const auto source = document.find("source");
    if (source == document.end() || !source->is_object()) return std::nullopt;
    auto datetime = trimmed_string(*source, "extracted_datetime");
    if (!datetime) return std::nullopt;
    auto label = trimmed_string(*source, "extracted_datetime_source");
    return CaptureDatetime{std::move(*datetime), label ? std::move(*label) : std::string("artifact_payload")};
}

std::optional<double> duration_of(const json& document) {
    const auto it = document.find("video_duration_seconds");
    if (it == document.end() || !it->is_number()) return std::nullopt;
    const double seconds = it->get<double>();
    // The negated comparison refuses NaN along with zero and negative values; `seconds <= 0.0`
    // would let NaN through.
    if (!(seconds > 0.0)) return std::nullopt;
    return seconds;
}


bool all_digits(std::string_view text) {
    // Refusing empty text keeps parse_unsigned from turning it into 0.
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Decimal digits as an unsigned number; nothing for other text or overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (!all_digits(text)) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently.
        // With value 1844674407370955161, digit 5 gives exactly UINT64_MAX and passes; for digit 6
        // the limit drops to 1844674407370955160 and the number is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool is_leap_year(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// An out-of-range month falls into the default and gets 31, so callers must check the month first.
std::uint64_t days_in_month(std::int64_t year, std::uint64_t month) {
    switch (month) {
        case 4: case 6: case 9: case 11: return 30;
        case 2: return is_leap_year(year) ? 29 : 28;
        default: return 31;
    }
}

// The capture datetime text of six digit texts, checked against the calendar.
std::optional<std::string> build_capture_datetime(std::string_view year, std::string_view month,
                                                  std::string_view day, std::string_view hour,
                                                  std::string_view minute, std::string_view second) {
    const auto y = parse_unsigned(year);
    const auto mo = parse_unsigned(month);
    const auto d = parse_unsigned(day);
    const auto h = parse_unsigned(hour);
    const auto mi = parse_unsigned(minute);
    const auto s = parse_unsigned(second);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    // Settles the month range before days_in_month is asked below. Years before 2000 are refused,
    // so the digits 19991231 never become a capture date.
    if (*y < 2000 || *mo < 1 || *mo > 12 || *d < 1) return std::nullopt;
    // 2024-02-30 fails because that February has 29 days. A leap second, written as 60, is refused
    // too.
    if (*d > days_in_month(static_cast<std::int64_t>(*y), *mo) || *h >= 24 || *mi >= 60 || *s >= 60) {
        return std::nullopt;
    }
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%04llu-%02llu-%02lluT%02llu:%02llu:%02llu",
                  static_cast<unsigned long long>(*y), static_cast<unsigned long long>(*mo),
                  static_cast<unsigned long long>(*d), static_cast<unsigned long long>(*h),
                  static_cast<unsigned long long>(*mi), static_cast<unsigned long long>(*s));
    return std::string(buffer);
}

// An empty datetime stays empty, so a build result can be passed in untested and no label appears
// without a time.
std::optional<CaptureDatetime> with_source(std::optional<std::string> datetime, const char* source) {
    if (!datetime) return std::nullopt;
    return CaptureDatetime{std::move(*datetime), source};
}

// The stem of a file name: without the part from its last dot on, unless that
// dot is the first character.
std::string_view file_stem(std::string_view name) {
    // "clip.01.mp4" becomes "clip.01", while ".mp4" stays whole.
    if (name == "..") return name;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// The views point into the path given to split_path, so they are valid only while that text lives.
struct PathParts {
    std::vector<std::string_view> folders;  // outermost first
    std::optional<std::string_view> file_name;
};

// Splits at "/" as a path is walked: empty and "." components are dropped;
// the last component is the file name unless it is "..".
PathParts split_path(std::string_view path) {
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        const auto component = path.substr(start, end - start);
        if (!component.empty() && component != ".") components.push_back(component);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    PathParts parts;
    if (components.empty()) return parts;
    // "/a/./b/" gives the folder "a" and the file name "b", as the trailing slash only adds an
    // empty component. The last component leaves the folder list even when it is "..".
    if (components.back() != "..") parts.file_name = components.back();
    components.pop_back();
    parts.folders = std::move(components);
    return parts;
}

// The file-name stages. A name whose digit runs have one of the pattern shapes
// is decided by that pattern alone: rejected values skip the serial and
// date-only stages.
std::optional<CaptureDatetime> datetime_from_file_name(std::string_view name) {
    // The runs cover the whole name, extension included: "2024-05-01_12-30-15.mp4" ends with an
    // extra run "4", which the shape tests tolerate. The first two shapes must start at the first
    // run, so a leading "cam1_" prevents a match there.
    const auto runs = analytics::split_digit_runs(name);
    std::optional<std::string> built;
    bool shaped = false;
    if (runs.size() >= 6 && runs[0].size() == 4 && runs[1].size() == 2 && runs[2].size() == 2 &&
        runs[3].size() == 2 && runs[4].size() == 2 && runs[5].size() == 2) {
        shaped = true;
        built = build_capture_datetime(runs[0], runs[1], runs[2], runs[3], runs[4], runs[5]);
    } else if (runs.size() >= 2 && runs[0].size() == 8 && runs[1].size() == 6) {
        shaped = true;
        const std::string_view date = runs[0];
        const std::string_view time = runs[1];
        built = build_capture_datetime(date.substr(0, 4), date.substr(4, 2), date.substr(6, 2), time.substr(0, 2),
                                       time.substr(2, 2), time.substr(4, 2));
    } else {
        // Unlike the two shapes above, a 14-digit run may stand anywhere in the name. The first
        // one decides, valid or not.
        for (const auto& run : runs) {
            if (run.size() != 14) continue;
            shaped = true;
            const std::string_view r = run;
            built = build_capture_datetime(r.substr(0, 4), r.substr(4, 2), r.substr(6, 2), r.substr(8, 2),
                                           r.substr(10, 2), r.substr(12, 2));
            break;
        }
    }
    // An impossible date such as "20241301_120000" returns nothing here, and
    // parse_datetime_and_source_from_path then goes on to the folders.
    if (shaped) return with_source(std::move(built), "filename_pattern");

    // Without the extension, its digits cannot pass for a serial: "20240501.mp4" would otherwise
    // yield serial 4 and the time 00:20.
    std::string_view stem = file_stem(name);
    if (!is_valid_utf8(stem)) stem = name;
    const auto stem_runs = analytics::split_digit_runs(stem);
    std::optional<std::size_t> date_index;
    for (std::size_t i = 0; i < stem_runs.size(); ++i) {
        if (stem_runs[i].size() == 8) {
            date_index = i;
            break;
        }
    }
    if (!date_index) return std::nullopt;
    const std::string_view date = stem_runs[*date_index];

    std::optional<std::size_t> serial_index;
    // Walks backwards to the last run that is not the date. It may also stand before the date:
    // "clip7_20240501" has serial 7. Testing i before the decrement lets the unsigned index stop
    // at 0 without wrapping.
    for (std::size_t i = stem_runs.size(); i-- > 0;) {
        if (i != *date_index) {
            serial_index = i;
            break;
        }
    }
    if (serial_index) {
        const auto serial = parse_unsigned(stem_runs[*serial_index]);
        // The limit keeps the multiplication by 5 from overflowing; a larger serial falls through
        // to the date-only result.
        if (serial && *serial <= UINT64_MAX / 5) {
            const std::uint64_t minutes = *serial * 5;
            char hour[4];
            char minute[4];
            // Serial 42 is 210 minutes and gives 03:30. Serial 300 is 1500 minutes, or 25 hours,
            // and wraps to 01:00 on the same date; the day is not advanced.
            std::snprintf(hour, sizeof hour, "%02llu", static_cast<unsigned long long>((minutes / 60) % 24));
            std::snprintf(minute, sizeof minute, "%02llu", static_cast<unsigned long long>(minutes % 60));
            auto serial_built =
                build_capture_datetime(date.substr(0, 4), date.substr(4, 2), date.substr(6, 2), hour, minute, "00");
            // The modulo steps keep hour and minute in range, so a failure here means a bad date,
            // and the date-only attempt below fails with it.
            if (serial_built) return with_source(std::move(serial_built), "filename_serial_5min");
        }
    }
    return with_source(build_capture_datetime(date.substr(0, 4), date.substr(4, 2), date.substr(6, 2), "00", "00",
                                              "00"),
                       "filename_date_only");
}

// The first "YYYY-MM" folder from the innermost outwards decides.
std::optional<CaptureDatetime> datetime_from_folders(const std::vector<std::string_view>& folders) {
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        const std::string_view name = *it;
        if (name == ".." || name.size() != 7 || name[4] != '-') continue;
        if (!all_digits(name.substr(0, 4)) || !all_digits(name.substr(5, 2))) continue;
        // "2024-05" gives 2024-05-01T00:00:00. A folder with the right shape but a bad month, such
        // as "2024-13", ends the search with nothing; folders further out are not tried.
        return with_source(build_capture_datetime(name.substr(0, 4), name.substr(5, 2), "01", "00", "00", "00"),
                           "path_year_month");
    }
    return std::nullopt;
}

// Splits at the first `separator`; nothing when it is missing.
std::optional<std::pair<std::string_view, std::string_view>> split_once(std::string_view text, char separator) {
    const auto at = text.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    // The separator belongs to neither half, and the second half may hold more of them, so the
    // datetime parser can split it again.
    return std::pair{text.substr(0, at), text.substr(at + 1)};
}

// A leading "+" is accepted, so "+2024" equals "2024". A sign alone fails because parse_unsigned
// refuses empty text.
std::optional<std::int64_t> parse_signed_year(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const auto magnitude = parse_unsigned(text);
    if (!magnitude) return std::nullopt;
    if (negative) {
        if (*magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
        return static_cast<std::int64_t>(0 - *magnitude);
    }
    if (*magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
}

// Years may span the whole int64 range, so day and second counts can exceed 64 bits.
// `__extension__` keeps pedantic builds from warning about the non-standard type.
__extension__ typedef __int128 Int128;

// Days from 1970-01-01 in the proleptic Gregorian calendar.
Int128 days_from_civil(std::int64_t year, std::uint64_t month, std::uint64_t day) {
    // Counts years from March, so the leap day is the last day of its year; January and February
    // belong to the year before. For 1970-01-01, y is 1969, era 4, year_of_era 369, day_of_year
    // 306 and day_of_era 135080; 4 * 146097 + 135080 - 719468 is 0. Month and day must already be
    // checked.
    const Int128 y = static_cast<Int128>(year) - (month <= 2 ? 1 : 0);
    // Division truncates towards zero, so 399 is subtracted first for negative years: -1 gives era
    // -1 and year_of_era 399, keeping year_of_era within 0 to 399.
    const Int128 era = (y >= 0 ? y : y - 399) / 400;
    const Int128 year_of_era = y - era * 400;
    const Int128 shifted_month = month > 2 ? month - 3 : month + 9;
    // (153 * m + 2) / 5 is the number of days before month m counted from March: 0 for March, 31
    // for April, 61 for May.
    const Int128 day_of_year = (153 * shifted_month + 2) / 5 + static_cast<Int128>(day) - 1;
    const Int128 day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

}  // namespace

std::optional<ArtifactFields> read_artifact_fields(const std::filesystem::path& artifact_path) {
    auto bytes = read_regular_file(artifact_path, kMaxArtifactFileBytes);
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    // With exceptions off, malformed JSON comes back as a discarded value, which the next line
    // must catch before any member is looked up.
    const json document = json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;

    // From here on a missing or mistyped member leaves only its own field empty; the others are
    // still filled.
    ArtifactFields fields;
    if (const auto it = document.find("drone_name"); it != document.end() && it->is_string()) {
        fields.drone_name = normalize_drone_name_field(std::string_view(it->get_ref<const std::string&>()));
    }
    fields.video_summary = trimmed_string(document, "video_summary");
    fields.keyframe_timestamp = trimmed_string(document, "keyframe_timestamp");
    fields.extracted_datetime = extracted_datetime_of(document);
    fields.video_duration_seconds = duration_of(document);
    fields.vtx_type = vtx_type_of(document);
    return fields;
}

// Reads and parses the whole file for one value, as do the readers below; code that needs several
// values should call read_artifact_fields once.
std::optional<std::string> read_drone_name_from_artifact(const std::filesystem::path& artifact_path) {
    auto fields = read_artifact_fields(artifact_path);
    return fields ? std::move(fields->drone_name) : std::nullopt;
}

std::optional<std::string> read_video_summary_from_artifact(const std::filesystem::path& artifact_path) {
    auto fields = read_artifact_fields(artifact_path);
    return fields ? std::move(fields->video_summary) : std::nullopt;
}

std::optional<std::string> read_keyframe_timestamp_from_artifact(const std::filesystem::path& artifact_path) {
    auto fields = read_artifact_fields(artifact_path);
    return fields ? std::move(fields->keyframe_timestamp) : std::nullopt;
}

std::optional<CaptureDatetime> read_extracted_datetime_from_artifact(const std::filesystem::path& artifact_path) {
    auto fields = read_artifact_fields(artifact_path);
    return fields ? std::move(fields->extracted_datetime) : std::nullopt;
}

std::optional<double> read_video_duration_seconds_from_artifact(const std::filesystem::path& artifact_path) {
    auto fields = read_artifact_fields(artifact_path);
    return fields ? fields->video_duration_seconds : std::nullopt;
}

std::optional<std::string> read_vtx_type_from_artifact(const std::filesystem::path& artifact_path) {
    auto fields = read_artifact_fields(artifact_path);
    return fields ? std::move(fields->vtx_type) : std::nullopt;
}

std::optional<std::string> read_thumbnail_uri_for_artifact(const std::filesystem::path& artifact_path) {
    const auto thumbnail = thumbnail_path_for_artifact(artifact_path);
    std::error_code error;
    // The error_code overload reports a file system failure through `error` instead of throwing,
    // and such a failure counts as no thumbnail.
    if (!std::filesystem::exists(thumbnail, error) || error) return std::nullopt;
    return thumbnail.string();
}

std::optional<std::string> normalize_drone_name_field(std::optional<std::string_view> name) {
    if (!name) return std::nullopt;
    const std::string_view trimmed = trim(*name);
    if (trimmed.empty()) return std::nullopt;
    const std::string lowered = to_ascii_lower(trimmed);
    // The lowered copy serves only these tests, so "NULL" is refused too, while an accepted name
    // keeps its own case. The quotes are part of the search: text containing a quoted JSON key is
    // refused, but a name with the bare word events is kept.
    if (lowered == "null" || lowered.find("\"overall_flight_time_seconds\"") != std::string::npos ||
        lowered.find("\"events\"") != std::string::npos) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

std::optional<CaptureDatetime> parse_datetime_and_source_from_path(std::string_view path) {
    const PathParts parts = split_path(path);
    // A file name that is not valid UTF-8 is skipped, but the folders still get their turn.
    if (parts.file_name && is_valid_utf8(*parts.file_name)) {
        if (auto found = datetime_from_file_name(*parts.file_name)) return found;
    }
    return datetime_from_folders(parts.folders);
}

std::optional<std::int64_t> parse_extracted_datetime_to_unix_seconds(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    // Text made only of digits is taken as Unix seconds already, so "20240501" is that many
    // seconds and not a date.
    if (all_digits(text)) {
        const auto value = parse_unsigned(text);
        if (!value || *value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(*value);
    }
    // The "Z" is optional, and the time counts as UTC either way. An offset or a fraction is not
    // understood: in "12:30:15+02:00" the seconds text becomes "15+02:00", which is not all
    // digits, so the whole text is refused.
    if (text.back() == 'Z') text.remove_suffix(1);
    const auto date_time = split_once(text, 'T');
    if (!date_time) return std::nullopt;
    const auto year_rest = split_once(date_time->first, '-');
    if (!year_rest) return std::nullopt;
    const auto month_day = split_once(year_rest->second, '-');
    if (!month_day) return std::nullopt;
    const auto hour_rest = split_once(date_time->second, ':');
    if (!hour_rest) return std::nullopt;
    const auto minute_second = split_once(hour_rest->second, ':');
    if (!minute_second) return std::nullopt;

    const auto year = parse_signed_year(year_rest->first);
    const auto month = parse_unsigned(month_day->first);
    const auto day = parse_unsigned(month_day->second);
    const auto hour = parse_unsigned(hour_rest->first);
    const auto minute = parse_unsigned(minute_second->first);
    const auto second = parse_unsigned(minute_second->second);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // The month is tested before days_in_month uses it. There is no lower year limit as in
    // build_capture_datetime, so dates before 1970 give negative seconds.
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

    // "1970-01-02T00:01:00Z" is day 1, so 86400 + 60 gives 86460. The sum stays in 128 bits until
    // the range check below, because narrowing earlier could turn a far-off year into a plausible
    // time.
    const Int128 total = days_from_civil(*year, *month, *day) * 86400 + static_cast<Int128>(*hour) * 3600 +
                           static_cast<Int128>(*minute) * 60 + static_cast<Int128>(*second);
    if (total > INT64_MAX || total < INT64_MIN) return std::nullopt;
    return static_cast<std::int64_t>(total);
}

}  // namespace orvane::processor::persistence
