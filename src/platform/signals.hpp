// SIGINT and SIGTERM as a request to quit: the handler only sets a flag and writes one
// byte to a pipe; a watcher thread reads it and calls the owner's function there.
#pragma once

#include "util/result.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace orvane::platform {

class TerminationSignals {
public:
    //! Installs the handlers; `on_signal` runs on the watcher thread once per signal
    //! received, with the signal's number. Only one instance may exist at a time.
    [[nodiscard]] static Result<std::unique_ptr<TerminationSignals>> install(std::function<void(int)> on_signal);
    //! Restores the default handlers and stops the watcher.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    //! True once a signal has arrived.
    [[nodiscard]] static bool received();

private:
    TerminationSignals() = default;
    void watch();
    int read_fd_ = -1;
    std::function<void(int)> on_signal_;
    std::jthread watcher_;
};

}  // namespace orvane::platform
