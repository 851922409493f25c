/*
 * Pins down how compiled patterns search text. Compiling hands back either a usable pattern or an
 * error text, so each test asserts which one it got before going on. Captures, yes-or-no matches
 * and repeated searches then run on that pattern.
 */
#include "util/regex.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(Regex, CapturesGroupsAndLeavesUnusedGroupsEmpty) {
    auto re = Regex::compile(R"((?i)since\s+(\d{4})(?:-(\d{2}))?(x)?)");
    ASSERT_TRUE(re) << re.error();
    auto groups = re->captures("vtx only SINCE 2024-05 on");
    ASSERT_TRUE(groups);
    // The whole match plus three groups: the unmatched (x)? still holds a slot, while (?:...) gets
    // no number.
    ASSERT_EQ(groups->size(), 4u);
    EXPECT_EQ((*groups)[0], "SINCE 2024-05");
    EXPECT_EQ((*groups)[1], "2024");
    EXPECT_EQ((*groups)[2], "05");
    EXPECT_FALSE((*groups)[3].has_value());
    EXPECT_FALSE(re->captures("nothing here"));
}

TEST(Regex, DollarMatchesOnlyAtTheVeryEnd) {
    auto re = Regex::compile(R"(^\d+\.ts$)");
    ASSERT_TRUE(re);
    EXPECT_TRUE(re->is_match("123.ts"));
    EXPECT_FALSE(re->is_match("123.ts\n"));
}

TEST(Regex, InvalidUtf8SubjectIsSearchedNotRejected) {
    auto re = Regex::compile(R"(\bdji\b)");
    ASSERT_TRUE(re);
    EXPECT_TRUE(re->is_match(std::string("\xff\xfe dji \xc3")));
    EXPECT_FALSE(re->is_match(std::string("\xff\xfe")));
}

TEST(Regex, FindAllTakesNonOverlappingMatchesLeftToRight) {
    auto re = Regex::compile("(?i)ab|a|b");
    ASSERT_TRUE(re);
    EXPECT_EQ(re->find_all("xAbab-b a"), (std::vector<std::string_view>{"Ab", "ab", "b", "a"}));
    EXPECT_TRUE(re->find_all("xyz").empty());

    auto empty = Regex::compile("x*");
    ASSERT_TRUE(empty);
    // An empty match at offset 0 must step over both bytes of é, then "x" matches at 2 and an
    // empty match ends the text. Stepping one byte would add another empty match inside the
    // character.
    EXPECT_EQ(empty->find_all("\xc3\xa9x"), (std::vector<std::string_view>{"", "x", ""}));
}

TEST(Regex, DoubleExtendedModeIgnoresSpaceInsideClasses) {
    auto re = Regex::compile("(?xxi) [A-Z _]+ \\s WS");
    ASSERT_TRUE(re) << re.error();
    // With the class's space ignored, "my" cannot run on into "quad", so the match starts at
    // "quad".
    EXPECT_EQ(re->find_all("my quad ws"), (std::vector<std::string_view>{"quad ws"}));
    auto significant = Regex::compile("(?xi) [A-Z _]+ \\s WS");
    ASSERT_TRUE(significant) << significant.error();
    EXPECT_EQ(significant->find_all("my quad ws"), (std::vector<std::string_view>{"my quad ws"}));
}

TEST(Regex, CompileErrorNamesTheProblem) {
    auto re = Regex::compile("(unclosed");
    ASSERT_FALSE(re);
    EXPECT_NE(re.error().find("offset"), std::string::npos);
}

}  // namespace
}  // namespace orvane
