/*
 * Checks how an analysis result gets its name and its place on disk: a video id from the input
 * path, a run id from a time, a file path from both, and a write that creates the file once. The
 * tests use real files in a temporary directory, so symbolic links, leftover files and blocked
 * folders come from the file system itself. A write yields true when identical content was already
 * there, false when it created the file, and an error text otherwise.
 */
#include "processor/persistence/artifacts.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "util/file_io.hpp"
#include "util/hash.hpp"

namespace orvane::processor::persistence {
namespace {

namespace fs = std::filesystem;

// Sorted because directory_iterator gives entries in no defined order, and the tests compare whole
// listings.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(VideoId, FollowsTheCanonicalPathAndFallsBackToTheTextGiven) {
    auto dir = orvane::testing::make_test_dir();
    const fs::path clip = dir.path() / "clip.mp4";
    std::ofstream(clip) << "x";
    fs::create_symlink(clip, dir.path() / "link.mp4");
    fs::create_directory(dir.path() / "sub");
    const std::string id = derive_video_id_for_input(clip).value();
    EXPECT_TRUE(std::regex_match(id, std::regex("vid-[0-9a-f]{16}"))) << id;
    EXPECT_EQ(derive_video_id_for_input(dir.path() / "link.mp4"), id);
    EXPECT_EQ(derive_video_id_for_input(dir.path() / "sub" / ".." / "clip.mp4"), id);
    // Hashes clip.string() as it stands, so this holds only while the test directory's own path
    // has no symbolic link in it.
    EXPECT_EQ(id, "vid-" + sha256_hex(clip.string()).substr(0, 16));
    // With no such file there is nothing to resolve: the text is hashed as given, and even the
    // "./" stays in.
    EXPECT_EQ(derive_video_id_for_input("missing/./clip.mp4"), "vid-" + sha256_hex("missing/./clip.mp4").substr(0, 16));
    // The byte 0xff is not valid UTF-8. It is hashed as the replacement character U+FFFD, whose
    // bytes are EF BF BD.
    EXPECT_EQ(derive_video_id_for_input("bad\xff.mp4"), "vid-" + sha256_hex("bad\xEF\xBF\xBD.mp4").substr(0, 16));

    // The system would resolve only the part before the NUL: the clip's own id.
    const fs::path with_nul(clip.string() + std::string(1, '\0') + "other.mp4");
    auto refused = derive_video_id_for_input(with_nul);
    ASSERT_FALSE(refused);
    // The NUL is shown as '?', so the message stays printable and is not cut short.
    EXPECT_EQ(refused.error(), "Input path '" + clip.string() + "?other.mp4' contains a NUL character and cannot be stored.");
}

TEST(RunId, CountsMillisecondsWithoutLeadingZeros) {
    using std::chrono::system_clock;
    EXPECT_EQ(run_id_at(system_clock::time_point{}), "run-0");
    // 999 microseconds are less than one millisecond and are cut to 0, not rounded up to 1.
    EXPECT_EQ(run_id_at(system_clock::time_point{} + std::chrono::microseconds(999)), "run-0");
    // A time before the epoch is clamped to 0, so the id never carries a minus sign.
    EXPECT_EQ(run_id_at(system_clock::time_point{} - std::chrono::seconds(5)), "run-0");
    EXPECT_EQ(run_id_at(system_clock::time_point{} + std::chrono::milliseconds(1'700'000'000'123)),
              "run-1700000000123");
}

TEST(ArtifactPath, RefusesIdsThatLeaveTheirFolder) {
    EXPECT_EQ(artifact_path_for_run("/lib", "vid-1", "run-2").value(), fs::path("/lib/vid-1/run-2.json"));
    // "x..y" is refused although it could not climb out of a folder: two dots in a row are enough.
    // The last entry needs its explicit length 3, or the string would end at the NUL.
    for (std::string bad : {std::string(""), std::string("a/b"), std::string(".."), std::string("x..y"),
                            std::string("a\0b", 3)}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(artifact_path_for_run("/lib", bad, "run-2"));
        EXPECT_FALSE(artifact_path_for_run("/lib", "vid-1", bad));
    }
    // Both forms give the same name, because a missing .json is added before the suffix and a
    // present one is not doubled.
    EXPECT_EQ(temp_artifact_path("/a/run-1.json", 42), fs::path("/a/run-1.json.tmp-42"));
    EXPECT_EQ(temp_artifact_path("/a/run-1", 42), fs::path("/a/run-1.json.tmp-42"));
}

TEST(WriteArtifact, WritesOnceThenReplaysOrRefusesOtherContent) {
    auto dir = orvane::testing::make_test_dir();
    const fs::path artifact = dir.path() / "vid-1" / "run-1.json";
    EXPECT_EQ(write_artifact_atomically(artifact, "{}", sha256_hex("{}")).value(), false);
    EXPECT_EQ(read_regular_file(artifact, 100).value(), "{}");
    // The temporary file is gone after a successful write.
    EXPECT_EQ(names_in(artifact.parent_path()), std::vector<std::string>{"run-1.json"});
    struct stat before {};
    ASSERT_EQ(::stat(artifact.c_str(), &before), 0);

    EXPECT_EQ(write_artifact_atomically(artifact, "{}", sha256_hex("{}")).value(), true);
    auto different = write_artifact_atomically(artifact, "[]", sha256_hex("[]"));
    ASSERT_FALSE(different);
    EXPECT_EQ(different.error(),
              "Artifact path '" + artifact.string() + "' already exists with different content checksum.");
    struct stat after {};
    ASSERT_EQ(::stat(artifact.c_str(), &after), 0);
    // The same inode proves that neither the replay nor the refused write put a new file in place;
    // equal content alone would not show that.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_regular_file(artifact, 100).value(), "{}");
}

TEST(WriteArtifact, LeftoverTemporaryFileDoesNotBlockAWrite) {
    auto dir = orvane::testing::make_test_dir();
    const fs::path artifact = dir.path() / "run-1.json";
    std::ofstream(temp_artifact_path(artifact, 1)) << "partial";
    EXPECT_EQ(write_artifact_atomically(artifact, "{}", sha256_hex("{}")).value(), false);
    // The old temporary file is left alone: the write neither reuses nor removes it.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"run-1.json", "run-1.json.tmp-1"}));
}

TEST(WriteArtifact, UncreatableFolderFailsAndWritesNothing) {
    auto dir = orvane::testing::make_test_dir();
    std::ofstream(dir.path() / "blocker") << "file";
    // "blocker" is a regular file, so no directory can be made beneath it.
    const fs::path artifact = dir.path() / "blocker" / "vid-1" / "run-1.json";
    auto written = write_artifact_atomically(artifact, "{}", sha256_hex("{}"));
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("Failed creating artifact directory '" +
                                            (dir.path() / "blocker" / "vid-1").string() + "': "))
        << written.error();
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"blocker"});
}

TEST(WriteArtifact, UnreadableExistingEntryIsReported) {
    auto dir = orvane::testing::make_test_dir();
    const fs::path artifact = dir.path() / "run-1.json";
    // A directory stands where the file should be: the path exists, but there is no content to
    // compare a checksum with.
    fs::create_directory(artifact);
    auto written = write_artifact_atomically(artifact, "{}", sha256_hex("{}"));
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("Failed reading existing artifact '" + artifact.string() + "': "))
        << written.error();
}

}  // namespace
}  // namespace orvane::processor::persistence
