/*
 * Reads small JSON documents through json_read_document with different reader callbacks and
 * compares either the value or the exact error text. The error texts include line and column, so
 * the tables also fix which character an error points at. Structs are read through a field table
 * and a callback that gets the field's index, and they accept both an object and an array. Further
 * tests cover very deep nesting, the shortening of long strings in errors, and columns in text
 * beyond ASCII.
 */
#include "util/json_reader.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Wraps a single read as a whole document, so text left after the value is an error too.
Result<std::string> read_string_doc(std::string_view text) {
    return json_read_document(text, [](JsonReader& r) { return r.read_string(); });
}

Result<double> read_f64_doc(std::string_view text) {
    return json_read_document(text, [](JsonReader& r) { return r.read_f64(); });
}

TEST(JsonReaderString, UnescapesAndChecksText) {
    struct Case {
        std::string json;
        std::string text;
    } cases[] = {
        {R"("plain")", "plain"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0000\u00e9\u2713")", std::string("\0", 1) + "\xC3\xA9\xE2\x9C\x93"},
        {R"("\ud83d\ude00 and \uD83D\uDE00")", "\xF0\x9F\x98\x80 and \xF0\x9F\x98\x80"},
        {"\"raw caf\xC3\xA9 \x7f\"", "raw caf\xC3\xA9 \x7f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = read_string_doc(c.json);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, c.text);
    }
}

TEST(JsonReaderNumber, ReadsFloatsExactlyAndIntegersByRange) {
    // 1e-400 is too small for a double and reads as 0.0, while a number too large is an error, as
    // checked after the loop. 18446744073709551616 is 2^64, one above the unsigned 64-bit range
    // but exact as a double.
    struct Case {
        const char* json;
        double value;
    } cases[] = {
        {"1", 1.0},         {"-0", -0.0},    {"0.1", 0.1},     {"1e-6", 1e-6},
        {"1E+16", 1e16},    {"2.5e0", 2.5},  {"1e-400", 0.0},  {"18446744073709551616", 18446744073709551616.0},
        {"5e-324", 5e-324},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = read_f64_doc(c.json);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, c.value);
        // -0.0 == 0.0 holds, so the comparison above would miss a lost sign.
        EXPECT_EQ(std::signbit(*read), std::signbit(c.value));
    }
    auto huge = read_f64_doc("-1e400");
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "number out of range at line 1 column 6");

    // The digits alone are one more than the largest signed value, so they cannot be read as a
    // positive int64 and then negated.
    auto min = json_read_document("-9223372036854775808", [](JsonReader& r) { return r.read_i64(); });
    ASSERT_TRUE(min) << min.error();
    EXPECT_EQ(*min, std::numeric_limits<std::int64_t>::min());
    auto max = json_read_document("18446744073709551615", [](JsonReader& r) { return r.read_u64(); });
    ASSERT_TRUE(max) << max.error();
    EXPECT_EQ(*max, std::numeric_limits<std::uint64_t>::max());
    // The minus sign does not make zero invalid for an unsigned read.
    auto zero = json_read_document("-0", [](JsonReader& r) { return r.read_u64(); });
    ASSERT_TRUE(zero) << zero.error();
    EXPECT_EQ(*zero, 0u);
}

