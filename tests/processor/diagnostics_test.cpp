/*
 * Checks how an environment flag is read, how runtime log lines are built and rotated, and how
 * ffmpeg's stderr is cut to a short summary. The path given to set_runtime_log_path outlasts a
 * single test, so tests that log point it into their own temporary folder and reset it to an empty
 * path at the end.
 */
#include "processor/diagnostics.hpp"

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"

namespace orvane::processor {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// Surrounding whitespace and letter case are ignored, then the whole word must match: "\t true\n"
// is on, while "y", "enabled" and a word led by the stray byte 0xFF are off.
TEST(EnvFlag, AcceptsOnlyTheFourWords) {
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{" TRUE ", true}, {"Yes", true}, {"1", true}, {"on", true}, {"\t true\n", true},
                 {"y", false},     {"enabled", false}, {"2", false}, {"", false}, {"\xFFtrue", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ::setenv("ORVANE_TEST_FLAG", c.value, 1);
        EXPECT_EQ(env_flag_enabled("ORVANE_TEST_FLAG"), c.on);
    }
    ::unsetenv("ORVANE_TEST_FLAG");
    EXPECT_FALSE(env_flag_enabled("ORVANE_TEST_FLAG"));
}

TEST(LogLine, TimestampAndFormat) {
    auto at = system_clock::time_point(milliseconds(1'700'000'000'004));
    EXPECT_EQ(format_log_timestamp(at), "1700000000.004");
    // A time before the epoch is clamped to zero, so -5 ms prints as "0.000" without a minus sign.
    EXPECT_EQ(format_log_timestamp(system_clock::time_point(milliseconds(-5))), "0.000");
    EXPECT_EQ(format_runtime_log_line("video_tools.ts_remux", "", at, 42),
              "[1700000000.004] [pid=42] [video_tools.ts_remux] \n");
}

TEST(LogLine, ControlCharactersCannotForgeALine) {
    auto at = system_clock::time_point(milliseconds(1000));
    EXPECT_EQ(format_runtime_log_line("c", "a\nb\r\x01\t\x7f\xc2\x85\xc3\xa9", at, 1),
              "[1.000] [pid=1] [c] a\\nb\\r\\u0001\\u0009\\u007f\\u0085\xc3\xa9\n");
}

TEST(RuntimeLog, CreatesTheFolderAndRotatesAtTheLimit) {
    auto dir = orvane::testing::make_test_dir();
    auto log = dir.path() / "logs" / "desktop.log";
    set_runtime_log_path(log);
    append_runtime_log_line("test", "first");
    auto content = read_regular_file(log, 1 << 20);
    ASSERT_TRUE(content);
    EXPECT_NE(content->find("] [test] first\n"), std::string::npos);

    // One byte under the limit: no rotation.
    ASSERT_TRUE(write_file_atomically(log, std::string(kRuntimeLogRotateBytes - 1, 'x')));
    // The size is judged before the write: this line takes the file past the limit, yet does not
    // rotate it.
    append_runtime_log_line("test", "under");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "logs" / "desktop.log.1"));

    // Exactly at the limit: the old file moves to ".1", replacing an older one.
    ASSERT_TRUE(write_file_atomically(log, std::string(kRuntimeLogRotateBytes, 'y')));
    ASSERT_TRUE(write_file_atomically(dir.path() / "logs" / "desktop.log.1", "old"));
    append_runtime_log_line("test", "fresh");
    // Exactly the limit in size means the 'y' file moved whole, without the new line.
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "logs" / "desktop.log.1"), kRuntimeLogRotateBytes);
    auto fresh = read_regular_file(log, 1 << 20).value();
    EXPECT_EQ(split_lines(fresh).size(), 1u);
    EXPECT_NE(fresh.find("fresh"), std::string::npos);
    set_runtime_log_path({});
}

TEST(RuntimeLog, ConcurrentWritersLeaveOnlyWholeLines) {
    auto dir = orvane::testing::make_test_dir();
    auto log = dir.path() / "desktop.log";
    set_runtime_log_path(log);
    const std::string payload(200, 'p');
    {
        // Leaving this block destroys the jthreads, which joins them, so no append is running when
        // the path is cleared and the files are read.
        std::vector<std::jthread> writers;
        for (int t = 0; t < 8; ++t) {
            // t is captured by value because the loop changes it while earlier threads still run.
            writers.emplace_back([&, t] {
                for (int i = 0; i < 1000; ++i) append_runtime_log_line("thread" + std::to_string(t), payload);
            });
        }
    }
    set_runtime_log_path({});
    // 8,000 lines of about 240 bytes cross the 1 MiB limit at least once.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "desktop.log.1"));
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2u);
    for (auto name : {"desktop.log", "desktop.log.1"}) {
        auto text = read_regular_file(dir.path() / name, 4 << 20).value();
        ASSERT_EQ(text.back(), '\n');
        for (auto line : split_lines(text)) {
            // A line torn by another writer would lose its opening bracket or part of the
            // 200-character tail.
            ASSERT_TRUE(line.starts_with("[")) << line.substr(0, 40);
            ASSERT_TRUE(line.ends_with("] " + payload)) << line.substr(0, 40);
        }
    }
}

TEST(RuntimeLog, BareFileNameIsWrittenInTheWorkingFolder) {
    auto dir = orvane::testing::make_test_dir();
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    set_runtime_log_path("desktop.log");
    append_runtime_log_line("test", "here");
    // Cleared before the folder is restored, or the relative name would then point into the
    // previous working folder.
    set_runtime_log_path({});
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "desktop.log"));
}

TEST(RuntimeLog, NoPathWritesNothing) {
    auto dir = orvane::testing::make_test_dir();
    const auto earlier = dir.path() / "logs" / "desktop.log";
    const auto previous_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());

    set_runtime_log_path(earlier);
    // Setting a path first shows that an empty one switches logging off again.
    set_runtime_log_path({});
    append_runtime_log_line("test", "dropped");

    std::filesystem::current_path(previous_cwd);
    EXPECT_FALSE(std::filesystem::exists(earlier));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a line without a log path left a file behind";
}

// Lines are trimmed, blank ones dropped and the first three joined with " | ", so a, b, c, d loses
// d. Decoder noise such as the POC message is skipped when a real message exists; if there is
// nothing else, the noise itself is summarized.
TEST(StderrSummary, PrefersMeaningfulLines) {
    const std::string poc = "[hevc] Could not find ref with POC 12";
    struct Case {
        std::string input;
        std::optional<std::string> want;
    } cases[] = {
        {"", std::nullopt},
        {"  \n\t\n", std::nullopt},
        {"a\r\n\n  b  \nc\nd", "a | b | c"},
        {poc + "1\n" + poc + "2\n" + poc + "3\n" + poc + "4\n" + poc + "5", poc + "1 | " + poc + "2 | " + poc + "3"},
        {poc + "\nError constructing the frame RPS\nreal failure", "real failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(summarize_ffmpeg_stderr(c.input), c.want);
    }
}

}  // namespace
}  // namespace orvane::processor
