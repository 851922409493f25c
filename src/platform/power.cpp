/*
 * Tells whether the computer runs on mains power and takes sleep locks from logind. The power
 * answer comes from a scan of one folder with an entry per supply, and LinuxPowerManagement caches
 * it under a mutex so that frequent callers cost no file reads. A lock is a single call on a bus
 * connection opened for it and closed before returning. What remains is a duplicated descriptor
 * owned by the returned LogindInhibitor, whose destruction ends the lock.
 */
#include "platform/power.hpp"

#include "util/clock.hpp"

#include "platform/sd_bus_functions.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

namespace orvane::platform {
namespace fs = std::filesystem;

namespace {

//! The first line of a small attribute file; empty when it cannot be read.
std::string read_attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

//! A logind lock: the file descriptor logind handed out; closing it ends the lock.
class LogindInhibitor final : public SleepInhibitor {
public:
    // Takes ownership of `fd`, which must be open. Copying is deleted because a second close could
    // hit an unrelated file that has since been given the same number.
    explicit LogindInhibitor(int fd) : fd_(fd) {}
    LogindInhibitor(const LogindInhibitor&) = delete;
    LogindInhibitor& operator=(const LogindInhibitor&) = delete;
    ~LogindInhibitor() override { ::close(fd_); }

private:
    int fd_;
};

//! A logind call is a short local round trip; a stuck bus must not hold the window long.
constexpr std::uint64_t kInhibitCallTimeoutUsec = 5'000'000;

class LinuxPowerManagement final : public PowerManagement {
public:
    LinuxPowerManagement(fs::path folder, std::shared_ptr<Clock> clock)
        : folder_(std::move(folder)), clock_(std::move(clock)) {}

    // The mutex is held through the scan, so callers on other threads wait for its result instead
    // of scanning too. With a lifetime of 2 seconds, a reading taken at 10.0 s still answers at
    // 11.9 s and is renewed at 12.0 s.
    bool on_mains_power() override {
        const auto now = clock_->now();
        std::lock_guard lock(mutex_);
        // The analysis drains ask at display rate; the folder is read at most once per lifetime.
        if (!read_at_ || now - *read_at_ >= kPowerReadingLifetime) {
            on_mains_ = power_supplies_on_mains(folder_);
            read_at_ = now;
        }
        return on_mains_;
    }

    Result<std::unique_ptr<SleepInhibitor>> acquire_sleep_inhibitor(std::string_view what, std::string_view who,
                                                                    std::string_view why) override {
        return acquire_logind_inhibitor(what, who, why);
    }

private:
    fs::path folder_;
    std::shared_ptr<Clock> clock_;
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> read_at_;
    bool on_mains_ = false;
};

}  // namespace

bool power_supplies_on_mains(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    bool mains_online = false;
    bool system_battery = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        const fs::path supply = it->path();
        const std::string type = read_attribute(supply / "type");
        // The prefix also admits longer type names such as "USB_C".
        if (type == "Mains" || type.starts_with("USB")) {
            if (read_attribute(supply / "online") == "1") mains_online = true;
        } else if (type == "Battery") {
            // Peripherals report their batteries here too; only the computer's own count.
            if (read_attribute(supply / "scope") != "Device") system_battery = true;
        }
    }
    // A laptop with its charger offline gives false || !true, so false; a desktop that lists no
    // supplies gives false || !false, so true.
    return mains_online || !system_battery;
}

std::shared_ptr<PowerManagement> linux_power_management(fs::path power_supply_folder, std::shared_ptr<Clock> clock) {
    if (!clock) clock = real_clock();
    return std::make_shared<LinuxPowerManagement>(std::move(power_supply_folder), std::move(clock));
}

Result<std::unique_ptr<SleepInhibitor>> acquire_logind_inhibitor(std::string_view what, std::string_view who,
                                                                 std::string_view why) {
    if (auto loaded = sd_bus_functions(); !loaded) return fail(loaded.error());
    sd_bus* bus = nullptr;
    if (const int r = loaded_sd_bus().sd_bus_open_system(&bus); r < 0) {
        return fail("Failed to connect to the system bus: " + std::string(std::strerror(-r)));
    }
    loaded_sd_bus().sd_bus_set_method_call_timeout(bus, kInhibitCallTimeoutUsec);
    // Owned copies, because a string_view need not end in a null character and the bus call takes
    // C strings.
    const std::string what_text(what), who_text(who), why_text(why);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Every branch below replaces this value, and none returns early, so the releases at the end
    // run on success and failure alike.
    Result<std::unique_ptr<SleepInhibitor>> result = fail("");
    int r = loaded_sd_bus().sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                               "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                                               what_text.c_str(), who_text.c_str(), why_text.c_str(), "block");
    if (r < 0) {
        result = fail("logind Inhibit failed: " +
                      (error.message != nullptr ? std::string(error.message) : std::string(std::strerror(-r))));
    } else {
        int fd = -1;
        // The copy made below is numbered 3 or higher, clear of the standard streams, and is
        // closed on exec, so a child program cannot inherit it and keep the lock alive.
        r = loaded_sd_bus().sd_bus_message_read(reply, "h", &fd);
        // The descriptor belongs to the reply; the lock lives as long as our own copy.
        const int own = r < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (r < 0) {
            result = fail("logind Inhibit gave an unreadable reply: " + std::string(std::strerror(-r)));
        } else if (own < 0) {
            result = fail("logind Inhibit: could not keep the lock: " + std::string(std::strerror(errno)));
        } else {
            result = std::unique_ptr<SleepInhibitor>(std::make_unique<LogindInhibitor>(own));
        }
    }
    loaded_sd_bus().sd_bus_error_free(&error);
    loaded_sd_bus().sd_bus_message_unref(reply);
    loaded_sd_bus().sd_bus_flush_close_unref(bus);
    return result;
}

}  // namespace orvane::platform
