/*
 * Converts an analytics record to a JSON document and back, and separately cleans its strings to
 * valid UTF-8 without NUL characters. Writing walks the record from the top, with nested parts
 * handed to helpers that share one writer. Reading mirrors this with one shared reader: a table
 * lists the fields of a struct, and a switch maps the position in that table to the member it
 * fills, so table order and case numbers have to change together. Serializing takes the record as
 * const and does not clean it, so a caller who wants clean text runs the repair first.
 */
#include "processor/analytics.hpp"

#include "util/json_reader.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace orvane::processor {

namespace {

// ---- writing ----

void write_string_member(JsonWriter& writer, std::string_view key, std::string_view value) {
    writer.write_key(key);
    writer.write_string(value);
}

void write_f64_member(JsonWriter& writer, std::string_view key, double value) {
    writer.write_key(key);
    writer.write_f64(value);
}

// Writes just the value; as an object member it needs its key written beforehand, as the callers
// here do for tags and context.
void write_string_array(JsonWriter& writer, const std::vector<std::string>& items) {
    writer.begin_array();
    for (const std::string& item : items) writer.write_string(item);
    writer.end_array();
}

// Returns the shared writer's status, so an error from an earlier member shows up here too and
// stops the record at this point.
Status write_source(JsonWriter& writer, const SourceMeta& source) {
    writer.begin_object();
    write_string_member(writer, "input_path", source.input_path);
    write_string_member(writer, "input_file_name", source.input_file_name);
    json_write_optional_string_field(writer, "extracted_datetime", source.extracted_datetime);
    write_string_member(writer, "extracted_datetime_source", source.extracted_datetime_source);
    writer.end_object();
    return writer.status();
}

void write_event(JsonWriter& writer, const EventRecord& event) {
    writer.begin_object();
    write_string_member(writer, "event_type", event.event_type);
    write_string_member(writer, "event_kind", event.event_kind);
    json_write_optional_string_field(writer, "timestamp", event.timestamp);
    write_string_member(writer, "description", event.description);
    writer.write_key("tags");
    write_string_array(writer, event.tags);
    write_f64_member(writer, "confidence", event.confidence);
    writer.write_key("context");
    // An absent context becomes null and a present but empty one becomes [], a difference that
    // read_event restores through read_nullable.
    if (event.context)
        write_string_array(writer, *event.context);
    else
        writer.write_null();
    json_write_optional_string_field(writer, "notes", event.notes);
    writer.end_object();
}

void write_closed_event(JsonWriter& writer, const ClosedEventRecord& event) {
    writer.begin_object();
    write_string_member(writer, "event_key", event.event_key);
    json_write_optional_string_field(writer, "timestamp", event.timestamp);
    write_string_member(writer, "description", event.description);
    write_f64_member(writer, "confidence", event.confidence);
    writer.end_object();
}

void write_object(JsonWriter& writer, const ObjectExtractionRecord& object) {
    writer.begin_object();
    write_string_member(writer, "object_key", object.object_key);
    json_write_count_field(writer, object.count);
    writer.end_object();
}

void write_location(JsonWriter& writer, const LocationExtractionRecord& location) {
    writer.begin_object();
    write_string_member(writer, "location_key", location.location_key);
    write_f64_member(writer, "confidence", location.confidence);
    writer.write_key("is_primary");
    writer.write_bool(location.is_primary);
    writer.end_object();
}

// Writes the key and the array around the items, while write_item handles one element with the
// same writer. An empty vector still gives a key with an empty array, neither null nor a missing
// member.
template <class T, class WriteItem>
void write_array_member(JsonWriter& writer, std::string_view key, const std::vector<T>& items, WriteItem write_item) {
    writer.write_key(key);
    writer.begin_array();
    for (const T& item : items) write_item(writer, item);
    writer.end_array();
}

// Members are written in the order of kRecordFields, which makes the two easy to compare when a
// field is added. An early return leaves the object open, so the writer's output is of use only
// after success.
Status write_record(JsonWriter& writer, const AnalyticsRecord& record) {
    writer.begin_object();
    write_string_member(writer, "schema_version", record.schema_version);
    write_string_member(writer, "taxonomy_version", record.taxonomy_version);
    writer.write_key("taxonomy_tags");
    write_string_array(writer, record.taxonomy_tags);
    write_string_member(writer, "provider", record.provider);
    write_string_member(writer, "model", record.model);
    json_write_optional_f64_field(writer, "processed_fps", record.processed_fps);
    writer.write_key("processed_height");
    // A missing height is written as null, so the key is present either way.
    if (record.processed_height)
        writer.write_u64(*record.processed_height);
    else
        writer.write_null();
    writer.write_key("source");
    if (Status status = write_source(writer, record.source); !status) return status;
    write_f64_member(writer, "video_duration_seconds", record.video_duration_seconds);
    json_write_optional_f64_field(writer, "overall_flight_time_seconds", record.overall_flight_time_seconds);
    write_string_member(writer, "overall_flight_time_source", record.overall_flight_time_source);
    json_write_optional_string_field(writer, "drone_name", record.drone_name);
    json_write_optional_string_field(writer, "drone_name_source", record.drone_name_source);
    write_string_member(writer, "video_summary", record.video_summary);
    json_write_optional_string_field(writer, "keyframe_timestamp", record.keyframe_timestamp);
    // Unlike processed_height, the osd, sidecar_context and raw_extraction_text members leave out
    // the key altogether when there is no value. The presence test also has to come before the
    // dereference.
    if (record.osd) {
        writer.write_key("osd");
        if (Status status = OsdAnalysis::serialize(writer, *record.osd); !status) return status;
    }
    if (record.sidecar_context) {
        writer.write_key("sidecar_context");
        if (Status status = SidecarContext::serialize(writer, *record.sidecar_context); !status) return status;
    }
    write_array_member(writer, "events", record.events, write_event);
    write_array_member(writer, "closed_events", record.closed_events, write_closed_event);
    write_array_member(writer, "objects", record.objects, write_object);
    write_array_member(writer, "locations", record.locations, write_location);
    json_write_optional_string_field(writer, "primary_location", record.primary_location);
    write_string_member(writer, "timeline_text", record.timeline_text);
    write_string_member(writer, "analysis_mode", record.analysis_mode);
    json_write_optional_string_field(writer, "source_run_id", record.source_run_id);
    if (record.raw_extraction_text) write_string_member(writer, "raw_extraction_text", *record.raw_extraction_text);
    writer.end_object();
    return writer.status();
}

// ---- reading ----

tl::unexpected<std::string> fail_with(Status& status) { return tl::unexpected<std::string>(std::move(status.error())); }

// Tests for null first: a null is consumed and gives an empty optional, and otherwise read() takes
// the value from the same position. Errors from either step go into the outer Result, so a failed
// read is not mistaken for a null. The callable has no parameters and has to capture the reader
// itself.
template <class T, class Read>
Result<std::optional<T>> read_nullable(JsonReader& reader, Read read) {
    auto null = reader.consume_null();
    if (!null) return tl::unexpected<std::string>(std::move(null.error()));
    if (*null) return std::optional<T>();
    auto value = read();
    if (!value) return tl::unexpected<std::string>(std::move(value.error()));
    return std::optional<T>(std::move(*value));
}

// An entry's position is the index that the switch in read_source receives: 0 is input_path, 2 is
// extracted_datetime. Moving an entry without its case would put a value into the wrong member,
// and where both are strings nothing would report it.
constexpr JsonField kSourceFields[] = {
    {"input_path", true}, {"input_file_name", true}, {"extracted_datetime"}, {"extracted_datetime_source", true}};
constexpr JsonStructShape kSourceShape{"struct SourceMeta", kSourceFields};

// The lambda fills a local struct field by field. On failure that partly filled struct is dropped
// and just the error is returned, so callers see a complete result or none.
Result<SourceMeta> read_source(JsonReader& reader) {
    SourceMeta source;
    Status status = json_read_struct(reader, kSourceShape, [&](std::size_t index) -> Status {
        switch (index) {
        case 0: return json_assign(source.input_path, reader.read_string());
        case 1: return json_assign(source.input_file_name, reader.read_string());
        case 2: return json_assign(source.extracted_datetime, reader.read_optional_string());
        // Stands for index 3, the last entry of the table. A field appended to the table without a
        // case of its own would land here and be read into this member.
        default: return json_assign(source.extracted_datetime_source, reader.read_string());
        }
    });
    if (!status) return fail_with(status);
    return source;
}

// Eight entries, so the indices run from 0 to 7 across both rows: description is 3, tags is 4 and
// notes is 7. The three entries without true are timestamp, context and notes, the members held as
// optionals.
constexpr JsonField kEventFields[] = {
    {"event_type", true}, {"event_kind", true}, {"timestamp"}, {"description", true},
    {"tags", true},       {"confidence", true}, {"context"},   {"notes"},
};
constexpr JsonStructShape kEventShape{"struct EventRecord", kEventFields};

Result<EventRecord> read_event(JsonReader& reader) {
    EventRecord event;
    Status status = json_read_struct(reader, kEventShape, [&](std::size_t index) -> Status {
        switch (index) {
        case 0: return json_assign(event.event_type, reader.read_string());
        case 1: return json_assign(event.event_kind, reader.read_string());
        case 2: return json_assign(event.timestamp, reader.read_optional_string());
        case 3: return json_assign(event.description, reader.read_string());
        case 4: return json_assign(event.tags, json_read_string_list(reader));
        case 5: return json_assign(event.confidence, reader.read_f64());
        case 6:
            // The template argument is spelled out because T cannot be deduced from the lambda. A
            // null gives an empty optional, while an array gives a vector even when it has no
            // elements.
            return json_assign(event.context, read_nullable<std::vector<std::string>>(
                                                  reader, [&] { return json_read_string_list(reader); }));
        default: return json_assign(event.notes, reader.read_optional_string());
        }
    });
    if (!status) return fail_with(status);
    return event;
}

// The positions 0 to 3 match the switch in read_closed_event, where confidence, the last entry, is
// taken by the default case.
constexpr JsonField kClosedEventFields[] = {
    {"event_key", true}, {"timestamp"}, {"description", true}, {"confidence", true}};
constexpr JsonStructShape kClosedEventShape{"struct ClosedEventRecord", kClosedEventFields};

Result<ClosedEventRecord> read_closed_event(JsonReader& reader) {
    ClosedEventRecord event;
    Status status = json_read_struct(reader, kClosedEventShape, [&](std::size_t index) -> Status {
        switch (index) {
        case 0: return json_assign(event.event_key, reader.read_string());
        case 1: return json_assign(event.timestamp, reader.read_optional_string());
        case 2: return json_assign(event.description, reader.read_string());
        default: return json_assign(event.confidence, reader.read_f64());
        }
    });
    if (!status) return fail_with(status);
    return event;
}

// With two entries read_object needs no switch: index 0 is the key and the other index is the
// count.
constexpr JsonField kObjectFields[] = {{"object_key", true}, {"count", true}};
constexpr JsonStructShape kObjectShape{"struct ObjectExtractionRecord", kObjectFields};

Result<ObjectExtractionRecord> read_object(JsonReader& reader) {
    ObjectExtractionRecord object;
    Status status = json_read_struct(reader, kObjectShape, [&](std::size_t index) -> Status {
        if (index == 0) return json_assign(object.object_key, reader.read_string());
        // The count is read as a signed 64-bit integer, not as a floating-point number like the
        // confidence values.
        return json_assign(object.count, reader.read_i64());
    });
    if (!status) return fail_with(status);
    return object;
}

// Each of the three entries is marked true, in line with write_location, which writes all three
// unconditionally.
constexpr JsonField kLocationFields[] = {{"location_key", true}, {"confidence", true}, {"is_primary", true}};
constexpr JsonStructShape kLocationShape{"struct LocationExtractionRecord", kLocationFields};

Result<LocationExtractionRecord> read_location(JsonReader& reader) {
    LocationExtractionRecord location;
    Status status = json_read_struct(reader, kLocationShape, [&](std::size_t index) -> Status {
        switch (index) {
        case 0: return json_assign(location.location_key, reader.read_string());
        case 1: return json_assign(location.confidence, reader.read_f64());
        // Index 2, the one boolean in the table; the two cases before it read a string and a
        // number.
        default: return json_assign(location.is_primary, reader.read_bool());
        }
    });
    if (!status) return fail_with(status);
    return location;
}

// Positions are the case numbers in read_record: source is 7, events is 17 and
// raw_extraction_text, the last, is 25. An entry inserted in the middle shifts the later ones, so
// their cases have to be renumbered. An entry added at the end takes 26, and index 25 then needs
// an explicit case, as the default would otherwise receive both.
constexpr JsonField kRecordFields[] = {
    {"schema_version", true},
    {"taxonomy_version", true},
    {"taxonomy_tags", true},
    {"provider", true},
    {"model", true},
    {"processed_fps"},
    {"processed_height"},
    {"source", true},
    {"video_duration_seconds", true},
    {"overall_flight_time_seconds"},
    {"overall_flight_time_source", true},
    {"drone_name"},
    {"drone_name_source"},
    {"video_summary", true},
    {"keyframe_timestamp"},
    {"osd"},
    {"sidecar_context"},
    {"events"},
    {"closed_events"},
    {"objects"},
    {"locations"},
    {"primary_location"},
    {"timeline_text"},
    {"analysis_mode"},
    {"source_run_id"},
    {"raw_extraction_text"},
};
constexpr JsonStructShape kRecordShape{"struct AnalyticsRecord", kRecordFields};

Result<AnalyticsRecord> read_record(JsonReader& reader) {
    AnalyticsRecord record;
    // Set before reading, so that a document without analysis_mode keeps the default; when the key
    // is there, case 23 overwrites it. Set afterwards, it would replace the value just read.
    record.analysis_mode = default_analysis_mode();
    Status status = json_read_struct(reader, kRecordShape, [&](std::size_t index) -> Status {
        switch (index) {
        case 0: return json_assign(record.schema_version, reader.read_string());
        case 1: return json_assign(record.taxonomy_version, reader.read_string());
        case 2: return json_assign(record.taxonomy_tags, json_read_string_list(reader));
        case 3: return json_assign(record.provider, reader.read_string());
        case 4: return json_assign(record.model, reader.read_string());
        case 5: return json_assign(record.processed_fps, reader.read_optional_f64());
        case 6: return json_assign(record.processed_height, reader.read_optional_u32());
        // The nested reader continues on the same JsonReader and consumes the whole source object,
        // so the outer loop resumes at the next member. Its error passes through json_assign and
        // ends the outer read as well.
        case 7: return json_assign(record.source, read_source(reader));
        case 8: return json_assign(record.video_duration_seconds, reader.read_f64());
        case 9: return json_assign(record.overall_flight_time_seconds, reader.read_optional_f64());
        case 10: return json_assign(record.overall_flight_time_source, reader.read_string());
        case 11: return json_assign(record.drone_name, reader.read_optional_string());
        case 12: return json_assign(record.drone_name_source, reader.read_optional_string());
        case 13: return json_assign(record.video_summary, reader.read_string());
        case 14: return json_assign(record.keyframe_timestamp, reader.read_optional_string());
        case 15:
            // Accepts an explicit null as well as an object, although write_record leaves out the
            // key when there is no osd.
            return json_assign(record.osd,
                               read_nullable<OsdAnalysis>(reader, [&] { return OsdAnalysis::deserialize(reader); }));
        case 16:
            return json_assign(record.sidecar_context, read_nullable<SidecarContext>(
                                                           reader, [&] { return SidecarContext::deserialize(reader); }));
        case 17:
            // The callback reads one element per call from the shared reader, and an element that
            // fails makes the list, and with it the record, fail.
            return json_assign(record.events, json_read_list<EventRecord>(reader, [&] { return read_event(reader); }));
        case 18:
            return json_assign(record.closed_events, json_read_list<ClosedEventRecord>(
                                                         reader, [&] { return read_closed_event(reader); }));
        case 19:
            return json_assign(record.objects,
                               json_read_list<ObjectExtractionRecord>(reader, [&] { return read_object(reader); }));
        case 20:
            return json_assign(record.locations, json_read_list<LocationExtractionRecord>(
                                                     reader, [&] { return read_location(reader); }));
        case 21: return json_assign(record.primary_location, reader.read_optional_string());
        case 22: return json_assign(record.timeline_text, reader.read_string());
        case 23: return json_assign(record.analysis_mode, reader.read_string());
        case 24: return json_assign(record.source_run_id, reader.read_optional_string());
        // Index 25, the last entry of kRecordFields.
        default: return json_assign(record.raw_extraction_text, reader.read_optional_string());
        }
    });
    if (!status) return fail_with(status);
    return record;
}

}  // namespace

