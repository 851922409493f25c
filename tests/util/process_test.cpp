#include "util/process.hpp"

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(RunProcess, CapturesBothStreamsAndTheExitCode) {
    auto out = run_process({"sh", "-c", "printf 'out'; printf 'err' >&2; exit 3"});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdout_text, "out");
    EXPECT_EQ(out->stderr_text, "err");
    EXPECT_EQ(out->exit_code, 3);
    EXPECT_FALSE(out->success());
}

TEST(RunProcess, InheritedStreamsAreNotCaptured) {
    ProcessOptions options;
    options.inherit_stdio = true;
    auto out = run_process({"sh", "-c", "printf 'shown on the console' >&2; exit 4"}, options);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->exit_code, 4);
    EXPECT_TRUE(out->stdout_text.empty());
    EXPECT_TRUE(out->stderr_text.empty());
}

TEST(RunProcess, ArgumentsAreNeverInterpretedByAShell) {
    auto out = run_process({"printf", "%s|", "$(echo hi)", "a b", ";ls"});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdout_text, "$(echo hi)|a b|;ls|");
    EXPECT_TRUE(out->success());
}

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
    auto out = run_process({"sh", "-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2"});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdout_text.size(), 3000000u);
    EXPECT_EQ(out->stderr_text.size(), 3000000u);
}

TEST(RunProcess, FeedsStandardInput) {
    ProcessOptions options;
    options.stdin_data = std::string(200000, 'z');
    auto out = run_process({"wc", "-c"}, options);
    ASSERT_TRUE(out);
    EXPECT_EQ(std::stoi(out->stdout_text), 200000);
}

TEST(RunProcess, MissingProgramIsNotFound) {
    auto out = run_process({"orvane-no-such-program-xyz"});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, SpawnFailure::NotFound);
    EXPECT_FALSE(find_executable_on_path("orvane-no-such-program-xyz"));
    EXPECT_TRUE(find_executable_on_path("sh"));
}

TEST(RunProcess, TimeOutKillsTheChildAndItsChildren) {
    ProcessOptions options;
    options.timeout = 200ms;
    auto started = std::chrono::steady_clock::now();
    // The background sleep holds the pipes open; killing the group ends it too.
    auto out = run_process({"sh", "-c", "sleep 30 & sleep 30"}, options);
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->timed_out);
    EXPECT_FALSE(out->success());
    EXPECT_LT(elapsed, 5s);
}

TEST(RunProcess, StopCheckEndsTheChild) {
    std::atomic<int> polls{0};
    ProcessOptions options;
    options.stop_requested = [&] { return ++polls > 5; };
    auto out = run_process({"sleep", "30"}, options);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->stopped);
    EXPECT_EQ(out->term_signal, SIGKILL);
}

}  // namespace
}  // namespace orvane
