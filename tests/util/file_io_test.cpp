/*
 * Exercises file writes that replace a target whole, writes and renames that refuse to replace,
 * size-limited reads, and temporaries that delete themselves. The tests work on real files in a
 * test directory, writing with the functions under test and reading back through
 * read_regular_file. Leftover temporary files show up as extra entries in that directory, so
 * several tests end by counting them.
 */
#include "util/file_io.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace orvane {
namespace {

// Counts files and folders alike, without descending, so whatever lies inside a subfolder adds
// nothing.
size_t count_entries(const std::filesystem::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    auto dir = testing::make_test_dir();
    auto target = dir.path() / "settings.json";
    ASSERT_TRUE(write_file_atomically(target, "first"));
    ASSERT_TRUE(write_file_atomically(target, "second version"));
    EXPECT_EQ(read_regular_file(target, 1024).value(), "second version");
    EXPECT_EQ(count_entries(dir.path()), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits: read and write
    // for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, FailureKeepsTheOldFile) {
    auto dir = testing::make_test_dir();
    // The parent folder does not exist, so the write must fail, and it must not create that
    // folder: the count at the end of the test would then be 2.
    auto target = dir.path() / "missing-folder" / "file.txt";
    EXPECT_FALSE(write_file_atomically(target, "x"));
    // A directory in the way of the rename: the temporary file is cleaned up.
    auto blocked = dir.path() / "blocked";
    std::filesystem::create_directory(blocked);
    std::filesystem::create_directory(blocked / "child");
    EXPECT_FALSE(write_file_atomically(blocked, "x"));
    EXPECT_EQ(count_entries(dir.path()), 1u);
}

TEST(AtomicWrite, NoReplaceKeepsAnExistingFile) {
    auto dir = testing::make_test_dir();
    auto target = dir.path() / "run.json";
    // The result has three outcomes: true when written, false when the target already exists, and
    // an error for other failures.
    EXPECT_EQ(write_file_atomically_no_replace(target, "one").value(), true);
    EXPECT_EQ(write_file_atomically_no_replace(target, "two").value(), false);
    EXPECT_EQ(read_regular_file(target, 1024).value(), "one");
    EXPECT_EQ(count_entries(dir.path()), 1u);
}

TEST(AtomicWrite, RenameNoReplaceLeavesBothFilesWhenTheTargetExists) {
    auto dir = testing::make_test_dir();
    auto from = dir.path() / "a.tmp";
    auto to = dir.path() / "a";
    ASSERT_TRUE(write_file_atomically(from, "new"));
    ASSERT_TRUE(write_file_atomically(to, "old"));
    EXPECT_EQ(rename_no_replace(from, to).value(), false);
    EXPECT_EQ(read_regular_file(to, 1024).value(), "old");
    EXPECT_EQ(read_regular_file(from, 1024).value(), "new");
    std::filesystem::remove(to);
    EXPECT_EQ(rename_no_replace(from, to).value(), true);
    EXPECT_EQ(read_regular_file(to, 1024).value(), "new");
    EXPECT_EQ(count_entries(dir.path()), 1u);
    // A missing source is an error, unlike an existing target, which gives the value false.
    EXPECT_FALSE(rename_no_replace(dir.path() / "missing", dir.path() / "b"));
}

TEST(ReadRegularFile, RefusesFoldersDevicesAndOversizedFiles) {
    auto dir = testing::make_test_dir();
    auto file = dir.path() / "f";
    ASSERT_TRUE(write_file_atomically(file, std::string(100, 'x')));
    EXPECT_EQ(read_regular_file(file, 100).value().size(), 100u);
    // The limit is inclusive: 100 bytes pass a limit of 100 and fail one of 99.
    EXPECT_FALSE(read_regular_file(file, 99));
    EXPECT_FALSE(read_regular_file(dir.path(), 1 << 20));
    // This device never reports an end, so reading until end of file would not return.
    EXPECT_FALSE(read_regular_file("/dev/zero", 1 << 20));
    EXPECT_FALSE(read_regular_file(dir.path() / "missing", 1 << 20));
}

TEST(TempFiles, AreUniqueAndRemovedWhenDropped) {
    // Declared outside the block so that the paths outlive the objects that own the files.
    std::filesystem::path file_path, dir_path;
    {
        auto a = TempFile::create_in_temp("orvane-t-", ".jpg");
        auto b = TempFile::create_in_temp("orvane-t-", ".jpg");
        ASSERT_TRUE(a && b);
        EXPECT_NE(a->path(), b->path());
        EXPECT_EQ(a->path().extension(), ".jpg");
        file_path = a->path();
        auto d = TempDir::create_in_temp("orvane-d-");
        ASSERT_TRUE(d);
        dir_path = d->path();
        // Makes the folder non-empty, so its removal has to take the contents along.
        ASSERT_TRUE(write_file_atomically(dir_path / "inner", "x"));
        struct stat st {};
        ASSERT_EQ(::stat(dir_path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    EXPECT_FALSE(std::filesystem::exists(file_path));
    EXPECT_FALSE(std::filesystem::exists(dir_path));
}

}  // namespace
}  // namespace orvane
