// An injectable source of sleeps, so that waits (back-off, polling) can be
// replaced by a virtual clock in tests.
#pragma once

#include <chrono>
#include <memory>

namespace orvane {

class Clock {
public:
    virtual ~Clock() = default;
    //! The current time on a monotonic clock.
    virtual std::chrono::steady_clock::time_point now() = 0;
    //! Blocks the calling thread for `duration` (a virtual clock may only record it).
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
    //! The wall-clock time; a test clock may fix it.
    virtual std::chrono::system_clock::time_point wall_now() { return std::chrono::system_clock::now(); }
};

//! The process's real clock: std::this_thread::sleep_for.
std::shared_ptr<Clock> real_clock();

}  // namespace orvane
