// A scripted power management: the test sets the power source and whether a lock can be
// taken; every call and every release is counted.
#pragma once

#include "platform/power.hpp"

#include <memory>
#include <string>
#include <vector>

namespace orvane::testing {

class ScriptedPower final : public platform::PowerManagement {
public:
    struct Counts {
        int power_reads = 0;
        int acquires = 0;
        int releases = 0;
        //! What each acquire asked for: what, who and why joined by "|".
        std::vector<std::string> requests;
    };

    bool on_mains = true;
    //! When set, acquiring fails with this text.
    std::optional<std::string> refuse;

    bool on_mains_power() override {
        ++counts_->power_reads;
        return on_mains;
    }

    Result<std::unique_ptr<platform::SleepInhibitor>> acquire_sleep_inhibitor(std::string_view what,
                                                                            std::string_view who,
                                                                            std::string_view why) override {
        ++counts_->acquires;
        counts_->requests.push_back(std::string(what) + "|" + std::string(who) + "|" + std::string(why));
        if (refuse) return fail(*refuse);
        return std::unique_ptr<platform::SleepInhibitor>(std::make_unique<Lock>(counts_));
    }

    //! Shared with the locks, so a release after the double is gone still counts.
    [[nodiscard]] const Counts& counts() const { return *counts_; }
    [[nodiscard]] std::shared_ptr<Counts> shared_counts() const { return counts_; }

private:
    class Lock final : public platform::SleepInhibitor {
    public:
        explicit Lock(std::shared_ptr<Counts> counts) : counts_(std::move(counts)) {}
        ~Lock() override { ++counts_->releases; }

    private:
        std::shared_ptr<Counts> counts_;
    };

    std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

}  // namespace orvane::testing
