/*
 * Converts the sidecar records to and from JSON over a streaming writer and reader. Each record
 * pairs a hand-written serializer with a reader driven by a table of member names:
 * json_read_struct matches a member against the table and hands its index to a callback, whose
 * switch picks the field to fill. The records nest, so the outer functions call the inner ones on
 * the same writer or reader, which then stands inside the outer object. The first error reported
 * ends the work and is passed up with its text unchanged.
 */
#include "processor/sidecar_context.hpp"

#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace orvane::processor {

namespace {

// The position in this table is the index that OsdSidecarParsed::deserialize switches on:
// "min_battery" is the fourth entry and so case 3. Moving or inserting a name means renumbering
// the cases, and it also changes the order expected of the array form.
constexpr JsonField kParsedFields[] = {
    {"drone_name"}, {"on_time"},  {"total_arm"}, {"min_battery"}, {"battery"},
    {"min_rssi"},   {"max_current"}, {"used_mah"}, {"vtx_type"},  {"confidence"},
};
constexpr JsonStructShape kParsedShape{"struct OsdSidecarParsed", kParsedFields, true};

// Entries marked true are the members a document must contain; the rest may be left out and then
// keep their empty defaults. The order again fixes the case numbers, with "parsed", index 6, taken
// by the default branch.
constexpr JsonField kContextFields[] = {
    {"path", true},  {"status", true}, {"model"}, {"warning"}, {"normalized_lines", true},
    {"normalized_excerpt"}, {"parsed"},
};
constexpr JsonStructShape kContextShape{"struct OsdSidecarContext", kContextFields};

// With a single member the index can be nothing but 0, which is why the callback of
// SidecarContext::deserialize ignores it.
constexpr JsonField kSidecarFields[] = {{"osd"}};
constexpr JsonStructShape kSidecarShape{"struct SidecarContext", kSidecarFields};

// Leaves out the key as well as the value when there is nothing to write, so the test has to come
// before write_key. OsdSidecarParsed differs: it keeps the key and writes null.
void write_string_if_present(JsonWriter& writer, std::string_view key, const std::optional<std::string>& value) {
    if (!value) return;
    writer.write_key(key);
    writer.write_string(*value);
}

}  // namespace

// The braced list is evaluated from left to right, which gives the members their fixed order. All
// ten writes have run before the loop looks at the first status, so a failed write does not stop
// the later ones; the earliest failure is the one returned.
Status OsdSidecarParsed::serialize(JsonWriter& writer, const OsdSidecarParsed& value) {
    writer.begin_object();
    for (auto status : {
             json_write_optional_string_field(writer, "drone_name", value.drone_name),
             json_write_optional_string_field(writer, "on_time", value.on_time),
             json_write_optional_string_field(writer, "total_arm", value.total_arm),
             json_write_optional_f64_field(writer, "min_battery", value.min_battery),
             json_write_optional_f64_field(writer, "battery", value.battery),
             json_write_optional_f64_field(writer, "min_rssi", value.min_rssi),
             json_write_optional_f64_field(writer, "max_current", value.max_current),
             json_write_optional_f64_field(writer, "used_mah", value.used_mah),
             json_write_optional_string_field(writer, "vtx_type", value.vtx_type),
             json_write_optional_f64_field(writer, "confidence", value.confidence),
         }) {
        if (!status) return status;
    }
    writer.end_object();
    return writer.status();
}

