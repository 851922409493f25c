/*
 * Pins how the OSD types are written to and read from JSON, down to the exact error texts and
 * columns. Reading goes through json_read_document(), which hands a JsonReader to the type's own
 * reader and then refuses leftover text. The structs can be read from an object or from an array
 * holding their members in order. Unknown object members are skipped, while repeated names, wrong
 * types and wrong array lengths are errors.
 */
#include "processor/osd_metadata.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "processor/sidecar_context.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace orvane::processor {
namespace {

OsdMetadata with_rssi(double rssi) {
    OsdMetadata metadata;
    metadata.rssi = rssi;
    return metadata;
}

// The lambda reads one value; json_read_document() then checks that nothing but the end of the
// text follows, which is where "trailing characters" comes from.
Result<OsdMetadata> read_metadata(std::string_view text) {
    return json_read_document(text, [](JsonReader& r) { return OsdMetadata::deserialize(r); });
}

TEST(OsdMetadataJson, WritesAllTenMembersWithNullForAbsentAndNonFinite) {
    OsdMetadata metadata;
    metadata.rssi = -72.0;
    // JSON has no NaN, so this value must come out as null instead of making the writer fail.
    metadata.drone_battery_level = std::nan("");
    JsonWriter writer;
    ASSERT_TRUE(OsdMetadata::serialize(writer, metadata));
    auto text = writer.finish();
    ASSERT_TRUE(text) << text.error();
    // Absent members are written out too, so the text has the same ten names in the same order
    // whatever is set. The whole number keeps its ".0".
    EXPECT_EQ(*text, R"({
  "drone_name": null,
  "rssi": -72.0,
  "link_quality": null,
  "vtx_reception": null,
  "vtx_type": null,
  "flight_mode": null,
  "drone_battery_level": null,
  "goggles_battery_level": null,
  "throttle_level": null,
  "temperature": null
})");
    auto read = read_metadata(*text);
    ASSERT_TRUE(read) << read.error();
    // The round trip is not exact: NaN was written as null and comes back as absent, so the result
    // equals metadata with the rssi alone.
    EXPECT_EQ(*read, with_rssi(-72.0));
}

TEST(OsdMetadataJson, ReadsObjectsAndTenElementArrays) {
    // The cases cover an integer read as a double, an unknown member skipped whatever its type,
    // null treated like a missing member, and a vtx_type taken as plain text. In the array form
    // the position decides the member, so null has to hold the place of an absent value.
    struct Case {
        const char* json;
        OsdMetadata want;
    } cases[] = {
        {R"({"rssi": -72, "battery_voltage": "4.1V"})", with_rssi(-72.0)},
        {R"({"rssi": null, "vtx_type": "digital_hdzero"})",
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "digital_hdzero", std::nullopt, std::nullopt,
          std::nullopt, std::nullopt, std::nullopt}},
        {R"({})", {}},
        {R"(["Quad", -60, 99, 4, "analog", "ACRO", 3.9, 4.0, 50, 45])",
         {"Quad", -60.0, 99.0, 4.0, "analog", "ACRO", 3.9, 4.0, 50.0, 45.0}},
        {R"([null, null, null, null, null, null, null, null, null, null])", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = read_metadata(c.json);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, c.want);
    }
}

