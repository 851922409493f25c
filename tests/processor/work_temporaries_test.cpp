/*
 * Builds a temporary folder holding a mix of entries, runs one sweep over it, then checks the
 * returned count and what is left on disk. Entries differ in name, age and kind, so each survivor
 * has its own reason to stay. Ages are set by rewriting modification times, so the test needs no
 * waiting.
 */
#include "processor/work_temporaries.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace orvane::processor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a quit or a crash leaves in the temporary folder goes at the next start once it has
// lain untouched for an hour; what a running instance works on, others' files and links stay.
TEST(WorkTemporaries, TheStartSweepsOurOwnAgedLeftoversOnly) {
    const TempDir dir = testing::make_test_dir("orvane-sweep-");
    const fs::path root = dir.path();
    const auto aged = fs::file_time_type::clock::now() - 2h;
    const auto touch = [](const fs::path& path, std::optional<fs::file_time_type> when) {
        std::ofstream(path) << "x";
        // The stream is a temporary, closed at the end of its statement, so no later flush can
        // overwrite the time set here.
        if (when) fs::last_write_time(path, *when);
    };
    const auto folder = [](const fs::path& path) {
        fs::create_directories(path);
        return path;
    };

    const fs::path export_work = folder(root / "orvane-cut-export-1700000000-5-Ab12Cd");
    touch(export_work / "segment-0000.mp4", aged);
    // Set after the file is written, because creating an entry in a folder renews the folder's own
    // modification time.
    fs::last_write_time(export_work, aged);
    const fs::path frames = folder(root / "orvane-local-frames-1700000000-Zz9yX8");
    touch(frames / "frame-0001.jpg", aged);
    fs::last_write_time(frames, aged);
    touch(root / "orvane-downsample-1700000000-7-Qw3Er4.mp4", aged);
    touch(root / "orvane-ts-frame-1700000000-Ty5Ui6.jpg", aged);

    const fs::path running = folder(root / "orvane-cut-export-1700000001-5-Fresh1");
    touch(running / "segment-0001.mp4", std::nullopt);  // written a moment ago
    // The folder itself looks two hours old while its segment is new, so the sweep has to judge a
    // folder by its contents too.
    fs::last_write_time(running, aged);
    touch(root / "orvane-downsample-1700000001-8-Fresh2.mp4", std::nullopt);
    touch(root / "someone-elses-file.mp4", aged);
    touch(root / "orvane-downsample-", aged);  // the bare prefix is no name of ours
    const fs::path target = folder(root / "kept-target");
    touch(target / "precious.mp4", aged);
    // The link's name carries a work prefix and its target holds an aged file, so following it
    // would cost precious.mp4.
    fs::create_directory_symlink(target, root / "orvane-local-frames-1700000000-Link00");

    // Two folders and two single files make 4; the segment and the frame inside the folders are
    // not counted separately.
    EXPECT_EQ(remove_stale_work_temporaries(root, kStaleWorkAge), 4u);
    EXPECT_FALSE(fs::exists(export_work));
    EXPECT_FALSE(fs::exists(frames));
    EXPECT_FALSE(fs::exists(root / "orvane-downsample-1700000000-7-Qw3Er4.mp4"));
    EXPECT_FALSE(fs::exists(root / "orvane-ts-frame-1700000000-Ty5Ui6.jpg"));
    EXPECT_TRUE(fs::exists(running / "segment-0001.mp4"));
    EXPECT_TRUE(fs::exists(root / "orvane-downsample-1700000001-8-Fresh2.mp4"));
    EXPECT_TRUE(fs::exists(root / "someone-elses-file.mp4"));
    EXPECT_TRUE(fs::exists(root / "orvane-downsample-"));
    EXPECT_TRUE(fs::exists(target / "precious.mp4"));
    EXPECT_TRUE(fs::is_symlink(root / "orvane-local-frames-1700000000-Link00"));
}

}  // namespace
}  // namespace orvane::processor
