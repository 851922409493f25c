#include "desktop/home/workers.hpp"

#include "ui/app.hpp"
#include "util/allocator.hpp"
#include "util/process.hpp"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orvane::desktop::detail {
namespace {

void* run_worker_body(void* raw) {
    std::unique_ptr<WorkerBody> body(static_cast<WorkerBody*>(raw));
    try {
        body->run();
    } catch (...) {
        // A failed worker shows as a disconnected channel once its captures are gone.
    }
    try {
        body.reset();
    } catch (...) {
    }
    return nullptr;
}

std::string system_error_text(int code) {
    char buffer[256] = {};
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : std::string(buffer);
}

}  // namespace

Status spawn_worker_body(std::unique_ptr<WorkerBody> body) {
    pthread_attr_t attributes;
    if (const int rc = pthread_attr_init(&attributes); rc != 0) return tl::unexpected(system_error_text(rc));
    int rc = pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
    if (rc == 0) rc = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attributes, run_worker_body, body.get());
    pthread_attr_destroy(&attributes);
    if (rc != 0) return tl::unexpected(system_error_text(rc));
    static_cast<void>(body.release());  // the thread owns it now
    return {};
}

}  // namespace orvane::desktop::detail

namespace orvane::desktop {
namespace detail {

struct WakeTarget {
    std::mutex lock;
    ui::App* app = nullptr;  // null once the view that made it is gone
    std::function<bool()> app_gone;
    //! Counts the view's drains, each at its start.
    std::atomic<std::uint64_t> drains{0};
};

}  // namespace detail

namespace {

std::atomic<std::int64_t> pending_wakes{0};

//! Counts its wake as delivered when destroyed: after the posted call ran, or with the
//! application's queue when it never ran.
struct Delivery {
    Delivery() = default;
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    ~Delivery() { pending_wakes.fetch_sub(1); }
};

}  // namespace

WorkerWake::WorkerWake(std::shared_ptr<detail::WakeTarget> target) : target_(std::move(target)) {
    if (target_) pending_wakes.fetch_add(1);
}

WorkerWake& WorkerWake::operator=(WorkerWake&& other) noexcept {
    if (this != &other) {
        fire();
        target_ = std::move(other.target_);
    }
    return *this;
}

void WorkerWake::fire() {
    const std::shared_ptr<detail::WakeTarget> target = std::move(target_);
    if (!target) return;
    auto delivery = std::make_shared<Delivery>();
    // A drain that starts from here on finds what the worker sent: the frame it asks for
    // is needed only while none has.
    const std::uint64_t drains = target->drains.load();
    std::lock_guard guard(target->lock);
    if (target->app == nullptr || target->app_gone()) return;
    target->app->post([delivery = std::move(delivery), target, drains](ui::App& app) {
        if (target->drains.load() == drains) app.refresh_windows();
    });
}

WorkerWakes::WorkerWakes(ui::App& app) : target_(std::make_shared<detail::WakeTarget>()) {
    target_->app = &app;
    target_->app_gone = app.shutdown_check();
}

WorkerWakes& WorkerWakes::operator=(WorkerWakes&& other) noexcept {
    if (this != &other) {
        disarm();
        target_ = std::move(other.target_);
    }
    return *this;
}

void WorkerWakes::note_drain() const {
    if (target_) target_->drains.fetch_add(1);
}

void WorkerWakes::disarm() {
    if (!target_) return;
    std::lock_guard guard(target_->lock);
    target_->app = nullptr;
}

std::int64_t worker_wakes_pending() { return pending_wakes.load(); }

void lower_to_idle_priority() {
    sched_param param{};
    param.sched_priority = 0;
    (void)sched_setscheduler(0, SCHED_IDLE, &param);
}

void lower_to_background_priority() {
    set_thread_nice(5);
}

void return_freed_memory_at_usual_priority() {
    const int nice = thread_nice();
    if (nice > 0) set_thread_nice(0);
    return_freed_memory_to_system();
    if (nice > 0) set_thread_nice(nice);
}

void return_freed_memory_after_a_pause() {
    static std::atomic<std::uint64_t> latest{0};
    const std::uint64_t mine = latest.fetch_add(1) + 1;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A later call returns the memory once its own pause is over.
    if (latest.load() != mine) return;
    return_freed_memory_to_system();
}

}  // namespace orvane::desktop
