// Worker threads of the main view and their result channels. A worker runs on a detached
// thread of its own, owns copies of its inputs and sends its results over a channel whose
// receiving end sits in a worker slot on the main view; the frame drains every slot without
// blocking. Starting a worker replaces its slot, so the messages of an older worker of the
// same kind can no longer arrive, while that worker runs on and its sends fail quietly.
#pragma once

#include "util/channel.hpp"
#include "util/result.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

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

//! The common start of a worker: a new channel, a thread running `body(sender)`, and the new
//! receiver in `slot` (the old one dropped). When no thread can be created the slot is left
//! as it was and the system's reason comes back.
template <class T, class Body>
Status start_worker(WorkerSlot<T>& slot, Body&& body) {
    auto channel = make_channel<T>();
    auto started = spawn_worker([body = std::forward<Body>(body), sender = std::move(channel.sender)]() mutable {
        body(std::move(sender));
    });
    if (!started) return started;
    slot = std::move(channel.receiver);
    return {};
}

}  // namespace orvane::desktop