TEST(OsdMetadataJson, RejectsWrongTypesRepeatsAndWrongLengths) {
    // Scalars are reported at their last character: in {"rssi": "-72"} the string ends at column
    // 14. A repeated name is reported where the second name ends, before its value is read. Wrong
    // lengths are reported at the closing bracket. Where an array has two faults, the first one
    // met counts: eleven ones fail on the first element, which should be a string, while eleven
    // elements with fitting types get as far as the length check.
    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"rssi": "-72"})", "invalid type: string \"-72\", expected a 64-bit float at line 1 column 14"},
        {R"({"drone_battery_level": "4.16V"})",
         "invalid type: string \"4.16V\", expected a 64-bit float at line 1 column 31"},
        {R"({"drone_name": 7})", "invalid type: integer `7`, expected a string at line 1 column 16"},
        {R"({"rssi": 1, "rssi": 1})", "duplicate field `rssi` at line 1 column 18"},
        {"null", "invalid type: null, expected struct OsdMetadata at line 1 column 4"},
        {"4.2", "invalid type: floating point `4.2`, expected struct OsdMetadata at line 1 column 3"},
        {R"(["Quad"])", "invalid length 1, expected struct OsdMetadata with 10 elements at line 1 column 8"},
        {R"([1,1,1,1,1,1,1,1,1,1,1])",
         "invalid type: integer `1`, expected a string at line 1 column 2"},
        {R"([null,1,1,1,null,null,1,1,1,1,1])",
         "invalid length 11, expected struct OsdMetadata with 10 elements at line 1 column 32"},
        {R"({"rssi": 1} x)", "trailing characters at line 1 column 13"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = read_metadata(c.json);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
}

// One bad element fails the whole array, so the good elements before it are not returned.
TEST(OsdMetadataArray, ReadsElementsInOrderAndStopsAtTheFirstBadOne) {
    auto read = [](std::string_view text) {
        return json_read_document(text, [](JsonReader& r) { return json_read_osd_metadata_array(r); });
    };
    auto empty = read("[]");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());

    // The unknown member holds an object, so skipping it has to consume a nested value.
    auto two = read(R"([{"rssi": 1}, {"rssi": 2, "x": {}}])");
    ASSERT_TRUE(two) << two.error();
    EXPECT_EQ(*two, (std::vector<OsdMetadata>{with_rssi(1.0), with_rssi(2.0)}));

    // Null is allowed for a member of OsdMetadata but not in place of an element. Maps are
    // reported at their opening brace, column 1 here, and not at their end as scalars are.
    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {"[null]", "invalid type: null, expected struct OsdMetadata at line 1 column 5"},
        {R"([{}, "x"])", "invalid type: string \"x\", expected struct OsdMetadata at line 1 column 8"},
        {"[{}, true]", "invalid type: boolean `true`, expected struct OsdMetadata at line 1 column 9"},
        {"null", "invalid type: null, expected a sequence at line 1 column 4"},
        {R"({"samples": []})", "invalid type: map, expected a sequence at line 1 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto bad = read(c.json);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), c.error);
    }
}