namespace {

// Text that is already fine returns after the scan without being rewritten. Otherwise invalid
// UTF-8 is replaced first and NULs are erased second. The order matters: in the bytes C3 00 A9 the
// NUL keeps two broken halves apart, and erasing it first would join them into a valid character
// that was not in the text.
void repair(std::string& text) {
    if (is_valid_utf8(text) && text.find('\0') == std::string::npos) return;
    text = utf8_lossy(text);
    std::erase(text, '\0');
}

// An empty optional stays empty, and a present string stays present even if erasing NULs leaves
// nothing of it.
void repair(std::optional<std::string>& text) {
    if (text) repair(*text);
}

// Elements are repaired in place and not removed, so the list keeps its length and order.
void repair(std::vector<std::string>& texts) {
    for (auto& text : texts) repair(text);
}

// Stands after the string overloads because its calls resolve to them. Without metadata there is
// nothing to do, and the check guards the dereferences below.
void repair(std::optional<OsdMetadata>& metadata) {
    if (!metadata) return;
    repair(metadata->drone_name);
    repair(metadata->vtx_type);
    repair(metadata->flight_mode);
}

}  // namespace

// Edits the record in place and covers the members named here, one by one. A text member added to
// the record is not repaired until it is added to this function too; the compiler gives no hint.
void repair_record_text(AnalyticsRecord& record) {
    // The braced list holds pointers, so the loop changes the record's own strings rather than
    // copies. auto needs one common pointer type for the list, which is why plain and optional
    // strings go in separate loops.
    for (auto* text : {&record.schema_version, &record.taxonomy_version, &record.provider, &record.model,
                       &record.source.input_path, &record.source.input_file_name,
                       &record.source.extracted_datetime_source, &record.overall_flight_time_source,
                       &record.video_summary, &record.timeline_text, &record.analysis_mode}) {
        repair(*text);
    }
    for (auto* text : {&record.source.extracted_datetime, &record.drone_name, &record.drone_name_source,
                       &record.keyframe_timestamp, &record.primary_location, &record.source_run_id,
                       &record.raw_extraction_text}) {
        repair(*text);
    }
    repair(record.taxonomy_tags);
    if (record.osd) {
        for (auto& sample : record.osd->samples) {
            repair(sample.anchor_event_type);
            repair(sample.sample_position);
            // The overload for OsdMetadata takes an optional, so the sample's metadata is moved
            // into one, repaired and moved back. The repair changes strings inside it but does not
            // empty it, which the dereference on the way back depends on.
            std::optional<OsdMetadata> metadata = std::move(sample.metadata);
            repair(metadata);
            sample.metadata = std::move(*metadata);
        }
        repair(record.osd->start);
        repair(record.osd->end);
        repair(record.osd->anomalies);
    }
    // The context can be present without osd data, so both levels are tested, the outer one first
    // because the inner test dereferences it.
    if (record.sidecar_context && record.sidecar_context->osd) {
        auto& sidecar = *record.sidecar_context->osd;
        repair(sidecar.path);
        repair(sidecar.status);
        repair(sidecar.model);
        repair(sidecar.warning);
        repair(sidecar.normalized_excerpt);
        // The parsed values have a presence of their own: a sidecar may have a path and status but
        // nothing parsed.
        if (sidecar.parsed) {
            for (auto* text : {&sidecar.parsed->drone_name, &sidecar.parsed->on_time, &sidecar.parsed->total_arm,
                               &sidecar.parsed->vtx_type}) {
                repair(*text);
            }
        }
    }
    for (auto& event : record.events) {
        repair(event.event_type);
        repair(event.event_kind);
        repair(event.timestamp);
        repair(event.description);
        repair(event.tags);
        // There is no overload for an optional vector, so presence is tested here and the vector
        // itself is passed on.
        if (event.context) repair(*event.context);
        repair(event.notes);
    }
    for (auto& event : record.closed_events) {
        repair(event.event_key);
        repair(event.timestamp);
        repair(event.description);
    }
    for (auto& object : record.objects) repair(object.object_key);
    for (auto& location : record.locations) repair(location.location_key);
}

Result<std::string> serialize_record(const AnalyticsRecord& record, OutputFormat format) {
    // Text output is not a form of the whole record: it is just the raw extraction text, and a
    // record without one gives an empty string rather than an error. deserialize_record expects
    // JSON, so it is no counterpart to this branch.
    if (format == OutputFormat::Text) return record.raw_extraction_text.value_or(std::string());
    JsonWriter writer;
    // Writer failures are sticky, so finish() reports the first one either way.
    (void)write_record(writer, record);
    // This is where a failure in write_record surfaces, its status having been dropped above;
    // without this check an incomplete document could be returned.
    auto document = writer.finish();
    if (!document) return fail("JSON serialization failed: " + document.error());
    return document;
}

// Counterpart of the JSON branch above. The strings come back as read, since repair_record_text is
// not called here either.
Result<AnalyticsRecord> deserialize_record(std::string_view text) {
    return json_read_document(text, [](JsonReader& reader) { return read_record(reader); });
}

}  // namespace orvane::processor