// Members that do not occur in the input stay empty, because `value` starts out empty and the
// callback touches just the fields it is called for.
Result<OsdSidecarParsed> OsdSidecarParsed::deserialize(JsonReader& reader) {
    OsdSidecarParsed value;
    Status status = json_read_struct(reader, kParsedShape, [&](std::size_t index) -> Status {
        switch (index) {
        case 0: return json_assign(value.drone_name, reader.read_optional_string());
        case 1: return json_assign(value.on_time, reader.read_optional_string());
        case 2: return json_assign(value.total_arm, reader.read_optional_string());
        case 3: return json_assign(value.min_battery, reader.read_optional_f64());
        case 4: return json_assign(value.battery, reader.read_optional_f64());
        case 5: return json_assign(value.min_rssi, reader.read_optional_f64());
        case 6: return json_assign(value.max_current, reader.read_optional_f64());
        case 7: return json_assign(value.used_mah, reader.read_optional_f64());
        case 8: return json_assign(value.vtx_type, reader.read_optional_string());
        // Index 9, the last entry of kParsedFields. An eleventh member would land here too unless
        // it gets a case of its own.
        default: return json_assign(value.confidence, reader.read_optional_f64());
        }
    });
    if (!status) return tl::unexpected<std::string>(std::move(status.error()));
    return value;
}

Status OsdSidecarContext::serialize(JsonWriter& writer, const OsdSidecarContext& value) {
    writer.begin_object();
    writer.write_key("path");
    writer.write_string(value.path);
    writer.write_key("status");
    writer.write_string(value.status);
    write_string_if_present(writer, "model", value.model);
    write_string_if_present(writer, "warning", value.warning);
    writer.write_key("normalized_lines");
    writer.write_u64(value.normalized_lines);
    write_string_if_present(writer, "normalized_excerpt", value.normalized_excerpt);
    // An error inside the nested object returns before end_object, so after a failure the writer's
    // text is incomplete and must be dropped.
    if (value.parsed) {
        writer.write_key("parsed");
        if (Status status = OsdSidecarParsed::serialize(writer, *value.parsed); !status) return status;
    }
    writer.end_object();
    return writer.status();
}

// Reads the plain members directly and hands the nested "parsed" object to
// OsdSidecarParsed::deserialize.
Result<OsdSidecarContext> OsdSidecarContext::deserialize(JsonReader& reader) {
    OsdSidecarContext value;
    Status status = json_read_struct(reader, kContextShape, [&](std::size_t index) -> Status {
        switch (index) {
        case 0: return json_assign(value.path, reader.read_string());
        case 1: return json_assign(value.status, reader.read_string());
        case 2: return json_assign(value.model, reader.read_optional_string());
        case 3: return json_assign(value.warning, reader.read_optional_string());
        case 4: return json_assign(value.normalized_lines, reader.read_u64());
        case 5: return json_assign(value.normalized_excerpt, reader.read_optional_string());
        default: {
            // The null test has to come first: a null is consumed and leaves `parsed` absent,
            // while any other value is left in place for the nested reader. A reader error is a
            // third outcome and is passed on, not taken for "not null".
            auto null = reader.consume_null();
            if (!null) return tl::unexpected<std::string>(std::move(null.error()));
            if (*null) return {};
            auto parsed = OsdSidecarParsed::deserialize(reader);
            if (!parsed) return tl::unexpected<std::string>(std::move(parsed.error()));
            value.parsed = std::move(*parsed);
            return {};
        }
        }
    });
    if (!status) return tl::unexpected<std::string>(std::move(status.error()));
    return value;
}

Status SidecarContext::serialize(JsonWriter& writer, const SidecarContext& value) {
    writer.begin_object();
    if (value.osd) {
        writer.write_key("osd");
        if (Status status = OsdSidecarContext::serialize(writer, *value.osd); !status) return status;
    }
    writer.end_object();
    return writer.status();
}

// An explicit null, a missing key and an empty object all give the same result, a context without
// `osd`.
Result<SidecarContext> SidecarContext::deserialize(JsonReader& reader) {
    SidecarContext value;
    Status status = json_read_struct(reader, kSidecarShape, [&](std::size_t) -> Status {
        auto null = reader.consume_null();
        if (!null) return tl::unexpected<std::string>(std::move(null.error()));
        if (*null) return {};
        auto osd = OsdSidecarContext::deserialize(reader);
        if (!osd) return tl::unexpected<std::string>(std::move(osd.error()));
        value.osd = std::move(*osd);
        return {};
    });
    if (!status) return tl::unexpected<std::string>(std::move(status.error()));
    return value;
}

}  // namespace orvane::processor
