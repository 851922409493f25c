/*
 * Writes small .env files into a temporary folder, loads them and reads the outcome back from the
 * process environment. That environment is shared by the whole process, so the fixture unsets its
 * variables around each test. The upward search is tested separately, by adding files ever closer
 * to the starting folder.
 */
#include "util/dotenv.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace orvane {
namespace {

// The fallback keeps a missing variable apart from one set to an empty value, and avoids building
// a string from null.
std::string env_or(const char* name, const char* fallback = "<unset>") {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

class DotenvTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kNames) ::unsetenv(name);
    }
    void TearDown() override { SetUp(); }

    std::filesystem::path write(const std::filesystem::path& path, const std::string& text) {
        // The temporary stream closes at the end of this statement, so the text is on file before
        // the path is used. Binary mode leaves line endings such as \r\n untouched.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // A variable that a test sets must be listed here, or it stays behind for later tests.
    static constexpr const char* kNames[] = {"ORVANE_T_BARE", "ORVANE_T_SQ", "ORVANE_T_DQ", "ORVANE_T_EXPORT",
                                             "ORVANE_T_EMPTY", "ORVANE_T_KEEP", "ORVANE_T_AFTER"};
    TempDir dir = testing::make_test_dir();
};

TEST_F(DotenvTest, ParsesValuesAndKeepsExistingVariables) {
    ::setenv("ORVANE_T_KEEP", "from-env", 1);
    auto path = write(dir.path() / ".env",
                      "# comment\n"
                      "\n"
                      "ORVANE_T_BARE =  bare value # trailing comment\r\n"
                      "ORVANE_T_SQ='single # not a comment \\n'\n"
                      "ORVANE_T_DQ=\"line\\nnext \\\"q\\\"\"\n"
                      "export ORVANE_T_EXPORT=exported\n"
                      "ORVANE_T_EMPTY=\n"
                      "ORVANE_T_KEEP=from-file\n");
    ASSERT_TRUE(load_dotenv_file(path));
    EXPECT_EQ(env_or("ORVANE_T_BARE"), "bare value");
    EXPECT_EQ(env_or("ORVANE_T_SQ"), "single # not a comment \\n");
    EXPECT_EQ(env_or("ORVANE_T_DQ"), "line\nnext \"q\"");
    EXPECT_EQ(env_or("ORVANE_T_EXPORT"), "exported");
    EXPECT_EQ(env_or("ORVANE_T_EMPTY"), "");
    EXPECT_EQ(env_or("ORVANE_T_KEEP"), "from-env");
}

TEST_F(DotenvTest, BadLinesFailAndStopThere) {
    // In turn: no equals sign, a name starting with a digit, an unclosed quote, and text after the
    // closing quote.
    for (const char* bad : {"NO_EQUALS_SIGN\n", "1BAD=x\n", "ORVANE_T_SQ='open\n", "ORVANE_T_DQ=\"a\" b\n"}) {
        SCOPED_TRACE(bad);
        auto path = write(dir.path() / ".env", std::string("ORVANE_T_BARE=set\n") + bad + "ORVANE_T_AFTER=x\n");
        EXPECT_FALSE(load_dotenv_file(path));
        EXPECT_EQ(env_or("ORVANE_T_AFTER"), "<unset>");
        ::unsetenv("ORVANE_T_BARE");
    }
    // The byte 0xff never occurs in valid UTF-8.
    EXPECT_FALSE(load_dotenv_file(write(dir.path() / ".env", "ORVANE_T_BARE=\xff\n")));
    EXPECT_FALSE(load_dotenv_file(dir.path() / "missing.env"));
}

TEST_F(DotenvTest, FindsTheNearestFileUpwards) {
    auto child = dir.path() / "a" / "b";
    std::filesystem::create_directories(child);
    EXPECT_EQ(find_dotenv_upwards(child), std::nullopt) << "assumes no .env above the temporary folder";
    write(dir.path() / ".env", "X=1\n");
    EXPECT_EQ(find_dotenv_upwards(child), dir.path() / ".env");
    write(dir.path() / "a" / ".env", "X=2\n");
    EXPECT_EQ(find_dotenv_upwards(child), dir.path() / "a" / ".env");
    std::filesystem::create_directory(child / ".env");  // a folder of that name is skipped
    EXPECT_EQ(find_dotenv_upwards(child), dir.path() / "a" / ".env");
}

}  // namespace
}  // namespace orvane
