// The power source read from folders shaped like /sys/class/power_supply, the reuse of a
// reading, and a real logind lock where the system bus offers one.
#include "platform/power.hpp"

#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"
#include "util/process.hpp"

#include <gtest/gtest.h>

#include <map>

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

//! One supply: its folder name and attribute files.
struct Supply {
    std::string name;
    std::map<std::string, std::string> attributes;
};

// Rebuilds the folder from nothing so that supplies of an earlier case do not linger. An empty
// list still leaves an existing, empty folder, which is a different case from a missing one. Each
// value gets a trailing newline, as sysfs attributes have, so the reader has to cope with it.
void write_supplies(const fs::path& folder, const std::vector<Supply>& supplies) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const Supply& supply : supplies) {
        fs::create_directories(folder / supply.name);
        for (const auto& [file, text] : supply.attributes) {
            ASSERT_TRUE(write_file_atomically(folder / supply.name / file, text + "\n"));
        }
    }
}

const Supply kAcOnline{"AC", {{"type", "Mains"}, {"online", "1"}}};
const Supply kAcOffline{"AC", {{"type", "Mains"}, {"online", "0"}}};
const Supply kBattery{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"scope", "System"}}};
// Without a scope file a battery counts as one that powers the machine.
const Supply kBatteryNoScope{"BAT1", {{"type", "Battery"}}};
// The Device scope marks the battery of a peripheral, which says nothing about how the computer
// itself is powered.
const Supply kMouse{"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}}};
const Supply kUsbCOnline{"ucsi-source-psy-USBC000:001", {{"type", "USB"}, {"online", "1"}}};
const Supply kUsbCOffline{"ucsi-source-psy-USBC000:002", {{"type", "USB"}, {"online", "0"}}};

TEST(PowerSupplies, MainsIsAnOnlineSupplyOrNoSystemBattery) {
    struct Case {
        const char* name;
        std::vector<Supply> supplies;
        bool on_mains;
    };
    // One online supply, mains or USB, is enough for true. With none online, a system battery
    // gives false, and no system battery gives true. So AC 0 with USB-C 1 and BAT0 is on mains,
    // USB-C 0 with BAT0 is not, and a lone mouse battery is treated like no battery at all.
    const std::vector<Case> cases = {
        {"laptop on mains", {kAcOnline, kBattery}, true},
        {"laptop on battery", {kAcOffline, kBattery}, false},
        {"laptop on battery, battery without a scope", {kAcOffline, kBatteryNoScope}, false},
        {"laptop charging over USB-C", {kAcOffline, kUsbCOnline, kBattery}, true},
        {"laptop with an idle USB-C port", {kUsbCOffline, kBattery}, false},
        {"desktop with a mains supply", {kAcOnline}, true},
        {"desktop without any supply", {}, true},
        {"desktop with a wireless mouse", {kMouse}, true},
    };
    const TempDir dir = testing::make_test_dir("orvane-power-");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_supplies(dir.path() / "power_supply", c.supplies);
        EXPECT_EQ(power_supplies_on_mains(dir.path() / "power_supply"), c.on_mains);
    }
}

TEST(PowerSupplies, AFolderThatCannotBeReadCountsAsBattery) {
    const TempDir dir = testing::make_test_dir("orvane-power-");
    // A missing folder gives false, unlike the empty folder of the desktop case above, which gives
    // true.
    EXPECT_FALSE(power_supplies_on_mains(dir.path() / "missing"));
    ASSERT_TRUE(write_file_atomically(dir.path() / "a-file", "Mains\n"));
    EXPECT_FALSE(power_supplies_on_mains(dir.path() / "a-file"));
}

TEST(PowerSupplies, AReadingIsReusedForTwoSeconds) {
    const TempDir dir = testing::make_test_dir("orvane-power-");
    const fs::path folder = dir.path() / "power_supply";
    write_supplies(folder, {kAcOnline, kBattery});
    auto clock = std::make_shared<testing::FakeClock>();
    auto power = linux_power_management(folder, clock);
    EXPECT_TRUE(power->on_mains_power());
    // The files now say battery, so an answer that is still true can only come from the kept
    // reading.
    write_supplies(folder, {kAcOffline, kBattery});
    // The reading expires at exactly 2000 ms: at 1999 ms it is still reused, and one more
    // millisecond forces a new read.
    clock->advance(1999ms);
    EXPECT_TRUE(power->on_mains_power()) << "the answer of the first reading";
    clock->advance(1ms);
    EXPECT_FALSE(power->on_mains_power()) << "read again after two seconds";
}

//! True when this machine runs systemd with a system bus, where logind should answer.
bool system_bus_offers_logind() {
    // The folder exists only where systemd is the running init, and the socket is where the system
    // bus listens; a machine can have one without the other.
    return fs::exists("/run/systemd/system") && fs::exists("/run/dbus/system_bus_socket");
}

TEST(LogindInhibitor, IsHeldUntilDropped) {
    if (!system_bus_offers_logind()) GTEST_SKIP() << "no systemd system bus here, so no logind to take a lock from";
    // Runs the tool anew on each call. If it cannot be run the text is empty, and the first search
    // below then fails.
    const auto list = [] {
        auto out = run_process({"systemd-inhibit", "--list", "--no-pager"});
        return out ? out->stdout_text : std::string();
    };
    {
        // The lock belongs to this inner block: its handle is destroyed at the closing brace,
        // before the second listing is made.
        auto lock = acquire_logind_inhibitor("idle:sleep", "Orvane test", "Orvane analysis in progress");
        ASSERT_TRUE(lock) << lock.error();
        EXPECT_NE(list().find("Orvane test"), std::string::npos) << list();
    }
    EXPECT_EQ(list().find("Orvane test"), std::string::npos) << "released with the handle";
}

TEST(LogindInhibitor, WithoutASystemBusTheErrorSaysSo) {
    // The opposite condition of the test above, so a given machine runs one of the two and skips
    // the other.
    if (system_bus_offers_logind()) GTEST_SKIP() << "the system bus is there";
    auto lock = acquire_logind_inhibitor("idle:sleep", "Orvane test", "Orvane analysis in progress");
    ASSERT_FALSE(lock);
    const std::string& error = lock.error();
    // Two beginnings are accepted because the failure can come at either step: connecting to the
    // bus, or calling logind on a bus that is there without it.
    EXPECT_TRUE(error.starts_with("Failed to connect to the system bus: ") || error.starts_with("logind Inhibit failed: "))
        << error;
}

}  // namespace
}  // namespace orvane::platform
