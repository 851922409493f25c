// Worker threads of the main view and their result channels. A worker runs on a detached
// thread of its own, owns copies of its inputs and sends its results over a channel whose
// receiving end sits in a worker slot on the main view; the frame drains every slot without
// blocking. Starting a worker replaces its slot, so the messages of an older worker of the
// same kind can no longer arrive, while that worker runs on and its sends fail quietly.
#pragma once

#include "util/channel.hpp"
#include "util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvane::ui {
class App;
}

namespace orvane::desktop {

//! The stack of every worker thread.
inline constexpr std::size_t kWorkerStackBytes = 2 * 1024 * 1024;

//! The receiving end of one worker kind's channel; empty while no worker of the kind is connected.
template <class T>
using WorkerSlot = std::optional<Receiver<T>>;

namespace detail {
struct WorkerBody {
    virtual ~WorkerBody() = default;
    virtual void run() = 0;
};

template <class F>
struct WorkerBodyOf final : WorkerBody {
    explicit WorkerBodyOf(F f) : body(std::move(f)) {}
    void run() override { body(); }
    F body;
};

//! Starts one detached thread that runs `body` and then destroys it.
Status spawn_worker_body(std::unique_ptr<WorkerBody> body);
}  // namespace detail

//! Runs `body` (moved in, may be move-only) on a detached thread with a 2 MiB stack. An
//! exception thrown by the body ends the thread normally: whatever it captured is destroyed,
//! so its senders drop and the drain sees a disconnect. The error names the system's reason
//! when no thread could be created; the body is then destroyed without running.
template <class F>
Status spawn_worker(F&& body) {
    return detail::spawn_worker_body(std::make_unique<detail::WorkerBodyOf<std::decay_t<F>>>(std::forward<F>(body)));
}

//! Moves the calling thread to the idle class: it runs only on a processor nothing else wants,
//! so housekeeping never delays the window or a refresh. For work that shares no lock with the
//! UI thread: one it held could keep the window waiting. Does nothing where that is refused.
void lower_to_idle_priority();
//! Lowers the calling thread, and the threads it starts from then on, below the UI thread:
//! on a machine with few processors the window's frames come before a refresh's queries.
void lower_to_background_priority();

//! Gives the pages of freed heap memory back to the system, a second after the last call
//! (so after a burst of frees, and mostly while the window is at rest), all but those of the
//! UI thread's own heap, which its next frames would fault in again. Call it on a worker; it
//! returns when done.
void return_freed_memory_after_a_pause();
//! Gives the freed heap back at once (as `return_freed_memory_to_system`), at the usual
//! priority where allowed: the trim takes the allocator's locks, which the UI thread must not
//! wait for behind a lowered thread. The calling thread's priority is then as it was.
void return_freed_memory_at_usual_priority();

//! Destroys `value` on a thread of its own: freeing a library's worth of rows and keys takes
//! longer than a frame. The memory freed goes back to the system, so a refresh's peak does
//! not stay resident. When no thread can be made it is destroyed here.
template <class T>
void release_off_ui_thread(T&& value) {
    // At the usual priority: the frees and the trim take the allocator's locks, which the UI
    // thread must never wait for behind a thread that gets no processor.
    (void)spawn_worker([held = std::make_unique<std::decay_t<T>>(std::forward<T>(value))]() mutable {
        held.reset();
        return_freed_memory_after_a_pause();
    });
}

//! What one drain took out of a channel: every ready message in arrival order, and whether
//! the channel was found disconnected afterwards.
template <class T>
struct DrainedMessages {
    std::vector<T> messages;
    bool disconnected = false;
};

//! Takes every ready message without blocking, then asks whether the channel is disconnected.
//! The question comes after the last empty receive and is true only while nothing is queued,
//! so a message that arrives in between is kept for the next drain, never lost.
template <class T>
DrainedMessages<T> drain_ready_messages(Receiver<T>& receiver) {
    DrainedMessages<T> drained;
    while (auto message = receiver.try_recv()) drained.messages.push_back(std::move(*message));
    drained.disconnected = receiver.disconnected();
    return drained;
}

//! The drain of one worker slot: nothing when the slot is empty, else its ready messages.
template <class T>
std::optional<DrainedMessages<T>> drain_worker_slot(WorkerSlot<T>& slot) {
    if (!slot) return std::nullopt;
    return drain_ready_messages(*slot);
}

namespace detail {
struct WakeTarget;
}

//! One wake-up of the main view's window, carried by a worker: fired once its results are
//! queued (or when it is destroyed unfired), it asks the window for one frame, whose drains
//! then take them. So a window draws nothing while its workers run. Fire from any thread.
class WorkerWake {
public:
    WorkerWake() = default;
    explicit WorkerWake(std::shared_ptr<detail::WakeTarget> target);
    WorkerWake(WorkerWake&& other) noexcept : target_(std::move(other.target_)) {}
    WorkerWake& operator=(WorkerWake&& other) noexcept;
    WorkerWake(const WorkerWake&) = delete;
    WorkerWake& operator=(const WorkerWake&) = delete;
    ~WorkerWake() { fire(); }

    void fire();
    //! False for a wake that reaches no window.
    [[nodiscard]] bool armed() const { return target_ != nullptr; }

private:
    std::shared_ptr<detail::WakeTarget> target_;
};

//! The main view's side of its workers' wakes, bound to the application that draws it.
//! Destroying it disarms every wake still out: they then reach nothing.
class WorkerWakes {
public:
    WorkerWakes() = default;
    explicit WorkerWakes(ui::App& app);
    WorkerWakes(WorkerWakes&& other) noexcept : target_(std::move(other.target_)) {}
    WorkerWakes& operator=(WorkerWakes&& other) noexcept;
    WorkerWakes(const WorkerWakes&) = delete;
    WorkerWakes& operator=(const WorkerWakes&) = delete;
    ~WorkerWakes() { disarm(); }

    //! A wake for one worker; one that reaches nothing when this is not bound to an application.
    [[nodiscard]] WorkerWake wake() const { return WorkerWake(target_); }
    //! Says, at its start, that the view drains its workers' channels: a wake fired before it
    //! then asks for no frame of its own.
    void note_drain() const;
    [[nodiscard]] bool bound() const { return target_ != nullptr; }

private:
    void disarm();
    std::shared_ptr<detail::WakeTarget> target_;
};

//! Wakes made and not yet delivered to their window, in the whole process; a test waits for
//! none before it takes a window as settled.
[[nodiscard]] std::int64_t worker_wakes_pending();

//! The common start of a worker: a new channel, a thread running `body(sender)`, and the new
//! receiver in `slot` (the old one dropped). When no thread can be created the slot is left
//! as it was and the system's reason comes back. `wake` fires when the body has returned,
//! its sender gone, so one frame finds both its messages and the disconnect.
template <class T, class Body>
Status start_worker(WorkerSlot<T>& slot, Body&& body, WorkerWake wake = {}) {
    auto channel = make_channel<T>();
    auto started = spawn_worker([body = std::forward<Body>(body), sender = std::move(channel.sender),
                                 wake = std::move(wake)]() mutable {
        body(std::move(sender));
        wake.fire();
    });
    if (!started) return started;
    slot = std::move(channel.receiver);
    return {};
}

}  // namespace orvane::desktop
