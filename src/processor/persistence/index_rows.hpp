// The five row sets of the library index derived from one artifact document:
// keywords, events, OSD metric ranges, objects and locations, each in a fixed
// order so that the same document always gives the same rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/result.hpp"

namespace orvane::processor::persistence {

struct KeywordRow {
    std::string keyword;
    std::string source_field;  //!< "context", "description" or "notes"

    friend bool operator==(const KeywordRow&, const KeywordRow&) = default;
};

struct EventExtractionRow {
    std::int64_t event_index = 0;
    std::optional<std::string> manual_event_id;  //!< set only for manual timeline events
    std::string event_key;
    std::optional<double> event_offset_seconds;
    std::optional<double> absolute_event_ts;
    double confidence = 0.0;
    std::optional<std::string> description;

    friend bool operator==(const EventExtractionRow&, const EventExtractionRow&) = default;
};

struct OsdMetricRangeRow {
    std::string metric_name;
    double min_value = 0.0;
    double max_value = 0.0;
    std::int64_t sample_count = 0;

    friend bool operator==(const OsdMetricRangeRow&, const OsdMetricRangeRow&) = default;
};

struct ObjectExtractionRow {
    std::string object_key;
    std::int64_t object_count = 1;

    friend bool operator==(const ObjectExtractionRow&, const ObjectExtractionRow&) = default;
};

struct LocationExtractionRow {
    std::string location_key;
    double confidence = 0.0;
    bool is_primary = false;

    friend bool operator==(const LocationExtractionRow&, const LocationExtractionRow&) = default;
};

struct DerivedIndexRows {
    std::vector<KeywordRow> keyword_rows;
    std::vector<EventExtractionRow> event_rows;
    std::vector<OsdMetricRangeRow> osd_metric_rows;
    std::vector<ObjectExtractionRow> object_rows;
    std::vector<LocationExtractionRow> location_rows;

    friend bool operator==(const DerivedIndexRows&, const DerivedIndexRows&) = default;
};

//! The OSD metrics read from sample metadata, in lookup order.
inline constexpr std::string_view kOsdMetricNames[] = {
    "drone_battery_level", "goggles_battery_level", "rssi", "link_quality",
    "vtx_reception",       "throttle_level",        "temperature",
};

//! (min, max, count) per metric name.
using OsdMetricMap = std::unordered_map<std::string, std::tuple<double, double, std::int64_t>>;

//! Parses the artifact text; "invalid structured JSON: {}" when it is not JSON.
Result<DerivedIndexRows> derive_index_rows_from_json(std::string_view payload,
                                                     std::optional<std::int64_t> capture_unix_seconds);

//! Never fails: a value that is not an object gives only the empty timeline's events.
DerivedIndexRows derive_index_rows(const nlohmann::json& document, std::optional<std::int64_t> capture_unix_seconds);

//! Seconds from "75", "1:15" or "0:01:15" (trimmed); nothing for negative,
//! out-of-range or malformed parts.
std::optional<double> parse_event_timestamp_seconds(std::string_view text);

//! Lower-cased runs of ASCII letters and digits of at least two bytes.
std::vector<std::string> extract_keyword_tokens(std::string_view text);

//! Folds one value into the metric's (min, max, count).
void record_osd_metric_value(OsdMetricMap& metrics, std::string_view metric_name, double value);

//! Rows sharing a location key become one, at the first one's position: the
//! highest confidence, primary when any of them is.
std::vector<LocationExtractionRow> merge_duplicate_location_rows(std::vector<LocationExtractionRow> rows);

}  // namespace orvane::processor::persistence
