// Keeping the computer from idle sleep while a scan or a reanalysis runs on mains power,
// unless the user switched it off. `update_sleep_prevention` brings the held inhibitor in
// line with the main view's state; every start and end of analysis, every drain poll and
// the setting's toggle call it.
#pragma once

#include "platform/power.hpp"

#include <memory>
#include <string_view>

namespace orvane::desktop {

struct DesktopHome;

//! The reason the system's power tools show for the lock.
inline constexpr std::string_view kSleepPreventionReason = "Orvane analysis in progress";
//! The kind of lock, and the program that holds it.
inline constexpr std::string_view kSleepPreventionWhat = "idle:sleep";
inline constexpr std::string_view kSleepPreventionWho = "Orvane";

//! The main view's sleep-prevention state. Dropping it releases a held lock.
struct SleepPrevention {
    //! None: the power state cannot be read, so nothing is ever held.
    std::shared_ptr<platform::PowerManagement> power;
    //! The held lock; held exactly while set.
    std::unique_ptr<platform::SleepInhibitor> inhibitor;
    //! Set when taking the lock failed; no new attempt is made while it is set.
    bool acquire_failed = false;

    [[nodiscard]] bool held() const { return inhibitor != nullptr; }
};

//! Wanted while the setting is on and a scan or a reanalysis runs. Not wanted: releases a
//! held lock and clears the latch, without any system call. Wanted on battery: the same,
//! after saying why. Wanted on mains: takes the lock unless it is held or the latch is set.
//! Each change is logged under "desktop.sleep".
void update_sleep_prevention(DesktopHome& home);

}  // namespace orvane::desktop
