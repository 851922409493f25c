/*
 * Converts the OSD telemetry structs to JSON and back through JsonWriter and JsonReader. Reading
 * is table driven: a field table names the members, json_read_struct calls back with an index into
 * that table, and the callback stores the value in the matching member. The analysis and batch
 * readers pass the same reader object down to the sample and metadata readers, which consume the
 * nested values. Errors travel upwards as Status or Result, and a failed read returns its error
 * instead of a partly filled struct.
 */
#include "processor/osd_metadata.hpp"

#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace orvane::processor {

namespace {

// The position in this table is the index that OsdMetadata::deserialize switches on, and also the
// order of the array form. Moving an entry without its case would store a value in the wrong
// member; rssi and link_quality are both numbers, so nothing would fail. No entry carries the true
// flag because any of the ten may be missing.
constexpr JsonField kMetadataFields[] = {
    {"drone_name"},          {"rssi"},     {"link_quality"},          {"vtx_reception"},  {"vtx_type"},
    {"flight_mode"},         {"drone_battery_level"}, {"goggles_battery_level"}, {"throttle_level"}, {"temperature"},
};
constexpr JsonStructShape kMetadataShape{"struct OsdMetadata", kMetadataFields, true};

// The true flag marks a member that an object must contain: a sample without its metadata is
// refused, while a metadata object with no members is accepted.
constexpr JsonField kSampleFields[] = {
    {"anchor_event_type", true},        {"anchor_timestamp_seconds", true}, {"sample_position", true},
    {"sample_timestamp_seconds", true}, {"metadata", true},
};
constexpr JsonStructShape kSampleShape{"struct OsdFrameSample", kSampleFields, true};

// start and end lack the flag, so an object may leave them out; they then stay absent, as in a
// default-constructed OsdAnalysis.
constexpr JsonField kAnalysisFields[] = {{"samples", true}, {"start"}, {"end"}, {"anomalies", true}};
constexpr JsonStructShape kAnalysisShape{"struct OsdAnalysis", kAnalysisFields, true};

constexpr JsonField kBatchFields[] = {{"samples", true}};
constexpr JsonStructShape kBatchShape{"struct OsdBatchResponse", kBatchFields, true};

// The key goes out before the value is tested, so an absent block appears as a null member and is
// not dropped from the object.
Status write_optional_metadata(JsonWriter& writer, std::string_view key, const std::optional<OsdMetadata>& value) {
    writer.write_key(key);
    if (!value) {
        writer.write_null();
        return writer.status();
    }
    return OsdMetadata::serialize(writer, *value);
}

// consume_null has three outcomes: an error, true for a null, and false for some other value. Only
// the last goes on to OsdMetadata::deserialize, which expects an object or an array, so null has
// to be tested first.
Result<std::optional<OsdMetadata>> read_optional_metadata(JsonReader& reader) {
    auto null = reader.consume_null();
    if (!null) return tl::unexpected<std::string>(std::move(null.error()));
    if (*null) return std::optional<OsdMetadata>();
    auto value = OsdMetadata::deserialize(reader);
    if (!value) return tl::unexpected<std::string>(std::move(value.error()));
    return std::optional<OsdMetadata>(std::move(*value));
}

}  // namespace

Status OsdMetadata::serialize(JsonWriter& writer, const OsdMetadata& value) {
    writer.begin_object();
    // C++ evaluates a braced list from left to right, which fixes the member order in the output.
    // The loop starts only after all ten writes have been attempted: it picks out the first failed
    // status but does not stop the writes after it.
    for (auto status : {
             json_write_optional_string_field(writer, "drone_name", value.drone_name),
             json_write_optional_f64_field(writer, "rssi", value.rssi),
             json_write_optional_f64_field(writer, "link_quality", value.link_quality),
             json_write_optional_f64_field(writer, "vtx_reception", value.vtx_reception),
             json_write_optional_string_field(writer, "vtx_type", value.vtx_type),
             json_write_optional_string_field(writer, "flight_mode", value.flight_mode),
             json_write_optional_f64_field(writer, "drone_battery_level", value.drone_battery_level),
             json_write_optional_f64_field(writer, "goggles_battery_level", value.goggles_battery_level),
             json_write_optional_f64_field(writer, "throttle_level", value.throttle_level),
             json_write_optional_f64_field(writer, "temperature", value.temperature),
         }) {
        if (!status) return status;
    }
    writer.end_object();
    return writer.status();
}

