// A virtual clock: sleeps return at once and are recorded.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "util/clock.hpp"

namespace orvane::testing {

class FakeClock final : public orvane::Clock {
public:
    void sleep_for(std::chrono::milliseconds duration) override {
        std::function<void(std::chrono::milliseconds)> hook;
        {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(duration);
            total_ += duration;
            hook = on_sleep;
        }
        if (hook) hook(total());
    }

    [[nodiscard]] std::vector<std::chrono::milliseconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

    [[nodiscard]] std::chrono::milliseconds total() const {
        std::lock_guard lock(mutex_);
        return total_;
    }

    //! Called after every sleep with the virtual time slept so far.
    std::function<void(std::chrono::milliseconds)> on_sleep;

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> sleeps_;
    std::chrono::milliseconds total_{0};
};

}  // namespace orvane::testing
