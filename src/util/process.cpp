#include "util/process.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "util/file_io.hpp"

extern char** environ;

namespace orvane {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

bool make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.fd = fds[0];
    write_end.fd = fds[1];
    return true;
}

void set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads what is available; false once the pipe reached end of file.
bool drain(int fd, std::string& out) {
    char buffer[16384];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Every child not yet reaped, each the leader of its own process group, so that
// the ones of workers left running at exit can be ended; once closed, none starts.
struct LiveChildren {
    std::mutex mutex;
    std::unordered_set<pid_t> pids;
    bool closed = false;
};

LiveChildren& live_children() {
    // Never destroyed: worker threads may still reap children while the process exits.
    static auto* live = new LiveChildren;
    return *live;
}

void forget_child(pid_t pid) {
    auto& live = live_children();
    std::lock_guard lock(live.mutex);
    live.pids.erase(pid);
}

// Whether the process is gone or only waits to be reaped.
bool child_ended(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) return true;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read) return true;
    // The state follows the command name, which ends at the last ")".
    const char* end = std::strrchr(line, ')');
    return end == nullptr || end[1] == '\0' || end[2] == 'Z' || end[2] == 'X';
}

SpawnError spawn_error(int err, const std::string& program) {
    SpawnError error;
    if (err == ENOENT) {
        error.kind = SpawnFailure::NotFound;
        error.message = program + ": not found";
    } else if (err == EACCES || err == ENOEXEC) {
        error.kind = SpawnFailure::NotExecutable;
        error.message = program + ": " + std::strerror(err);
    } else {
        error.message = program + ": " + std::strerror(err);
    }
    return error;
}

// What the child does between its start and its program: everything prepared by the
// parent, so that it only makes system calls.
struct ChildSetup {
    const char* program = nullptr;
    char** argv = nullptr;
    char** envp = nullptr;
    const char* working_directory = nullptr;
    int stdin_fd = -1;  //!< -1 leaves the parent's
    int stdout_fd = -1;
    int stderr_fd = -1;
    pid_t parent = 0;
    //! Written by the child: the errno of the step that failed, 0 when its program runs.
    int error = 0;
};

int run_child(void* argument) {
    auto* setup = static_cast<ChildSetup*>(argument);
    const auto fail_child = [setup](int err) {
        setup->error = err;
        ::_exit(127);
    };
    // The child runs in the parent's memory until its program starts: no handler of the
    // parent's may run in it. Ignored signals stay ignored, but SIGPIPE gets its default,
    // so an ignored SIGPIPE in the parent does not leak in.
    for (int number = 1; number < _NSIG; ++number) {
        struct sigaction action {};
        if (::sigaction(number, nullptr, &action) != 0) continue;
        if (action.sa_handler == SIG_DFL || (action.sa_handler == SIG_IGN && number != SIGPIPE)) continue;
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        ::sigaction(number, &default_action, nullptr);
    }
    // Killed with the thread that started it, so that a crashed or killed application
    // leaves no ffmpeg running; the parent may already be gone.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_child(errno);
    if (::getppid() != setup->parent) ::_exit(127);
    // Own process group, so a time-out also ends the child's children.
    ::setpgid(0, 0);
    if (setup->stdin_fd >= 0 && ::dup2(setup->stdin_fd, STDIN_FILENO) < 0) fail_child(errno);
    if (setup->stdout_fd >= 0 && ::dup2(setup->stdout_fd, STDOUT_FILENO) < 0) fail_child(errno);
    if (setup->stderr_fd >= 0 && ::dup2(setup->stderr_fd, STDERR_FILENO) < 0) fail_child(errno);
    if (setup->working_directory != nullptr && ::chdir(setup->working_directory) != 0) fail_child(errno);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    ::execve(setup->program, setup->argv, setup->envp);
    fail_child(errno);
    return 127;
}

constexpr std::size_t kChildStackBytes = 64 * 1024;

