/*
 * Checks which .env file supplies a value, using a throwaway folder tree. Each test writes its
 * files, calls load_env_from with a search built by the fixture, then reads the result through
 * env_value. Loaded values outlast a test, so the fixture clears them before and after each one.
 */
#include "processor/app/env_files.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "util/file_io.hpp"

namespace orvane::processor::app {
namespace {

class EnvFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        clear_env_overlay();
        ::unsetenv("ORVANE_TEST_VALUE");
        std::filesystem::create_directories(work / "a" / "b");
        std::filesystem::create_directories(dev);
    }
    void TearDown() override { clear_env_overlay(); }

    // The search starts two levels below work, while dev is a sibling of work, so walking upward
    // cannot reach dev's file by accident.
    EnvFileSearch search(bool installed) const {
        EnvFileSearch s;
        s.working_directory = work / "a" / "b";
        s.installed = installed;
        s.development_folders = {dev};
        return s;
    }

    TempDir root = orvane::testing::make_test_dir();
    // Must stay declared after root: members are initialized in declaration order and this one
    // reads root's path.
    std::filesystem::path work = root.path() / "work";
    std::filesystem::path dev = root.path() / "dev";
};

TEST_F(EnvFilesTest, UsesTheNearestFileAboveTheWorkingDirectory) {
    ASSERT_TRUE(write_file_atomically(work / "a" / ".env", "ORVANE_TEST_VALUE=parent\n"));
    ASSERT_TRUE(write_file_atomically(dev / ".env", "ORVANE_TEST_VALUE=dev\n"));
    load_env_from(search(false));
    EXPECT_EQ(env_value("ORVANE_TEST_VALUE"), "parent");
}

TEST_F(EnvFilesTest, AFileThatFailsToParseFallsThroughToTheDevelopmentFolders) {
    // The broken file sits in the starting folder itself, so it is found first and has to be given
    // up.
    ASSERT_TRUE(write_file_atomically(work / "a" / "b" / ".env", "this is not an assignment\n"));
    ASSERT_TRUE(write_file_atomically(dev / ".env", "ORVANE_TEST_VALUE=dev\n"));
    load_env_from(search(false));
    EXPECT_EQ(env_value("ORVANE_TEST_VALUE"), "dev");
}

TEST_F(EnvFilesTest, AnInstalledProgramNeverReadsTheDevelopmentFolders) {
    ASSERT_TRUE(write_file_atomically(dev / ".env", "ORVANE_TEST_VALUE=dev\n"));
    load_env_from(search(true));
    EXPECT_FALSE(env_value("ORVANE_TEST_VALUE"));
}

TEST_F(EnvFilesTest, NoFileAnywhereChangesNothing) {
    load_env_from(search(false));
    EXPECT_FALSE(env_value("ORVANE_TEST_VALUE"));
}

}  // namespace
}  // namespace orvane::processor::app
