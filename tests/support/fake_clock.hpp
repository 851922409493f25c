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
    //! Starts an hour after the steady clock's epoch and moves by sleeps and advance().
    std::chrono::steady_clock::time_point now() override {
        std::lock_guard lock(mutex_);
        return std::chrono::steady_clock::time_point{} + std::chrono::hours(1) + total_ + advanced_;
    }

    void advance(std::chrono::milliseconds duration) {
        std::lock_guard lock(mutex_);
        advanced_ += duration;
    }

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

    //! The sleeps in whole seconds.
    [[nodiscard]] std::vector<long> sleep_seconds() const {
        std::lock_guard lock(mutex_);
        std::vector<long> out;
        for (auto d : sleeps_) out.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count()));
        return out;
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
    std::chrono::milliseconds advanced_{0};
};

}  // namespace orvane::testing