// Starts the child as posix_spawn does: in the parent's memory, the calling thread held
// until the program runs (or the child failed), so a child copies nothing of the parent
// (no page tables, no write-protected heap) whatever its size. Unlike posix_spawn it sets
// the parent-death signal. -1 with errno when no child could be made.
pid_t spawn_child(ChildSetup& setup) {
    void* stack = ::mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                         -1, 0);
    if (stack == MAP_FAILED) return -1;
    // Blocked in the child until its handlers are reset, and in this thread meanwhile.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::clone(run_child, static_cast<char*>(stack) + kChildStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD,
                              &setup);
    const int err = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::munmap(stack, kChildStackBytes);
    errno = err;
    return pid;
}

}  // namespace

std::optional<std::filesystem::path> find_executable_on_path(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), X_OK) == 0) return std::filesystem::path(name);
        return std::nullopt;
    }
    const char* env_path = std::getenv("PATH");
    const std::string search = env_path ? env_path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= search.size()) {
        size_t end = search.find(':', start);
        if (end == std::string::npos) end = search.size();
        std::filesystem::path dir = end > start ? std::filesystem::path(search.substr(start, end - start)) : ".";
        std::filesystem::path candidate = dir / name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

tl::expected<ProcessOutput, SpawnError> run_process(const std::vector<std::string>& argv,
                                                    const ProcessOptions& options) {
    if (argv.empty() || argv.front().empty()) {
        return tl::unexpected(SpawnError{SpawnFailure::Other, "no program given"});
    }

    Fd out_read, out_write, err_read, err_write, in_read, in_write;
    const bool capture = !options.inherit_stdio && !options.discard_output;
    if (capture && (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write))) {
        return tl::unexpected(spawn_error(errno, argv.front()));
    }
    if (options.stdin_data && !make_pipe(in_read, in_write)) {
        return tl::unexpected(spawn_error(errno, argv.front()));
    }

    // The program is looked up here: the child only makes system calls.
    std::string program = argv.front();
    if (program.find('/') == std::string::npos) {
        auto found = find_executable_on_path(program);
        if (!found) return tl::unexpected(spawn_error(ENOENT, argv.front()));
        program = found->native();
    }

    std::vector<std::string> env_storage;
    std::vector<char*> envp;
    char** child_env = environ;
    if (!options.extra_environment.empty()) {
        for (char** e = environ; e && *e; ++e) env_storage.emplace_back(*e);
        for (const auto& extra : options.extra_environment) env_storage.push_back(extra);
        for (auto& e : env_storage) envp.push_back(e.data());
        envp.push_back(nullptr);
        child_env = envp.data();
    }

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const bool use_null = options.discard_output || (capture && !options.stdin_data);
    const int null_fd = use_null ? ::open("/dev/null", O_RDWR | O_CLOEXEC) : -1;
    ChildSetup setup;
    setup.program = program.c_str();
    setup.argv = args.data();
    setup.envp = child_env;
    setup.parent = ::getpid();
    setup.working_directory = options.working_directory.empty() ? nullptr : options.working_directory.c_str();
    if (options.stdin_data) {
        setup.stdin_fd = in_read.fd;
    } else if (null_fd >= 0) {
        setup.stdin_fd = null_fd;
    }
    if (capture) {
        setup.stdout_fd = out_write.fd;
        setup.stderr_fd = err_write.fd;
    } else if (options.discard_output && null_fd >= 0) {
        setup.stdout_fd = setup.stderr_fd = null_fd;
    }

    auto& live = live_children();
    std::unique_lock registering(live.mutex);
    if (live.closed) {
        if (null_fd >= 0) ::close(null_fd);
        return tl::unexpected(SpawnError{SpawnFailure::Other, argv.front() + ": not started while the application quits"});
    }
    const pid_t pid = spawn_child(setup);
    const int spawn_errno = pid < 0 ? errno : setup.error;
    if (pid < 0) {
        registering.unlock();
        if (null_fd >= 0) ::close(null_fd);
        return tl::unexpected(spawn_error(spawn_errno, argv.front()));
    }
    if (spawn_errno != 0) {
        // The child failed before its program ran and has already exited.
        registering.unlock();
        if (null_fd >= 0) ::close(null_fd);
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        return tl::unexpected(spawn_error(spawn_errno, argv.front()));
    }
    live.pids.insert(pid);
    registering.unlock();
    if (null_fd >= 0) ::close(null_fd);

    out_write.reset();
    err_write.reset();
    in_read.reset();
    if (capture) {
        set_nonblocking(out_read.fd);
        set_nonblocking(err_read.fd);
    }

    ProcessOutput output;
    std::string_view pending_input;
    if (options.stdin_data) {
        pending_input = *options.stdin_data;
        set_nonblocking(in_write.fd);
        if (pending_input.empty()) in_write.reset();
    }

    const auto started = std::chrono::steady_clock::now();
    bool out_open = capture, err_open = capture;
    int status = 0;
    bool reaped = false;
    bool killed = false;
    auto kill_child = [&] {
        if (!killed) {
            ::kill(-pid, SIGKILL);
            if (!reaped) ::kill(pid, SIGKILL);
            killed = true;
        }
    };

    while (true) {
        std::vector<pollfd> fds;
        if (out_open) fds.push_back({out_read.fd, POLLIN, 0});
        if (err_open) fds.push_back({err_read.fd, POLLIN, 0});
        if (in_write.fd >= 0) fds.push_back({in_write.fd, POLLOUT, 0});
        if (!fds.empty()) {
            ::poll(fds.data(), fds.size(), static_cast<int>(kPollInterval.count()));
        }
        if (out_open) out_open = drain(out_read.fd, output.stdout_text);
        if (err_open) err_open = drain(err_read.fd, output.stderr_text);
        if (in_write.fd >= 0) {
            ssize_t n = ::write(in_write.fd, pending_input.data(), pending_input.size());
            if (n > 0) pending_input.remove_prefix(static_cast<size_t>(n));
            if (pending_input.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) in_write.reset();
        }

        if (!reaped) {
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) reaped = true;
        }
        if (reaped && !out_open && !err_open) break;
        if (reaped && fds.empty()) break;
        // A grandchild may still hold the pipes after the child is gone: keep
        // reading until it closes them, unless the group was killed.
        if (reaped && killed) break;

        if (!killed) {
            if (options.timeout && std::chrono::steady_clock::now() - started >= *options.timeout) {
                output.timed_out = true;
                if (options.leave_running_on_timeout) {
                    if (reaped) break;  // only a grandchild still holds the pipes
                    std::thread([pid] {
                        int ignored = 0;
                        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
                        }
                        forget_child(pid);
                    }).detach();
                    return output;
                }
                kill_child();
            } else if (options.stop_requested && options.stop_requested()) {
                output.stopped = true;
                kill_child();
            }
        }
        if (fds.empty() && !reaped) std::this_thread::sleep_for(kPollInterval);
    }

    if (!reaped) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    forget_child(pid);
    if (WIFEXITED(status)) {
        output.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        output.exit_code = -1;
        output.term_signal = WTERMSIG(status);
    }
    return output;
}

std::size_t end_child_processes_for_exit() {
    std::unordered_set<pid_t> pids;
    {
        auto& live = live_children();
        std::lock_guard lock(live.mutex);
        live.closed = true;
        pids = live.pids;
    }
    for (const pid_t pid : pids) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    // A killed child may finish the call it is in; what it writes after that is nothing.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (const pid_t pid : pids) {
        while (!child_ended(pid) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return pids.size();
}

AbandonedWork clean_up_abandoned_work() {
    AbandonedWork ended;
    ended.children = end_child_processes_for_exit();
    ended.temporaries = remove_live_temporaries_for_exit();
    return ended;
}

void set_thread_nice(int nice) { (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice); }

int thread_nice() {
    errno = 0;  // -1 is a nice value as well as the failure
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return errno == 0 ? nice : 0;
}

}  // namespace orvane
