#include "util/process.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/file_io.hpp"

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

// The child runs in the parent's memory until it executes the program: a failed exec and the
// folder it starts in must still be the child's alone.
TEST(RunProcess, AFileThatCannotBeExecutedIsReportedSo) {
    auto folder = TempDir::create_in_temp("orvane-process-noexec-");
    ASSERT_TRUE(folder);
    const auto script = folder->path() / "not-executable";
    ASSERT_TRUE(write_file_atomically(script, "#!/bin/sh\nexit 0\n"));
    auto out = run_process({script.string()});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, SpawnFailure::NotExecutable);
}

TEST(RunProcess, TheChildStartsInTheFolderAskedForAndTheParentStaysWhereItWas) {
    auto folder = TempDir::create_in_temp("orvane-process-cwd-");
    ASSERT_TRUE(folder);
    const auto before = std::filesystem::current_path();
    ProcessOptions options;
    options.working_directory = folder->path();
    auto out = run_process({"pwd"}, options);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdout_text, std::filesystem::canonical(folder->path()).string() + "\n");
    EXPECT_EQ(std::filesystem::current_path(), before);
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

// The child starts in the parent's memory with the parent held until its program runs, so a
// large heap is neither copied nor write-protected: writing it again after a start costs no
// page faults. A fork would make each of these pages fault once (copy on write).
TEST(RunProcess, StartingAChildDoesNotCopyTheParentsMemory) {
    constexpr std::size_t kBytes = 64u << 20;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* region = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    (void)::madvise(region, kBytes, MADV_NOHUGEPAGE);  // one fault per small page, as a heap has
    auto* bytes = static_cast<volatile char*>(region);
    const auto touch = [&](char value) {
        for (std::size_t i = 0; i < kBytes; i += page) bytes[i] = value;
    };
    const auto faults = [] {
        rusage usage{};
        ::getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    };
    touch(1);
    const long before = faults();
    for (int i = 0; i < 3; ++i) {
        auto out = run_process({"true"});
        ASSERT_TRUE(out);
        EXPECT_TRUE(out->success());
        touch(static_cast<char>(2 + i));
    }
    const long after = faults();
    const long pages = static_cast<long>(kBytes / page);
    EXPECT_LT(after - before, pages / 20) << (after - before) << " faults over three starts and rewrites of "
                                          << pages << " pages";
    ::munmap(region, kBytes);
}

// The child begins with SIGPIPE at its default although the parent ignores it, and with no
// signal blocked, whatever the starting thread blocks.
TEST(RunProcess, TheChildStartsWithDefaultSignalsAndNoneBlocked) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_pipe {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);

    auto masks = run_process({"sh", "-c", "grep -E '^Sig(Blk|Ign):' /proc/self/status"});
    auto pipe = run_process({"sh", "-c", "kill -PIPE $$; exit 0"});

    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    ASSERT_TRUE(masks && pipe);
    const auto mask_of = [&](const std::string& name) {
        const std::size_t at = masks->stdout_text.find(name + ":\t");
        return at == std::string::npos ? ~0ull : std::stoull(masks->stdout_text.substr(at + name.size() + 2), nullptr, 16);
    };
    EXPECT_EQ(mask_of("SigBlk"), 0u) << masks->stdout_text;
    // Signals the test runner ignores stay ignored, SIGPIPE does not.
    EXPECT_EQ(mask_of("SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << masks->stdout_text;
    EXPECT_EQ(pipe->term_signal, SIGPIPE);
}

// A quit with a worker still running: its child goes first, then its temporary
// folder and file, and no new ones are made. The quit is for good, so it runs
// in a child of the test.
TEST(AbandonedWork, AQuitEndsTheWorkersChildAndRemovesItsTemporaries) {
    namespace fs = std::filesystem;
    std::string pattern = (system_temp_dir() / "orvane-abandoned-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root(pattern);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int code = 0;
        {
            auto folder = TempDir::create(root, "orvane-cut-export-");
            auto file = TempFile::create(root, "orvane-downsample-", ".mp4");
            if (!folder || !file) ::_exit(100);
            const fs::path folder_path = folder->path();
            const fs::path file_path = file->path();
            std::FILE* segment = std::fopen((folder_path / "segment-0000.mp4").c_str(), "w");
            if (segment != nullptr) std::fclose(segment);
            std::atomic<bool> started{false};
            std::thread worker([&] {
                started = true;
                auto slept = run_process({"sleep", "30"});
                if (!slept || slept->term_signal != SIGKILL) ::_exit(101);
            });
            while (!started) std::this_thread::sleep_for(10ms);
            std::this_thread::sleep_for(100ms);
            const auto began = std::chrono::steady_clock::now();
            const AbandonedWork ended = clean_up_abandoned_work();
            if (std::chrono::steady_clock::now() - began > 2s) code |= 1;
            if (ended.children != 1) code |= 2;
            if (ended.temporaries < 2) code |= 4;
            if (fs::exists(folder_path) || fs::exists(file_path)) code |= 8;
            if (TempFile::create(root, "late-") || TempDir::create(root, "late-")) code |= 16;
            if (run_process({"true"})) code |= 32;
            worker.join();
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(root, ec)) << "nothing left in " << root;
    fs::remove_all(root, ec);
}

// A thread's nice value is its own: lowering one leaves the others as they were, and the
// threads it starts afterwards inherit it.
TEST(ThreadNice, ALoweredThreadReadsItsOwnValueAndPassesItOn) {
    const int before = thread_nice();
    int lowered = -1;
    int inherited = -1;
    std::thread([&] {
        set_thread_nice(before + 3);
        lowered = thread_nice();
        std::thread([&] { inherited = thread_nice(); }).join();
    }).join();
    EXPECT_EQ(lowered, before + 3);
    EXPECT_EQ(inherited, before + 3);
    EXPECT_EQ(thread_nice(), before);
}

}  // namespace
}  // namespace orvane
