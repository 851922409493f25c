/*
 * Exercises the text helpers: trimming, UTF-8 repair, line splitting, case mapping, strict number
 * parsing and the wording for replies that are not JSON. Most tests walk a table of inputs and
 * expected results, with a trace that names the failing row. Non-ASCII text is mostly written as
 * byte escapes, so the exact bytes under test are visible. Trimming at the end is also compared
 * with a simple forward decoder over many short strings, broken ones included.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

namespace orvane {
namespace {

// White space is judged by code point, not by byte: C2 85 is U+0085 and goes, so the last row
// trims to nothing, while the bytes of U+200B stay whole.
TEST(Text, TrimUsesUnicodeWhiteSpace) {
    struct Case {
        std::string input, want;
    } cases[] = {
        {"  a b  ", "a b"},
        {"\t\n\r\v\f x \x0b", "x"},
        {"\xC2\xA0nbsp\xE3\x80\x80", "nbsp"},         // U+00A0 and U+3000
        {"\xE2\x80\xAFz\xE2\x80\xA8", "z"},            // U+202F and U+2028
        {"\xE2\x80\x8B" "zw", "\xE2\x80\x8B" "zw"},  // U+200B is not white space
        {"", ""},
        {" \xC2\x85 ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trim(c.input), c.want);
    }
}

// Reading from the tail is ambiguous in broken text: 0x85 alone is a bad byte and must stay, but
// after C2 it completes U+0085, and after E2 80 it completes U+2005, both white space.
TEST(Text, TrimEndReadsTheTailAsAForwardWalkWould) {
    // Reference: decode from the start and keep up to the end of the last non-space code point.
    const auto forward = [](std::string_view text) {
        size_t pos = 0, keep = 0;
        while (pos < text.size()) {
            // decode_utf8 moves pos past what it read, so keep becomes the end of that code point
            // and the loop makes progress.
            if (!is_unicode_whitespace(decode_utf8(text, pos))) keep = pos;
        }
        return text.substr(0, keep);
    };
    // A space, a letter, continuation bytes and lead bytes for two, three and four byte forms, so
    // the strings mix whole, cut and stray sequences.
    const unsigned char alphabet[] = {' ', 'a', 0x85, 0x80, 0xA0, 0xC2, 0xE2, 0xE3, 0xF0};
    std::string text;
    const std::function<void(size_t)> each = [&](size_t left) {
        SCOPED_TRACE(::testing::PrintToString(text));
        // A failed assertion returns from this call only. The caller still pops its byte, so text
        // stays right for the strings that follow.
        ASSERT_EQ(trim_end(text), forward(text));
        if (left == 0) return;
        for (unsigned char c : alphabet) {
            text.push_back(static_cast<char>(c));
            each(left - 1);
            text.pop_back();
        }
    };
    // Tries each string of zero to five bytes over the nine values: 1 + 9 + 81 + 729 + 6561 +
    // 59049 = 66430 comparisons.
    each(5);
}

// The number of replacement characters matters: E2 82 is a valid start cut short and gives one,
// but C0 can start nothing and A0 may not follow ED, so those rows give one for each byte.
TEST(Text, LossyDecodingReplacesEachBadSequence) {
    struct Case {
        std::string input, want;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                        // truncated three-byte form
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(utf8_lossy(c.input), c.want);
        EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.input)));
    }
    EXPECT_FALSE(is_valid_utf8("a\xFF"));
}

TEST(Text, SplitLinesKeepsALastLineWithoutBreak) {
    auto lines = split_lines("a\r\n\nb\nc");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "a");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[3], "c");
    EXPECT_TRUE(split_lines("").empty());
    // A final break ends the last line and does not open an empty one after it.
    EXPECT_EQ(split_lines("x\n").size(), 1u);
}

TEST(Text, AsciiCaseLeavesOtherBytesAlone) {
    EXPECT_EQ(to_ascii_lower("ÀBC-Éz"), "Àbc-Éz");
    EXPECT_TRUE(equals_ignore_ascii_case("HeLLo", "hello"));
    EXPECT_FALSE(equals_ignore_ascii_case("hello", "hell"));
}

// The mapping can change the byte length: İ grows from two bytes to three and the Kelvin sign
// shrinks from three to one. Sigma depends on its place in the word, so characters cannot be
// mapped one at a time without context.
TEST(Text, UnicodeLowerUsesFullMapping) {
    struct Case {
        std::string input, want;
    } cases[] = {
        {"Power-Loop_X", "power-loop_x"},
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},                   // ÉTÉ
        {"\xC4\xB0", "i\xCC\x87"},                                     // İ expands to two code points
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
        {"\xE2\x84\xAA", "k"},                                          // KELVIN SIGN
        {"A\xFF", "a\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(to_unicode_lower(c.input), c.want);
    }
}

TEST(Text, UnicodeUpperUsesTheFullMapping) {
    EXPECT_EQ(to_unicode_upper("\xC3\xA9lan"), "\xC3\x89LAN");  // élan
    EXPECT_EQ(to_unicode_upper("\xC3\x9F"), "SS");                // ß lengthens
    EXPECT_EQ(to_unicode_upper("yaw_spin"), "YAW_SPIN");
    EXPECT_EQ(to_unicode_upper(""), "");
}

TEST(Text, CollapseWhitespaceJoinsRunsWithOneSpace) {
    // The no-break space and U+3000 between b and c form one run, so they become a single ASCII
    // space.
    EXPECT_EQ(collapse_whitespace("  a \t\n b\xC2\xA0\xE3\x80\x80" "c  "), "a b c");
    EXPECT_EQ(collapse_whitespace(" \n "), "");
    EXPECT_EQ(collapse_whitespace("one"), "one");
}

TEST(Text, StrictFloatReadsWholeDecimalNumbersOnly) {
    struct Case {
        std::string input;
        std::optional<double> want;
    } cases[] = {
        {"12", 12.0},      {"-1.5", -1.5},   {"+2.25", 2.25}, {".5", 0.5},       {"5.", 5.0},
        {"1e3", 1000.0},   {"2.5E-1", 0.25}, {"-0", -0.0},    {"007", 7.0},
        {"", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {".", std::nullopt},
        {"+", std::nullopt}, {"1e", std::nullopt}, {"1e+", std::nullopt}, {"1.2.3", std::nullopt},
        {"inf", std::nullopt}, {"NaN", std::nullopt}, {"0x10", std::nullopt}, {"--1", std::nullopt},
        {"1,5", std::nullopt}, {"e5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(parse_float_strict(c.input), c.want);
    }
    // Out of range still reads, as the nearest representable value would.
    EXPECT_EQ(parse_float_strict("1e400"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_float_strict("-1e400"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_float_strict("1e-400"), 0.0);
    // A zero mantissa stays zero however large the exponent, so overflow cannot be decided from
    // the exponent alone.
    EXPECT_EQ(parse_float_strict("0.000e99999"), 0.0);
    // The smallest subnormal double must survive and not be rounded down to zero.
    EXPECT_EQ(parse_float_strict("4.9e-324"), 4.9e-324);
}

// The quoted start holds at most 40 characters, with "..." only when something was cut. It counts
// characters, not bytes: 39 x and one é make 40 characters in 41 bytes, and the second é is
// dropped.
TEST(Text, ANonJsonReplyIsDescribedByWhatItHolds) {
    const std::string long_text(100, 'a');
    struct Case {
        std::string body, want;
    } cases[] = {
        {"  \n ", "the reply was empty, not JSON"},
        {"<!DOCTYPE html>\n<html><body>502</body></html>",
         "the reply was a web page, not JSON (it begins \"<!DOCTYPE html> <html><body>502</body></...\")"},
        {R"({"candidates": [)", R"x(the reply was cut short or is broken JSON (it begins "{"candidates": ["))x"},
        {"upstream timed out", "the reply was not JSON (it begins \"upstream timed out\")"},
        {long_text, "the reply was not JSON (it begins \"" + std::string(40, 'a') + "...\")"},
        // Cut at a character, never inside one; control characters read as spaces.
        {std::string(39, 'x') + "\xC3\xA9\xC3\xA9", "the reply was not JSON (it begins \"" + std::string(39, 'x') + "\xC3\xA9...\")"},
        {"a\x01" "b", "the reply was not JSON (it begins \"a b\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(describe_non_json_reply(c.body), c.want);
    }
}

}  // namespace
}  // namespace orvane
