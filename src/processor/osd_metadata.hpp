// OSD telemetry read from frames of a recording.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace orvane {
class JsonReader;
class JsonWriter;
}  // namespace orvane

namespace orvane::processor {

//! The OSD values read from one frame; every member may be missing.
struct OsdMetadata {
    std::optional<std::string> drone_name;
    std::optional<double> rssi;
    std::optional<double> link_quality;
    std::optional<double> vtx_reception;
    std::optional<std::string> vtx_type;
    std::optional<std::string> flight_mode;
    std::optional<double> drone_battery_level;
    std::optional<double> goggles_battery_level;
    std::optional<double> throttle_level;
    std::optional<double> temperature;

    bool operator==(const OsdMetadata&) const = default;

    //! Writes an object with all ten members in order, absent or non-finite values as null.
    static Status serialize(JsonWriter& writer, const OsdMetadata& value);
    //! Reads an object with any subset of the members (null is absent), or an
    //! array of exactly ten values in member order.
    static Result<OsdMetadata> deserialize(JsonReader& reader);
};

//! One frame read around an event anchor.
struct OsdFrameSample {
    std::string anchor_event_type;
    double anchor_timestamp_seconds = 0.0;
    std::string sample_position;
    double sample_timestamp_seconds = 0.0;
    OsdMetadata metadata;

    bool operator==(const OsdFrameSample&) const = default;

    static Status serialize(JsonWriter& writer, const OsdFrameSample& value);
    //! Reads an object holding all five members, or an array of five values.
    static Result<OsdFrameSample> deserialize(JsonReader& reader);
};

//! The OSD telemetry summary of one recording.
struct OsdAnalysis {
    std::vector<OsdFrameSample> samples;
    std::optional<OsdMetadata> start;
    std::optional<OsdMetadata> end;
    std::vector<std::string> anomalies;

    bool operator==(const OsdAnalysis&) const = default;

    static Status serialize(JsonWriter& writer, const OsdAnalysis& value);
    //! Reads an object with `samples` and `anomalies` (`start`, `end` may be
    //! missing or null), or an array of four values.
    static Result<OsdAnalysis> deserialize(JsonReader& reader);
};

//! The model's answer for several frames at once.
struct OsdBatchResponse {
    std::vector<OsdMetadata> samples;

    bool operator==(const OsdBatchResponse&) const = default;

    //! Reads an object whose `samples` is required, or a one-element array holding the samples.
    static Result<OsdBatchResponse> deserialize(JsonReader& reader);
};

//! Reads an array of OsdMetadata objects in order; the first bad element ends the read.
Result<std::vector<OsdMetadata>> json_read_osd_metadata_array(JsonReader& reader);

}  // namespace orvane::processor
