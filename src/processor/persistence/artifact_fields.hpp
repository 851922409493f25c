// Run fields read back from what is on disk: the artifact document of a run,
// the thumbnail beside it and the recording's path; the drone-name filter and
// the parser of stored capture datetimes. None of these reports an error: what
// cannot be read or is not usable gives nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::processor::persistence {

//! Artifact files larger than this are not read.
inline constexpr std::uintmax_t kMaxArtifactFileBytes = 64ULL * 1024 * 1024;

//! A capture datetime ("YYYY-MM-DDTHH:MM:SS") and the word naming its source.
struct CaptureDatetime {
    std::string datetime;
    std::string source;

    friend bool operator==(const CaptureDatetime&, const CaptureDatetime&) = default;
};

//! Every field the readers below take from one artifact document.
struct ArtifactFields {
    std::optional<std::string> drone_name;
    std::optional<std::string> video_summary;
    std::optional<std::string> keyframe_timestamp;
    std::optional<CaptureDatetime> extracted_datetime;
    std::optional<double> video_duration_seconds;
    std::optional<std::string> vtx_type;
};

//! Reads and parses the artifact once. Nothing when it is not a regular file
//! within the size cap, not UTF-8, not one JSON document, or not an object.
std::optional<ArtifactFields> read_artifact_fields(const std::filesystem::path& artifact_path);

//! Top-level "drone_name" string, trimmed and passed through normalize_drone_name_field.
std::optional<std::string> read_drone_name_from_artifact(const std::filesystem::path& artifact_path);
//! Top-level "video_summary" string, trimmed, when not empty.
std::optional<std::string> read_video_summary_from_artifact(const std::filesystem::path& artifact_path);
//! Top-level "keyframe_timestamp" string, trimmed, when not empty.
std::optional<std::string> read_keyframe_timestamp_from_artifact(const std::filesystem::path& artifact_path);
//! "source"."extracted_datetime" with "source"."extracted_datetime_source"
//! ("artifact_payload" when that is missing or blank).
std::optional<CaptureDatetime> read_extracted_datetime_from_artifact(const std::filesystem::path& artifact_path);
//! Top-level "video_duration_seconds" when it is a number above 0.
std::optional<double> read_video_duration_seconds_from_artifact(const std::filesystem::path& artifact_path);
//! "osd"."start"."vtx_type", else "osd"."end"."vtx_type" when start names none,
//! else the single file-name hint of "source"."input_file_name".
std::optional<std::string> read_vtx_type_from_artifact(const std::filesystem::path& artifact_path);

//! The thumbnail path beside the artifact ("<stem>.thumbnail.jpg") when
//! something exists there. Does not open the artifact.
std::optional<std::string> read_thumbnail_uri_for_artifact(const std::filesystem::path& artifact_path);

//! The trimmed name, or nothing when it is empty, "null" in any case, or holds
//! the quoted keys "overall_flight_time_seconds" or "events" (a JSON fragment).
std::optional<std::string> normalize_drone_name_field(std::optional<std::string_view> name);

//! The capture datetime of a recording from its file name (date and time
//! patterns, a date with a 5-minute serial number, a date alone) or from a
//! "YYYY-MM" folder above it. Days must exist in their month; years start at 2000.
std::optional<CaptureDatetime> parse_datetime_and_source_from_path(std::string_view path);

//! Unix seconds of a stored capture time: digits only as seconds, or
//! "YYYY-MM-DDTHH:MM:SS" with an optional final "Z", taken as UTC.
std::optional<std::int64_t> parse_extracted_datetime_to_unix_seconds(std::string_view text);

}  // namespace orvane::processor::persistence
