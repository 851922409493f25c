// The logind lock against a fake logind on a private bus (with_private_bus.sh): what the
// call sends, that the lock lasts until the handle is dropped, and a refusal's text.
#include "platform/power.hpp"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::platform {
namespace {

//! Answers Inhibit like logind: the write end of a pipe whose read end it keeps, so the
//! lock ends when every copy of the write end is closed.
class FakeLogind {
public:
    FakeLogind() {
        if (sd_bus_open_system(&bus_) < 0) return;
        if (sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) return;
        if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                     kVtable, this) < 0) {
            return;
        }
        ready_ = true;
        thread_ = std::thread([this] {
            while (!stop_) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                sd_bus_wait(bus_, 50'000);
            }
        });
    }
    ~FakeLogind() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : kept_) ::close(fd);
        sd_bus_flush_close_unref(bus_);
    }

    [[nodiscard]] bool ready() const { return ready_; }
    std::atomic<bool> refuse{false};

    [[nodiscard]] std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    //! True while the newest lock is still held by somebody.
    [[nodiscard]] bool newest_lock_held() { return !newest_lock_released_within(0); }
    //! True once every copy of the newest lock's descriptor is closed; the bus daemon may
    //! close its own copy a moment after the reply has been read.
    [[nodiscard]] bool newest_lock_released_within(int milliseconds) {
        int fd = -1;
        {
            std::lock_guard lock(mutex_);
            if (kept_.empty()) return false;
            fd = kept_.back();
        }
        // A signal may end the wait early, so it goes on until the deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
            if (ready == 1) {
                if ((p.revents & POLLHUP) != 0) return true;
                char byte = 0;
                if ((p.revents & POLLIN) != 0 && ::read(fd, &byte, 1) == 0) return true;
            } else if (ready == 0 || errno != EINTR) {
                return false;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
    }

private:
    static int inhibit(sd_bus_message* m, void* self_ptr, sd_bus_error* error) {
        auto* self = static_cast<FakeLogind*>(self_ptr);
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        if (int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode); r < 0) return r;
        {
            std::lock_guard lock(self->mutex_);
            self->calls_.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
        }
        if (self->refuse) {
            return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "Permission denied");
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) < 0) return -errno;
        // Kept before the reply, so the caller never looks for a lock that is not recorded yet.
        {
            std::lock_guard lock(self->mutex_);
            self->kept_.push_back(fds[0]);
        }
        const int r = sd_bus_reply_method_return(m, "h", fds[1]);
        ::close(fds[1]);
        return r;
    }

    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<int> kept_;
};

TEST(FakeLogind, TheLockLastsUntilItsHandleIsDroppedAndARefusalIsReported) {
    if (std::getenv("ORVANE_TEST_PRIVATE_SYSTEM_BUS") == nullptr) {
        GTEST_SKIP() << "runs only inside with_private_bus.sh, which offers a bus for the fake logind";
    }
    FakeLogind logind;
    ASSERT_TRUE(logind.ready());
    {
        auto lock = acquire_logind_inhibitor("idle:sleep", "Orvane", "Orvane analysis in progress");
        ASSERT_TRUE(lock) << lock.error();
        EXPECT_EQ(logind.calls(), (std::vector<std::string>{"idle:sleep|Orvane|Orvane analysis in progress|block"}));
        EXPECT_TRUE(logind.newest_lock_held());
    }
    EXPECT_TRUE(logind.newest_lock_released_within(2000)) << "released with the handle";

    logind.refuse = true;
    auto refused = acquire_logind_inhibitor("idle:sleep", "Orvane", "Orvane analysis in progress");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "logind Inhibit failed: Permission denied");
}

}  // namespace
}  // namespace orvane::platform
