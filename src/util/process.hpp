// Child processes started from an argument vector (never through a shell), with
// captured standard output and error, an optional time-out and stop check.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace orvane {

struct ProcessOptions {
    //! The child is killed when it runs longer than this.
    std::optional<std::chrono::milliseconds> timeout;
    //! Polled while waiting; when it returns true the child is killed.
    std::function<bool()> stop_requested;
    //! Working folder of the child; the parent's when empty.
    std::filesystem::path working_directory;
    //! Bytes written to the child's standard input (then closed); /dev/null when absent.
    std::optional<std::string> stdin_data;
    //! Extra environment entries ("NAME=value") on top of the parent's.
    std::vector<std::string> extra_environment;
    //! The child shares this process's standard input, output and error; nothing
    //! is captured (stdin_data, when given, still feeds its input).
    bool inherit_stdio = false;
    //! Standard output and error go to /dev/null (and input too, unless stdin_data is
    //! given): nothing is captured, and a grandchild left running holds no pipe of ours.
    bool discard_output = false;
    //! At the time-out the child is left running, and reaped in the background, instead
    //! of being killed; the output says timed_out.
    bool leave_running_on_timeout = false;
};

struct ProcessOutput {
    int exit_code = -1;           //!< exit status, -1 when ended by a signal
    int term_signal = 0;          //!< the signal that ended it, 0 when it exited
    bool timed_out = false;       //!< killed because the time-out passed
    bool stopped = false;         //!< killed because the stop check asked for it
    std::string stdout_text;
    std::string stderr_text;

    [[nodiscard]] bool success() const { return exit_code == 0 && !timed_out && !stopped; }
};

//! Why a child could not be started.
enum class SpawnFailure { NotFound, NotExecutable, Other };

struct SpawnError {
    SpawnFailure kind = SpawnFailure::Other;
    std::string message;
};

//! Runs argv[0] (searched on PATH) with the remaining arguments.
//! Fails only when the child cannot be started; a non-zero exit is a normal output.
tl::expected<ProcessOutput, SpawnError> run_process(const std::vector<std::string>& argv,
                                                    const ProcessOptions& options = {});

//! The first executable named `name` on PATH, or nothing.
std::optional<std::filesystem::path> find_executable_on_path(const std::string& name);

//! For the end of the process: no child is started from now on, and the running
//! ones (with their process groups) are killed and waited for until they are
//! gone or only wait to be reaped, at most a second. Returns how many were killed.
std::size_t end_child_processes_for_exit();

//! What clean_up_abandoned_work ended.
struct AbandonedWork {
    std::size_t children = 0;
    std::size_t temporaries = 0;
};

//! For an application that quits with workers still running: ends their child
//! processes, then removes every temporary file and folder still alive, so that
//! nothing of their work is left behind. Neither is made again afterwards.
AbandonedWork clean_up_abandoned_work();

//! Sets the calling thread's nice value, which the threads it starts from then on inherit (on
//! Linux the value belongs to each thread). Lowering a thread is always allowed; raising one
//! back may be refused without privilege, and is then left as it was.
void set_thread_nice(int nice);

//! The calling thread's nice value; 0 when it cannot be read.
int thread_nice();

}  // namespace orvane