TEST(JsonReader, MalformedTextGivesPositionedErrors) {
    // An error at the end of input points one past the last character: "-" has one character and
    // fails at column 2. Otherwise the column is that of a character in the text. In "01" the 0 is
    // already a complete number, so the 1 at column 2 counts as trailing text.
    struct Case {
        std::string json;
        std::string error;
    } cases[] = {
        {"\"abc", "unexpected end of input inside a string at line 1 column 5"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"\\u12g4\"", "invalid hex escape at line 1 column 3"},
        {"\"\\ud800\"", "lone surrogate in hex escape at line 1 column 7"},
        {"\"\\udc00\"", "lone surrogate in hex escape at line 1 column 7"},
        {"\"a\nb\"", "control character in string at line 1 column 3"},
        {"\"bad \xFF\"", "invalid UTF-8 in string at line 1 column 6"},
        {"\"x\" \"y\"", "trailing characters at line 1 column 5"},
        {"-", "invalid number at line 1 column 2"},
        {"1.", "invalid number at line 1 column 3"},
        {"1e+", "invalid number at line 1 column 4"},
        {"01", "trailing characters at line 1 column 2"},
        {"+1", "expected a value at line 1 column 1"},
        {"NaN", "expected a value at line 1 column 1"},
        {"nul", "unexpected end of input while reading a value at line 1 column 4"},
        {"nulL", "expected a value at line 1 column 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Uses skip_value instead of a typed read, so the table shows that skipped values are
        // still checked for bad escapes, lone surrogates and invalid UTF-8.
        auto read = json_read_document(c.json, [](JsonReader& r) -> Result<bool> {
            if (Status s = r.skip_value(); !s) return tl::unexpected<std::string>(s.error());
            return true;
        });
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
}

// The flag marks a field as required: an object without "a" is an error, while "b" may be absent.
constexpr JsonField kPairFields[] = {{"a", true}, {"b"}};
// The first member is the name that error texts print after "expected".
constexpr JsonStructShape kPair{"struct Pair", kPairFields, true};

struct Pair {
    std::int64_t a = 0;
    std::optional<std::string> b;
};

// The index passed to the callback is the position in kPairFields, so reordering that table means
// changing the branches here as well. A failed read comes back as the Status and ends in the
// returned error.
Result<Pair> read_pair(JsonReader& r) {
    Pair pair;
    Status status = json_read_struct(r, kPair, [&](std::size_t index) -> Status {
        if (index == 0) return json_assign(pair.a, r.read_i64());
        return json_assign(pair.b, r.read_optional_string());
    });
    if (!status) return tl::unexpected<std::string>(status.error());
    return pair;
}

TEST(JsonReaderStruct, ObjectAndArrayFormsWithTheirErrors) {
    // In the array form the values follow the field table, and both must be present: [1] fails
    // although "b" is optional in an object. The second document puts an unknown key "z" with
    // nested values before "a", and it must be skipped. A duplicate key is reported at its closing
    // quote, column 12 in that row.
    struct Case {
        std::string json;
        std::string error;  // empty: reads
    } cases[] = {
        {R"({"a": 1})", ""},
        {"{\n  \"z\": [{\"deep\": [[[]]]}, \"s\", -1.5e3, true, null],\n  \"a\": 1,\n  \"b\": \"x\"\n}", ""},
        {R"([1, null])", ""},
        {R"({"b": "x"})", "missing field `a` at line 1 column 10"},
        {R"({"a": 1, "a": 1})", "duplicate field `a` at line 1 column 12"},
        {R"({"a": 1,})", "trailing comma at line 1 column 9"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {R"({"a": 1 "b": null})", "expected `,` or `}` at line 1 column 9"},
        {R"({a: 1})", "expected a key or `}` at line 1 column 2"},
        {R"({"a": 1)", "unexpected end of input inside an object at line 1 column 8"},
        {R"([1])", "invalid length 1, expected struct Pair with 2 elements at line 1 column 3"},
        {R"([1, null, 3])", "invalid length 3, expected struct Pair with 2 elements at line 1 column 12"},
        {R"([1, null,])", "trailing comma at line 1 column 10"},
        {R"(true)", "invalid type: boolean `true`, expected struct Pair at line 1 column 4"},
        {R"({"a": "1"})", "invalid type: string \"1\", expected a signed 64-bit integer at line 1 column 9"},
        {R"({"a": 1, "b": {}})", "invalid type: map, expected a string at line 1 column 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = json_read_document(c.json, read_pair);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(read->a, 1);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.error);
        }
    }
}

TEST(JsonReader, SkipsDeeplyNestedValuesWithoutRecursion) {
    // Deep enough that a reader using a stack frame per level would be likely to overflow the
    // stack.
    constexpr std::size_t kDepth = 200000;
    const std::string nested = std::string(kDepth, '[') + std::string(kDepth, ']');
    auto read = json_read_document("{\"a\": 1, \"deep\": " + nested + "}", read_pair);
    ASSERT_TRUE(read) << read.error();
    auto unclosed = json_read_document("{\"a\": 1, \"deep\": " + std::string(kDepth, '[') + "}", read_pair);
    ASSERT_FALSE(unclosed);
    // The text before the brackets has 17 characters and 200000 brackets follow, so the "}" stands
    // at column 200018. A value may follow "[", which is why the error expects one.
    EXPECT_EQ(unclosed.error(), "expected a value at line 1 column 200018");
}

TEST(JsonReader, LongStringsAreCutInErrorTexts) {
    const std::string long_text(500, 'x');
    // The string is cut to 64 characters in the message, but the column still counts all of it:
    // 500 characters and two quotes make 502.
    auto read = json_read_document("\"" + long_text + "\"", [](JsonReader& r) { return r.read_bool(); });
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(),
              "invalid type: string \"" + std::string(64, 'x') + "...\", expected a boolean at line 1 column 502");
}

TEST(JsonReader, ColumnsCountCharactersNotBytes) {
    // Each é takes two bytes but one column, so the "x" is at column 8; counted in bytes it would
    // be 10.
    auto read = json_read_document("[\"\xC3\xA9\xC3\xA9\", x]", [](JsonReader& r) {
        return json_read_string_list(r);
    });
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "expected a value at line 1 column 8");
}

}  // namespace
}  // namespace orvane