Result<OsdMetadata> OsdMetadata::deserialize(JsonReader& reader) {
    OsdMetadata value;
    // A member that is not in the input gets no callback and keeps its default, absent. For
    // {"rssi": 90}, case 1 sets rssi and the other nine stay empty.
    Status status = json_read_struct(reader, kMetadataShape, [&](std::size_t index) -> Status {
        switch (index) {
        case 0: return json_assign(value.drone_name, reader.read_optional_string());
        case 1: return json_assign(value.rssi, reader.read_optional_f64());
        case 2: return json_assign(value.link_quality, reader.read_optional_f64());
        case 3: return json_assign(value.vtx_reception, reader.read_optional_f64());
        case 4: return json_assign(value.vtx_type, reader.read_optional_string());
        case 5: return json_assign(value.flight_mode, reader.read_optional_string());
        case 6: return json_assign(value.drone_battery_level, reader.read_optional_f64());
        case 7: return json_assign(value.goggles_battery_level, reader.read_optional_f64());
        case 8: return json_assign(value.throttle_level, reader.read_optional_f64());
        // Index 9, the last table entry. A field appended to the table needs its own case,
        // otherwise it would land here and overwrite temperature.
        default: return json_assign(value.temperature, reader.read_optional_f64());
        }
    });
    if (!status) return tl::unexpected<std::string>(std::move(status.error()));
    return value;
}

Status OsdFrameSample::serialize(JsonWriter& writer, const OsdFrameSample& value) {
    writer.begin_object();
    writer.write_key("anchor_event_type");
    writer.write_string(value.anchor_event_type);
    writer.write_key("anchor_timestamp_seconds");
    writer.write_f64(value.anchor_timestamp_seconds);
    writer.write_key("sample_position");
    writer.write_string(value.sample_position);
    writer.write_key("sample_timestamp_seconds");
    writer.write_f64(value.sample_timestamp_seconds);
    writer.write_key("metadata");
    // On failure the function returns before end_object, so the output written so far is
    // incomplete.
    if (Status status = OsdMetadata::serialize(writer, value.metadata); !status) return status;
    writer.end_object();
    return writer.status();
}

Result<OsdFrameSample> OsdFrameSample::deserialize(JsonReader& reader) {
    OsdFrameSample value;
    Status status = json_read_struct(reader, kSampleShape, [&](std::size_t index) -> Status {
        switch (index) {
        case 0: return json_assign(value.anchor_event_type, reader.read_string());
        case 1: return json_assign(value.anchor_timestamp_seconds, reader.read_f64());
        case 2: return json_assign(value.sample_position, reader.read_string());
        case 3: return json_assign(value.sample_timestamp_seconds, reader.read_f64());
        default: return json_assign(value.metadata, OsdMetadata::deserialize(reader));
        }
    });
    if (!status) return tl::unexpected<std::string>(std::move(status.error()));
    return value;
}

Status OsdAnalysis::serialize(JsonWriter& writer, const OsdAnalysis& value) {
    writer.begin_object();
    writer.write_key("samples");
    writer.begin_array();
    for (const OsdFrameSample& sample : value.samples)
        if (Status status = OsdFrameSample::serialize(writer, sample); !status) return status;
    writer.end_array();
    if (Status status = write_optional_metadata(writer, "start", value.start); !status) return status;
    if (Status status = write_optional_metadata(writer, "end", value.end); !status) return status;
    writer.write_key("anomalies");
    writer.begin_array();
    for (const std::string& anomaly : value.anomalies) writer.write_string(anomaly);
    writer.end_array();
    writer.end_object();
    return writer.status();
}

Result<OsdAnalysis> OsdAnalysis::deserialize(JsonReader& reader) {
    OsdAnalysis value;
    Status status = json_read_struct(reader, kAnalysisShape, [&](std::size_t index) -> Status {
        switch (index) {
        case 0:
            return json_assign(value.samples,
                               json_read_list<OsdFrameSample>(reader, [&] { return OsdFrameSample::deserialize(reader); }));
        // Null and a missing member both end up absent, by different routes:
        // read_optional_metadata returns an empty optional for null, and for a missing member this
        // case does not run.
        case 1: return json_assign(value.start, read_optional_metadata(reader));
        case 2: return json_assign(value.end, read_optional_metadata(reader));
        default: return json_assign(value.anomalies, json_read_string_list(reader));
        }
    });
    if (!status) return tl::unexpected<std::string>(std::move(status.error()));
    return value;
}

Result<std::vector<OsdMetadata>> json_read_osd_metadata_array(JsonReader& reader) {
    return json_read_list<OsdMetadata>(reader, [&] { return OsdMetadata::deserialize(reader); });
}

Result<OsdBatchResponse> OsdBatchResponse::deserialize(JsonReader& reader) {
    OsdBatchResponse value;
    // The index is ignored because kBatchFields has a single entry; a second field would need a
    // switch as in the other readers.
    Status status = json_read_struct(reader, kBatchShape, [&](std::size_t) -> Status {
        return json_assign(value.samples, json_read_osd_metadata_array(reader));
    });
    if (!status) return tl::unexpected<std::string>(std::move(status.error()));
    return value;
}

}  // namespace orvane::processor
