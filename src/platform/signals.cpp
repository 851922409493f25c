/*
 * Turns SIGINT and SIGTERM into a call on an ordinary thread, where code that a signal handler may
 * not run is allowed. The handler sends the signal's number through a pipe; the watcher blocks on
 * the other end and passes the number on. The state is global because a handler receives no
 * object, hence the single instance.
 */
#include "platform/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace orvane::platform {
namespace {

std::atomic<bool> signal_received{false};
std::atomic<int> signal_write_fd{-1};
std::atomic<bool> installed{false};

extern "C" void on_termination_signal(int number) {
    // write() may change errno, which the interrupted code could be about to read.
    const int saved_errno = errno;
    signal_received.store(true);
    const int fd = signal_write_fd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

void set_handler(int number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(number, &action, nullptr);
}

}  // namespace

Result<std::unique_ptr<TerminationSignals>> TerminationSignals::install(std::function<void(int)> on_signal) {
    if (installed.exchange(true)) return fail("The termination signal handlers are already installed");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        installed = false;
        return fail(std::string("Failed creating the signal pipe: ") + std::strerror(errno));
    }
    std::unique_ptr<TerminationSignals> self(new TerminationSignals());
    self->read_fd_ = fds[0];
    self->on_signal_ = std::move(on_signal);
    signal_write_fd = fds[1];
    signal_received = false;
    self->watcher_ = std::jthread([raw = self.get()] { raw->watch(); });
    // Installed last, so the first signal finds the pipe and the watcher ready.
    set_handler(SIGINT, on_termination_signal);
    set_handler(SIGTERM, on_termination_signal);
    return self;
}

TerminationSignals::~TerminationSignals() {
    set_handler(SIGINT, SIG_DFL);
    set_handler(SIGTERM, SIG_DFL);
    // Closing the write end ends the watcher's read.
    const int fd = signal_write_fd.exchange(-1);
    if (fd >= 0) ::close(fd);
    // The watcher uses read_fd_ until it ends, so the join comes before the close. on_signal must
    // not destroy this object, as that would join its own thread.
    if (watcher_.joinable()) watcher_.join();
    ::close(read_fd_);
    installed = false;
}

bool TerminationSignals::received() { return signal_received.load(); }

void TerminationSignals::watch() {
    while (true) {
        unsigned char byte = 0;
        const ssize_t n = ::read(read_fd_, &byte, 1);
        if (n == 1) {
            if (on_signal_) on_signal_(byte);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

}  // namespace orvane::platform
