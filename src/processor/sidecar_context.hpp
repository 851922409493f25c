// What was read from a sidecar telemetry file beside a recording.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace orvane {
class JsonReader;
class JsonWriter;
}  // namespace orvane

namespace orvane::processor {

//! The text model's reading of a sidecar; every member may be missing.
struct OsdSidecarParsed {
    std::optional<std::string> drone_name;
    std::optional<std::string> on_time;
    std::optional<std::string> total_arm;
    std::optional<double> min_battery;
    std::optional<double> battery;
    std::optional<double> min_rssi;
    std::optional<double> max_current;
    std::optional<double> used_mah;
    std::optional<std::string> vtx_type;
    std::optional<double> confidence;

    bool operator==(const OsdSidecarParsed&) const = default;

    //! Writes an object with all ten members in order, absent or non-finite values as null.
    static Status serialize(JsonWriter& writer, const OsdSidecarParsed& value);
    //! Reads an object with any subset of the members (null is absent), or an
    //! array of exactly ten values in member order.
    static Result<OsdSidecarParsed> deserialize(JsonReader& reader);
};

struct OsdSidecarContext {
    std::string path;
    //! "discovered", "parsed", "parse_error", "model_error", "normalize_error" or "unsupported_provider".
    std::string status;
    std::optional<std::string> model;
    std::optional<std::string> warning;
    std::uint64_t normalized_lines = 0;
    std::optional<std::string> normalized_excerpt;
    std::optional<OsdSidecarParsed> parsed;

    bool operator==(const OsdSidecarContext&) const = default;

    //! Writes `path`, `status`, `normalized_lines` and the optional members that are present.
    static Status serialize(JsonWriter& writer, const OsdSidecarContext& value);
    //! Reads an object in which `path`, `status` and `normalized_lines` are required.
    static Result<OsdSidecarContext> deserialize(JsonReader& reader);
};

struct SidecarContext {
    std::optional<OsdSidecarContext> osd;

    bool operator==(const SidecarContext&) const = default;

    //! Writes an object holding `osd` when present, "{}" otherwise.
    static Status serialize(JsonWriter& writer, const SidecarContext& value);
    //! Reads an object; a missing or null `osd` is absent.
    static Result<SidecarContext> deserialize(JsonReader& reader);
};

}  // namespace orvane::processor
