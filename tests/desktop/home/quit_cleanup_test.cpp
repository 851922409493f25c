// What a quit leaves of the work still running: the export and campaign workers are abandoned,
// their children end and their work files go; the next start sweeps what an earlier run left.
#include "desktop/app.hpp"
#include "desktop/home/background_jobs.hpp"
#include "desktop/shell_test_support.hpp"
#include "processor/app/process_input.hpp"
#include "processor/diagnostics.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

//! The names in `folder`, recursively, relative to it.
std::vector<std::string> entries_of(const fs::path& folder) {
    // Folders are listed as well as files, so an empty work folder that was left behind also makes
    // the list non-empty.
    std::vector<std::string> out;
    std::error_code ec;
    // The error code overloads keep the walk from throwing. An error, such as a missing folder,
    // ends it with the names gathered so far.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(it->path().lexically_relative(folder).string());
    }
    return out;
}

// The prefix is matched against the relative path, so it tests the topmost name, while inside may
// occur anywhere in that same path. A path like "orvane-cut-export-x/segment-0000.mp4" matches the
// prefix "orvane-cut-export-" with "segment-0000.mp4" inside.
bool has_entry_starting(const fs::path& folder, std::string_view prefix, std::string_view inside = {}) {
    for (const auto& name : entries_of(folder)) {
        if (name.starts_with(prefix) && (inside.empty() || name.find(inside) != std::string::npos)) return true;
    }
    return false;
}

// The quit happens for good in a child of the test, as it does at the end of the application.
TEST(QuitCleanup, AQuitDuringAnExportAndACampaignJobLeavesNothingInTheTemporaryFolder) {
    TempDir dir = testing::make_test_dir("orvane-quit-");
    const fs::path tmp = dir.path() / "tmp";
    const fs::path tools = dir.path() / "tools";
    fs::create_directories(tmp);
    fs::create_directories(tools);
    const fs::path clip = dir.path() / "flight.mp4";
    // A one second clip made with the real ffmpeg, before any script stands in for it.
    testing::run_ffmpeg_or_throw({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-t", "1", "-c:v", "libx264",
                                  "-pix_fmt", "yuv420p", clip.string()});
    // Looked up before the child puts the tools folder first on its PATH; a later lookup by name
    // would find the script itself.
    const auto real = find_executable_on_path("ffmpeg").value();
    // An encode that starts writing its output and then takes its time, as a long one does.
    testing::write_script(tools / "ffmpeg", "[ \"$1\" = -version ] && exec '" + real.string() +
                                                "' \"$@\"\nfor last; do :; done\necho part > \"$last\"\nsleep 60");

    // Ending the abandoned work and changing the environment hold for the whole process, so they
    // happen in a forked child and the other tests keep theirs.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit on each path. A normal return would run the TempDir
    // destructor and the rest of the test program a second time.
    if (pid == 0) {
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::setenv("PATH", testing::path_with_first(tools).c_str(), 1);
        // Only the sender moves into the worker. The receiver stays here, so the channel remains
        // open although nobody reads the result.
        auto exports = make_channel<CutExportResult>();
        processor::persistence::videos::saved_cuts::SavedCutClip cut_clip;
        cut_clip.source_path = clip.string();
        cut_clip.end_offset_seconds = 0.5;
        std::thread([input = CutExportInput{std::move(exports.sender), {cut_clip}, (dir.path() / "best.mp4").string(),
                                            CutExportRecord{"cut-1", "Best", "best.mp4", 120, 10.0}}]() mutable {
            cut_export_thread(std::move(input));
        }).detach();
        // A campaign's Deep rerun prepares the provider's copy of the video first.
        std::thread([&clip] {
            // This thread holds clip by reference, which is fine as the child never leaves the
            // scope that owns it: _exit ends the process without unwinding.
            processor::app::ProcessArgs args;
            args.provider = "gemini";
            args.model = "gemini-3.1-flash-lite";
            (void)processor::app::process_single_input(clip, args, 5.0f, std::nullopt, std::nullopt, {}, true, false,
                                                       {}, {}, {}, {}, nullptr, {"deep_reanalysis", std::nullopt});
        }).detach();
        // Both workers must have files on disk before the quit, or an empty folder at the end
        // would prove nothing. After 30 s without them the child gives up with code 10.
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!(has_entry_starting(tmp, "orvane-cut-export-", "segment-0000.mp4") &&
                 has_entry_starting(tmp, "orvane-downsample-"))) {
            if (std::chrono::steady_clock::now() > until) ::_exit(10);
            std::this_thread::sleep_for(10ms);
        }
        // Called while both scripts are still in their sleep, so the children have to be ended
        // rather than waited for.
        end_abandoned_work();
        // What the workers do once their children are gone makes nothing new either.
        std::this_thread::sleep_for(300ms);
        ::_exit(entries_of(tmp).empty() ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code to read, so this is checked before WEXITSTATUS.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: the work never started; 11: something was left";
    // Looked at again from the parent once the child is gone, which also catches a file written
    // after the child's own look.
    EXPECT_TRUE(entries_of(tmp).empty());
    for (const auto& name : entries_of(tmp)) ADD_FAILURE() << "left: " << name;
}

TEST(QuitCleanup, TheStartSweepsWorkFilesAnEarlierRunLeftOnceTheyAreAnHourOld) {
    TempDir dir = testing::make_test_dir("orvane-start-sweep-");
    const fs::path tmp = dir.path() / "tmp";
    // Three leftovers are laid out: a folder with a frame in it and two single files, of which the
    // one named Fresh1 keeps its present write time.
    fs::create_directories(tmp / "orvane-local-frames-1700000000-Ab12Cd");
    std::ofstream(tmp / "orvane-local-frames-1700000000-Ab12Cd" / "frame-0001.jpg") << "x";
    std::ofstream(tmp / "orvane-downsample-1700000000-5-Qw3Er4.mp4") << "x";
    std::ofstream(tmp / "orvane-downsample-1700000001-5-Fresh1.mp4") << "x";
    // Two hours is well past the one hour limit.
    const auto aged = fs::file_time_type::clock::now() - 2h;
    fs::last_write_time(tmp / "orvane-local-frames-1700000000-Ab12Cd" / "frame-0001.jpg", aged);
    // The folder is aged after its frame was created, because adding an entry sets a folder's
    // write time to the present.
    fs::last_write_time(tmp / "orvane-local-frames-1700000000-Ab12Cd", aged);
    fs::last_write_time(tmp / "orvane-downsample-1700000000-5-Qw3Er4.mp4", aged);
    testing::ScopedEnv tmpdir("TMPDIR", tmp.string());
    const fs::path log = dir.path() / "desktop.log";
    // Set before the sweep, so that its report lands in a file of this test.
    processor::set_runtime_log_path(log);
    sweep_stale_temporaries(dir.path() / "artifacts");
    // The report in the log is the sign that the sweep is through. 500 looks with 10 ms between
    // them allow it about five seconds.
    for (int i = 0; i < 500 && testing::read_text(log).find("stale work files") == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    // The log path belongs to the whole process, so it is reset before the folder it points into
    // is removed.
    processor::set_runtime_log_path({});
    EXPECT_EQ(entries_of(tmp), std::vector<std::string>{"orvane-downsample-1700000001-5-Fresh1.mp4"});
    // The folder counts as one item together with its frame, and the aged file is the other, which
    // makes two.
    EXPECT_NE(testing::read_text(log).find("removed 2 stale work files under '" + tmp.string() + "'"),
              std::string::npos)
        << testing::read_text(log);
}

}  // namespace
}  // namespace orvane::desktop
