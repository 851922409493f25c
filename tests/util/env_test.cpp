/*
 * Checks .env text parsing, then loading into an overlay that env_value reads alongside the
 * process environment. A syntax error makes parse_dotenv fail, while parse_dotenv_lines hands back
 * the assignments before it together with the message. The overlay outlasts a single load, so the
 * tests that fill it clear it before and after.
 */
#include "util/env.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "util/file_io.hpp"

namespace orvane {
namespace {

TEST(Dotenv, ParsesTheCommonForms) {
    // In PLAIN the # follows a space and starts a comment; in URL it follows a slash and stays in
    // the value. MULTI shows a double-quoted value running over a line break.
    auto parsed = parse_dotenv(
        "# comment\n"
        "export GEMINI_API_KEY=abc123\n"
        "PLAIN = value with spaces  # trailing comment\n"
        "SINGLE='lit $x \\n'\n"
        "DOUBLE=\"a\\nb \\\"q\\\"\"\n"
        "EMPTY=\n"
        "URL=http://host/#frag\n"
        "MULTI=\"one\ntwo\"\n");
    ASSERT_TRUE(parsed) << parsed.error();
    // A list of pairs rather than a map, so the comparison covers the order of the assignments
    // too.
    std::vector<std::pair<std::string, std::string>> want = {
        {"GEMINI_API_KEY", "abc123"}, {"PLAIN", "value with spaces"}, {"SINGLE", "lit $x \\n"},
        {"DOUBLE", "a\nb \"q\""},     {"EMPTY", ""},                  {"URL", "http://host/#frag"},
        {"MULTI", "one\ntwo"},
    };
    EXPECT_EQ(*parsed, want);
}

TEST(Dotenv, RejectsMalformedLines) {
    for (const char* bad : {"NO_EQUALS\n", "1BAD=x\n", "A=\"open\n", "A='x' tail\n", "A=\xFF\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_dotenv(bad));
    }
}

TEST(Dotenv, ASyntaxErrorKeepsTheLinesBeforeItAndFailsTheLoad) {
    clear_env_overlay();
    ::unsetenv("ORVANE_TEST_BEFORE");
    ::unsetenv("ORVANE_TEST_AFTER");
    auto dir = testing::make_test_dir();
    auto file = dir.path() / ".env";
    ASSERT_TRUE(write_file_atomically(file, "ORVANE_TEST_BEFORE=kept\nNOT AN ASSIGNMENT\nORVANE_TEST_AFTER=lost\n"));
    const DotenvLines lines = parse_dotenv_lines("A=1\nNOT AN ASSIGNMENT\nB=2\n");
    ASSERT_EQ(lines.assignments.size(), 1u);
    // Lines are counted from 1.
    EXPECT_EQ(lines.error, "missing '=' on line 2");
    auto loaded = load_dotenv_file(file, DotenvTarget::Overlay);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().find("on line 2"), std::string::npos) << loaded.error();
    // The load reports failure, yet the assignment before the bad line has taken effect.
    EXPECT_EQ(env_value("ORVANE_TEST_BEFORE"), "kept");
    EXPECT_EQ(env_value("ORVANE_TEST_AFTER"), std::nullopt);
    clear_env_overlay();
}

TEST(EnvOverlay, NeverOverridesTheEnvironmentOrAnEarlierValue) {
    clear_env_overlay();
    ::setenv("ORVANE_TEST_REAL", "from-env", 1);
    ::unsetenv("ORVANE_TEST_FILE");
    auto dir = testing::make_test_dir();
    auto first = dir.path() / "first.env";
    auto second = dir.path() / "second.env";
    ASSERT_TRUE(write_file_atomically(first, "ORVANE_TEST_REAL=from-file\nORVANE_TEST_FILE=one\n"));
    ASSERT_TRUE(write_file_atomically(second, "ORVANE_TEST_FILE=two\n"));
    ASSERT_TRUE(load_dotenv_file(first, DotenvTarget::Overlay));
    // The order of the loads matters: the first file's value, "one", has to survive the second
    // file's "two".
    ASSERT_TRUE(load_dotenv_file(second, DotenvTarget::Overlay));
    EXPECT_EQ(env_value("ORVANE_TEST_REAL"), "from-env");
    EXPECT_EQ(env_value("ORVANE_TEST_FILE"), "one");
    EXPECT_EQ(std::getenv("ORVANE_TEST_FILE"), nullptr);  // the overlay never touches the environment
    EXPECT_FALSE(load_dotenv_file(dir.path() / "missing.env", DotenvTarget::Overlay));
    ::unsetenv("ORVANE_TEST_REAL");
    clear_env_overlay();
}

}  // namespace
}  // namespace orvane