TEST(OsdBatchResponseJson, ReadsSamplesFromObjectOrOneElementArray) {
    // In [[{}]] the outer array is the struct in array form with its one member, and the inner
    // array is the list of samples. An empty list is valid, but leaving the member out is an
    // error.
    auto read = [](std::string_view text) {
        return json_read_document(text, [](JsonReader& r) { return OsdBatchResponse::deserialize(r); });
    };
    struct Case {
        const char* json;
        std::size_t samples;
        const char* error;  // empty: reads
    } cases[] = {
        {R"({"samples": []})", 0, ""},
        {R"({"note": "ok", "samples": [{}, {"rssi": -50}]})", 2, ""},
        {R"([[{}]])", 1, ""},
        {"{}", 0, "missing field `samples` at line 1 column 2"},
        {R"({"samples": [], "samples": []})", 0, "duplicate field `samples` at line 1 column 25"},
        {R"({"samples": {}})", 0, "invalid type: map, expected a sequence at line 1 column 13"},
        {R"([])", 0, "invalid length 0, expected struct OsdBatchResponse with 1 element at line 1 column 2"},
        {"\"samples\"",
         0, "invalid type: string \"samples\", expected struct OsdBatchResponse at line 1 column 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto batch = read(c.json);
        // The error text doubles as the switch between the two kinds of case.
        if (*c.error == '\0') {
            ASSERT_TRUE(batch) << batch.error();
            EXPECT_EQ(batch->samples.size(), c.samples);
        } else {
            ASSERT_FALSE(batch);
            EXPECT_EQ(batch.error(), c.error);
        }
    }
}

TEST(OsdAnalysisJson, ReadsObjectAndArrayForms) {
    auto read = [](std::string_view text) {
        return json_read_document(text, [](JsonReader& r) { return OsdAnalysis::deserialize(r); });
    };
    // The sample is itself in array form, with its metadata as a nested object. Leaving out start
    // and end is allowed and gives absent values, in contrast to anomalies below.
    auto no_ends = read(R"({"samples": [["osd_start", 0, "after", 0.5, {"rssi": -60}]], "anomalies": []})");
    ASSERT_TRUE(no_ends) << no_ends.error();
    ASSERT_EQ(no_ends->samples.size(), 1u);
    EXPECT_EQ(no_ends->samples[0], (OsdFrameSample{"osd_start", 0.0, "after", 0.5, with_rssi(-60.0)}));
    EXPECT_FALSE(no_ends->start || no_ends->end);

    // The order of the members is samples, start, end, anomalies; the null stands for the absent
    // end.
    auto array = read(R"([[], {"drone_name": "Q"}, null, ["battery_end_low"]])");
    ASSERT_TRUE(array) << array.error();
    ASSERT_TRUE(array->start);
    EXPECT_EQ(array->start->drone_name, "Q");
    EXPECT_EQ(array->anomalies, std::vector<std::string>{"battery_end_low"});

    // The inner array has three of the five elements, and column 31 is its own closing bracket,
    // not that of the outer list.
    auto short_sample = read(R"({"samples": [["a", 1, "before"]], "anomalies": []})");
    ASSERT_FALSE(short_sample);
    EXPECT_EQ(short_sample.error(),
              "invalid length 3, expected struct OsdFrameSample with 5 elements at line 1 column 31");
    // A missing member can be known just when the object ends, so the column is that of the
    // closing brace.
    auto no_anomalies = read(R"({"samples": [], "start": null})");
    ASSERT_FALSE(no_anomalies);
    EXPECT_EQ(no_anomalies.error(), "missing field `anomalies` at line 1 column 30");
}

TEST(OsdSidecarParsedJson, ReadsTheModelsAnswerStrictly) {
    auto read = [](std::string_view text) {
        return json_read_document(text, [](JsonReader& r) { return OsdSidecarParsed::deserialize(r); });
    };
    // The null and the unknown member must leave no trace, so the result equals a default value
    // with two members set.
    auto object = read(R"({"drone_name": "MYQUAD WS", "battery": 4, "confidence": null, "extra": [1]})");
    ASSERT_TRUE(object) << object.error();
    OsdSidecarParsed want;
    want.drone_name = "MYQUAD WS";
    want.battery = 4.0;
    EXPECT_EQ(*object, want);

    // The times stay text, while whole numbers such as 45 are read as doubles.
    auto array = read(R"([null, "01:23", "10:00", 3.5, 4.1, 45, 20, 1234, "analog", 0.9])");
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(*array, (OsdSidecarParsed{std::nullopt, "01:23", "10:00", 3.5, 4.1, 45.0, 20.0, 1234.0, "analog", 0.9}));

    // A number inside quotes is refused and not converted, as with OsdMetadata. The length of
    // [null] is checked after its element was accepted, whereas [1] already fails on the type.
    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"battery": "4.1"})", "invalid type: string \"4.1\", expected a 64-bit float at line 1 column 17"},
        {R"({"vtx_type": null} trailing)", "trailing characters at line 1 column 20"},
        {R"([1])", "invalid type: integer `1`, expected a string at line 1 column 2"},
        {R"([null])", "invalid length 1, expected struct OsdSidecarParsed with 10 elements at line 1 column 6"},
        {R"({"on_time": "1", "on_time": "2"})", "duplicate field `on_time` at line 1 column 26"},
        {"null", "invalid type: null, expected struct OsdSidecarParsed at line 1 column 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto bad = read(c.json);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), c.error);
    }
}

}  // namespace
}  // namespace orvane::processor
