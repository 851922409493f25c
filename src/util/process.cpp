#include "util/process.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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
    const bool capture = !options.inherit_stdio;
    if (capture && (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write))) {
        return tl::unexpected(spawn_error(errno, argv.front()));
    }
    if (options.stdin_data && !make_pipe(in_read, in_write)) {
        return tl::unexpected(spawn_error(errno, argv.front()));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.stdin_data) {
        posix_spawn_file_actions_adddup2(&actions, in_read.fd, STDIN_FILENO);
    } else if (capture) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, out_write.fd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err_write.fd, STDERR_FILENO);
    }
    if (!options.working_directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Own process group, so a time-out also ends the child's children. Default
    // signal handling, so an ignored SIGPIPE in the parent does not leak in.
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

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

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), child_env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return tl::unexpected(spawn_error(rc, argv.front()));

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
    if (WIFEXITED(status)) {
        output.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        output.exit_code = -1;
        output.term_signal = WTERMSIG(status);
    }
    return output;
}

}  // namespace orvane
