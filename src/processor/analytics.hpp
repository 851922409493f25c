// The analysis record of one run: what the model reported, what the system
// derived from it, where the recording came from and how it was processed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "processor/osd_metadata.hpp"
#include "processor/sidecar_context.hpp"
#include "util/result.hpp"

namespace orvane::processor {

struct SourceMeta {
    std::string input_path;
    std::string input_file_name;
    std::optional<std::string> extracted_datetime;
    //! "filename_pattern", "filename_serial_5min", "filename_date_only", "path_year_month" or "unavailable".
    std::string extracted_datetime_source;

    bool operator==(const SourceMeta&) const = default;
};

struct EventRecord {
    std::string event_type;
    std::string event_kind;
    std::optional<std::string> timestamp;
    std::string description;
    std::vector<std::string> tags;
    double confidence = 0.0;
    std::optional<std::vector<std::string>> context;
    std::optional<std::string> notes;

    bool operator==(const EventRecord&) const = default;
};

struct ClosedEventRecord {
    std::string event_key;
    std::optional<std::string> timestamp;
    std::string description;
    double confidence = 0.0;

    bool operator==(const ClosedEventRecord&) const = default;
};

struct ObjectExtractionRecord {
    std::string object_key;
    std::int64_t count = 0;

    bool operator==(const ObjectExtractionRecord&) const = default;
};

struct LocationExtractionRecord {
    std::string location_key;
    double confidence = 0.0;
    bool is_primary = false;

    bool operator==(const LocationExtractionRecord&) const = default;
};

//! Members are in the order of the artifact document's keys.
struct AnalyticsRecord {
    std::string schema_version;
    std::string taxonomy_version;
    std::vector<std::string> taxonomy_tags;
    std::string provider;
    std::string model;
    std::optional<double> processed_fps;
    std::optional<std::uint32_t> processed_height;
    SourceMeta source;
    double video_duration_seconds = 0.0;
    std::optional<double> overall_flight_time_seconds;
    std::string overall_flight_time_source;
    std::optional<std::string> drone_name;
    std::optional<std::string> drone_name_source;
    std::string video_summary;
    std::optional<std::string> keyframe_timestamp;
    std::optional<OsdAnalysis> osd;
    std::optional<SidecarContext> sidecar_context;
    std::vector<EventRecord> events;
    std::vector<ClosedEventRecord> closed_events;
    std::vector<ObjectExtractionRecord> objects;
    std::vector<LocationExtractionRecord> locations;
    std::optional<std::string> primary_location;
    std::string timeline_text;
    std::string analysis_mode = "initial";
    std::optional<std::string> source_run_id;
    std::optional<std::string> raw_extraction_text;

    bool operator==(const AnalyticsRecord&) const = default;
};

//! Schema and taxonomy versions carried by records built now.
inline constexpr const char* kRecordSchemaVersion = "1.0.0";
inline constexpr const char* kTaxonomyVersion = "2.0.0";

//! "initial": the analysis mode of a first analysis.
inline std::string default_analysis_mode() { return "initial"; }

//! The output format option of a run.
enum class OutputFormat { Text, Json };

//! With Json, the record's artifact document; with Text, its raw_extraction_text
//! (empty when absent). Fails only when the JSON writer fails.
Result<std::string> serialize_record(const AnalyticsRecord& record, OutputFormat format);

//! Makes every text of the record valid UTF-8 without NUL characters: invalid
//! sequences become U+FFFD and NULs are dropped, so that text from a provider
//! can always be written to the artifact and stored as the window shows it.
void repair_record_text(AnalyticsRecord& record);

//! Reads a whole artifact document back into a record.
Result<AnalyticsRecord> deserialize_record(std::string_view text);

}  // namespace orvane::processor
