/*
 * Pins down the exact text that the JSON writer produces: number formats, string escapes and the
 * indented layout. The writer is driven by begin, key, value and end calls, and finish returns
 * either the document or an error. Wrong call orders and invalid text are remembered by the writer
 * instead of giving a broken document, and the first failure is the one reported.
 */
#include "util/json_writer.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace orvane {
namespace {

std::string f64_text(double value) {
    std::string out;
    append_json_f64(out, value);
    return out;
}

TEST(JsonWriterFloat, ShortestRoundTripWithTheDocumentsExponentForm) {
    // From 1e-5 up to just below 1e16 numbers are written without an exponent, and whole ones keep
    // ".0". Outside that range an exponent is used, with a "+" when positive: 9.99e-6 but
    // 1.25e+17. JSON has no NaN or infinity, so these become null.
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {30.0, "30.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {-72.5, "-72.5"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e-5, "0.00001"},  // lower bound of the positional range
        {1.5e-5, "0.000015"},
        {9.99e-6, "9.99e-6"},
        {1e-6, "1e-6"},
        {1e15, "1000000000000000.0"},
        {9007199254740993.0, "9007199254740992.0"},  // not representable: nearest double
        {9999999999999998.0, "9999999999999998.0"},  // just below the upper bound
        {1e16, "1e+16"},
        {1.25e17, "1.25e+17"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(f64_text(c.value), c.text);
    }
}

TEST(JsonWriterString, EscapesOnlyQuotesBackslashesAndControls) {
    struct Case {
        std::string text;
        const char* json;
    } cases[] = {
        {"plain / solidus", "\"plain / solidus\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
        {"\x7f caf\xC3\xA9 \xF0\x9F\x98\x80", "\"\x7f caf\xC3\xA9 \xF0\x9F\x98\x80\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::string out;
        ASSERT_TRUE(append_json_string(out, c.text));
        EXPECT_EQ(out, c.json);
    }
    std::string out;
    // 0xC3 starts a two-byte character and "(" cannot continue it.
    EXPECT_FALSE(append_json_string(out, "\xC3("));
    EXPECT_FALSE(append_json_string(out, "\xED\xA0\x80"));  // an encoded surrogate
    // A refused text must leave the output as it was, without even an opening quote.
    EXPECT_EQ(out, "");
}

TEST(JsonWriter, LaysOutNestedContainersOneEntryPerLine) {
    // Covers empty and filled containers inside an array: the empty ones stay on one line as {}
    // and [], while the others put each entry on its own line, indented by two spaces per level.
    JsonWriter w;
    w.begin_object();
    w.write_key("a");
    w.begin_array();
    w.write_i64(-3);
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.begin_object();
    w.write_key("b");
    w.write_bool(false);
    w.end_object();
    w.end_array();
    w.write_key("c");
    // Above the signed range and not exact as a double, so it has to be written as an unsigned
    // integer.
    w.write_u64(std::numeric_limits<std::uint64_t>::max());
    // A missing value is written as null; the key is not left out.
    EXPECT_TRUE(json_write_optional_f64_field(w, "d", std::nullopt));
    EXPECT_TRUE(json_write_optional_string_field(w, "e", std::string("x")));
    EXPECT_TRUE(json_write_count_field(w, 7));
    w.end_object();
    auto doc = w.finish();
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(*doc, R"({
  "a": [
    -3,
    {},
    [],
    {
      "b": false
    }
  ],
  "c": 18446744073709551615,
  "d": null,
  "e": "x",
  "count": 7
})");
}

TEST(JsonWriter, MisuseAndBadTextAreErrorsNotBrokenDocuments) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        void (*write)(JsonWriter&);
        const char* error;
    } cases[] = {
        {"value without key", [](JsonWriter& w) { w.begin_object(); w.write_null(); w.end_object(); },
         "a value inside an object without a key"},
        {"key in array", [](JsonWriter& w) { w.begin_array(); w.write_key("k"); }, "a key outside an object"},
        {"unclosed", [](JsonWriter& w) { w.begin_array(); }, "a container left open"},
        {"wrong close", [](JsonWriter& w) { w.begin_array(); w.end_object(); }, "closing an object that is not open"},
        {"two roots", [](JsonWriter& w) { w.write_null(); w.write_null(); }, "a second value after the root value"},
        {"nothing", [](JsonWriter&) {}, "no value written"},
        {"bad text", [](JsonWriter& w) { w.begin_array(); w.write_string("\xFF"); w.end_array(); },
         "text is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsonWriter w;
        c.write(w);
        // The write calls above return nothing that is checked, so their errors surface here. An
        // open container or a missing value can be noticed only at this point, since more calls
        // might still have followed.
        auto doc = w.finish();
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error(), c.error);
    }
    JsonWriter w;
    w.begin_object();
    w.write_key("k");
    w.write_string("\xFF");
    // This field is fine by itself; it returns false because of the bad string written before it.
    EXPECT_FALSE(json_write_optional_string_field(w, "next", std::nullopt));  // the first failure sticks
}

}  // namespace
}  // namespace orvane
