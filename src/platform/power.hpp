// Power management for long analysis work: whether the computer runs on mains power, and
// an inhibitor that keeps it from idle sleep while held. On Linux the inhibitor is a
// systemd-logind "idle:sleep" lock taken over the system bus, and the power source is read
// from the kernel's power-supply folder.
#pragma once

#include "util/result.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace orvane {
class Clock;
}

namespace orvane::platform {

//! A held sleep inhibitor; dropping it releases it.
class SleepInhibitor {
public:
    virtual ~SleepInhibitor() = default;
};

class PowerManagement {
public:
    virtual ~PowerManagement() = default;
    //! True while the computer runs on mains power; a state that cannot be read is false.
    [[nodiscard]] virtual bool on_mains_power() = 0;
    //! Keeps the computer from idle sleep until the returned handle is dropped. `what` names
    //! the kind of lock ("idle:sleep"), `who` the program and `why` the reason shown by the
    //! system's power tools. The error says why the lock could not be taken.
    [[nodiscard]] virtual Result<std::unique_ptr<SleepInhibitor>> acquire_sleep_inhibitor(std::string_view what,
                                                                                       std::string_view who,
                                                                                       std::string_view why) = 0;
};

//! Whether a folder shaped like /sys/class/power_supply says the computer runs on mains:
//! a "Mains" or "USB" supply that is online, or no system battery at all (a desktop). A
//! battery whose scope is "Device" (a mouse, a headset) does not count. A folder that
//! cannot be read gives false.
[[nodiscard]] bool power_supplies_on_mains(const std::filesystem::path& folder);

//! The kernel's power-supply folder.
inline constexpr std::string_view kPowerSupplyFolder = "/sys/class/power_supply";

//! How long an answer about the power source is reused before the folder is read again.
inline constexpr std::chrono::seconds kPowerReadingLifetime{2};

//! The Linux power management: the power source read from `power_supply_folder` at most
//! once per kPowerReadingLifetime of `clock`, and logind inhibitors on the system bus.
[[nodiscard]] std::shared_ptr<PowerManagement> linux_power_management(
    std::filesystem::path power_supply_folder = std::filesystem::path(kPowerSupplyFolder),
    std::shared_ptr<Clock> clock = nullptr);

//! Takes a logind inhibitor ("block" mode) on the system bus. The error is the bus's
//! message, such as a missing system bus or a refused call.
[[nodiscard]] Result<std::unique_ptr<SleepInhibitor>> acquire_logind_inhibitor(std::string_view what,
                                                                               std::string_view who,
                                                                               std::string_view why);

}  // namespace orvane::platform
