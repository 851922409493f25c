#include "util/text.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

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
    EXPECT_EQ(split_lines("x\n").size(), 1u);
}

TEST(Text, AsciiCaseLeavesOtherBytesAlone) {
    EXPECT_EQ(to_ascii_lower("ÀBC-Éz"), "Àbc-Éz");
    EXPECT_TRUE(equals_ignore_ascii_case("HeLLo", "hello"));
    EXPECT_FALSE(equals_ignore_ascii_case("hello", "hell"));
}

}  // namespace
}  // namespace orvane
