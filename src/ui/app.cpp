// Application context: effects, scheduling, executor, actions and windows.
#include "ui/app.hpp"

#include "ui/window.hpp"
#include "util/allocator.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace orvane::ui {

namespace {
class SteadyTime final : public TimeSource {
public:
    [[nodiscard]] Clock::time_point now() const override { return Clock::now(); }
};
}  // namespace

// Executor ------------------------------------------------------------------

BackgroundExecutor::BackgroundExecutor(unsigned threads) {
    // At least one worker starts, so a count of 0 still gives an executor that runs its jobs.
    for (unsigned i = 0; i < std::max(1u, threads); ++i) {
        threads_.emplace_back([this](const std::stop_token& stop) { run(stop); });
    }
}

BackgroundExecutor::~BackgroundExecutor() {
    // Every worker is asked to stop before the first join, so they wind down together. A job
    // already running is waited for.
    for (auto& t : threads_) t.request_stop();
    ready_.notify_all();
    threads_.clear();  // joins
}

void BackgroundExecutor::spawn(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    ready_.notify_one();
}

// Blocks until no job is queued or running. A job must not call it: its own entry in running_
// would keep the wait from ending.
void BackgroundExecutor::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void BackgroundExecutor::run(const std::stop_token& stop) {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            // Once stopped, jobs still queued are dropped: the application is going away.
            if (!ready_.wait(lock, stop, [this] { return !queue_.empty(); }) || stop.stop_requested()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            // Counted under the same lock as the removal from the queue, so wait_idle cannot see a
            // moment when the job is neither queued nor running.
            ++running_;
        }
        try {
            job();
        } catch (...) {
            // A failing job must not end the worker thread.
        }
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        idle_.notify_all();
    }
}

bool ManualExecutor::run_job(size_t index) {
    if (index >= jobs_.size()) return false;
    // Moved out and erased before the call, so the list is already consistent if the job changes
    // it. Later jobs move down one index.
    auto job = std::move(jobs_[index]);
    jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(index));
    try {
        job();
    } catch (...) {
        // As on the worker threads: a failing job ends alone.
    }
    return true;
}

size_t ManualExecutor::run_all_jobs() {
    size_t ran = 0;
    while (run_next_job()) ++ran;
    return ran;
}

// Actions --------------------------------------------------------------------

ActionRegistry& ActionRegistry::global() {
    // Built on first use, so code that registers actions during static initialisation can run
    // before anything else in the program has touched the registry.
    static ActionRegistry registry;
    return registry;
}

// A name already present is replaced in place and keeps its position. A new one may reallocate the
// list, so pointers from find do not outlive a call to add.
void ActionRegistry::add(ActionRegistration registration) {
    for (auto& e : entries_) {
        if (e.name == registration.name) {
            e = std::move(registration);
            return;
        }
    }
    entries_.push_back(std::move(registration));
}

// Checks an entry's name and aliases before moving on, so an earlier entry's alias wins over a
// later entry's own name.
const ActionRegistration* ActionRegistry::find(std::string_view name) const {
    for (const auto& e : entries_) {
        if (e.name == name) return &e;
        for (const auto& alias : e.deprecated_aliases) {
            if (alias == name) return &e;
        }
    }
    return nullptr;
}

Result<std::unique_ptr<Action>> ActionRegistry::build(std::string_view name, const nlohmann::json& value) const {
    const ActionRegistration* r = find(name);
    if (r == nullptr) return fail("Unknown action: " + std::string(name));
    return r->build(value);
}

std::vector<std::string> ActionRegistry::names() const {
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.name);
    return out;
}

// The action becomes shared and const, so copies of a binding refer to one object. When the
// keystroke does not parse, the action is destroyed with the argument.
Result<KeyBinding> KeyBinding::make(std::string_view keystroke, std::unique_ptr<Action> action) {
    auto parsed = Keystroke::parse(keystroke);
    if (!parsed) return fail("Invalid keystroke: " + std::string(keystroke));
    return KeyBinding{*parsed, std::shared_ptr<const Action>(std::move(action))};
}

MenuItem MenuItem::action_item(std::string name, std::unique_ptr<Action> action) {
    return MenuItem{Kind::Action, std::move(name), std::shared_ptr<const Action>(std::move(action))};
}

MenuItem MenuItem::separator() { return MenuItem{Kind::Separator, {}, nullptr}; }

// App ---------------------------------------------------------------------------

App::App(std::unique_ptr<TimeSource> time, unsigned background_threads)
    : App(std::move(time), std::make_unique<BackgroundExecutor>(background_threads)) {}

// A null time source means the steady clock, and a null executor means a background one with two
// workers.
App::App(std::unique_ptr<TimeSource> time, std::unique_ptr<Executor> executor)
    : time_(time ? std::move(time) : std::make_unique<SteadyTime>()),
      registry_(std::make_shared<Registry>()),
      executor_(executor ? std::move(executor) : std::make_unique<BackgroundExecutor>(2)),
      alive_(std::make_shared<std::atomic<bool>>(true)) {
    // Every frame builds and drops a tree of a few megabytes: keep that memory in the heap.
    keep_freed_memory_for_reuse();
}

App::~App() {
    *alive_ = false;
    executor_.reset();  // joins the workers before anything they could post to goes away
    windows_.clear();
    closed_windows_.clear();
    timed_.clear();
}

// The returned check holds no pointer to the App, so it may be called after the App is gone. It
// answers true once destruction has begun, and also when the flag no longer exists.
std::function<bool()> App::shutdown_check() const {
    return [alive = std::weak_ptr<std::atomic<bool>>(alive_)] {
        const auto flag = alive.lock();
        return !flag || !flag->load();
    };
}

// Windows are refreshed on every call, but observers run at once only outside an update. Inside
// one, or during a flush, the id just waits in the queue.
void App::notify(uint64_t entity_id) {
    pending_notify_.push_back(entity_id);
    refresh_windows();
    if (update_depth_ == 0) flush_effects();
}

// Unlike notify, this does not refresh the windows. The shared pointer keeps the event alive until
// its subscribers have been called.
void App::emit_event(uint64_t entity_id, std::type_index type, std::shared_ptr<const void> event) {
    pending_events_.emplace_back(entity_id, type, std::move(event));
    if (update_depth_ == 0) flush_effects();
}

Subscription App::observe_entity(uint64_t entity_id, std::function<bool(App&)> fn) {
    const uint64_t id = ++next_sub_id_;
    registry_->observers[entity_id].push_back({id, std::move(fn)});
    // A weak reference lets the Subscription outlive the App: dropping it then does nothing.
    std::weak_ptr<Registry> weak = registry_;
    return Subscription([weak, entity_id, id] {
        auto reg = weak.lock();
        if (!reg) return;
        auto it = reg->observers.find(entity_id);
        if (it == reg->observers.end()) return;
        auto& list = it->second;
        std::erase_if(list, [id](const Observer& o) { return o.id == id; });
    });
}

// All event types of an entity share one list; flush_effects picks the matching ones by type. The
// callback gets an untyped pointer, so `type` must be the type it casts to.
Subscription App::subscribe_entity(uint64_t entity_id, std::type_index type, std::function<bool(App&, const void*)> fn) {
    const uint64_t id = ++next_sub_id_;
    registry_->subscribers[entity_id].push_back({id, type, std::move(fn)});
    std::weak_ptr<Registry> weak = registry_;
    return Subscription([weak, entity_id, id] {
        auto reg = weak.lock();
        if (!reg) return;
        auto it = reg->subscribers.find(entity_id);
        if (it == reg->subscribers.end()) return;
        std::erase_if(it->second, [id](const Subscriber& s) { return s.id == id; });
    });
}

// Delivers in rounds, notifications before events, until both queues are empty. The raised depth
// makes callbacks that notify or emit only add to the queues, and the loop picks that up in this
// round or the next. Callbacks that notify each other without end would therefore never let it
// return.
void App::flush_effects() {
    if (flushing_) return;
    flushing_ = true;
    ++update_depth_;
    while (!pending_notify_.empty() || !pending_events_.empty()) {
        auto notified = std::move(pending_notify_);
        pending_notify_.clear();
        // One observer call per entity and flush, however often it notified.
        std::vector<uint64_t> unique;
        // Keeps the order of first notification: 5, 3, 5 becomes 5, 3.
        for (uint64_t id : notified) {
            if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
        }
        for (uint64_t id : unique) {
            auto it = registry_->observers.find(id);
            if (it == registry_->observers.end()) continue;
            auto snapshot = it->second;  // observers may subscribe or unsubscribe meanwhile
            std::vector<uint64_t> gone;
            for (auto& o : snapshot) {
                // A callback that returns false asks to be removed. Removal waits until the
                // snapshot has been walked.
                if (!o.fn(*this)) gone.push_back(o.id);
            }
            // Looked up again because a callback may have changed the map and left `it` invalid.
            auto again = registry_->observers.find(id);
            if (again != registry_->observers.end()) {
                std::erase_if(again->second, [&](const Observer& o) {
                    return std::find(gone.begin(), gone.end(), o.id) != gone.end();
                });
            }
        }
        // Taken only now, so events emitted by the observers above still go out in this round.
        auto events = std::move(pending_events_);
        pending_events_.clear();
        for (auto& [id, type, event] : events) {
            auto it = registry_->subscribers.find(id);
            if (it == registry_->subscribers.end()) continue;
            auto snapshot = it->second;
            std::vector<uint64_t> gone;
            for (auto& s : snapshot) {
                if (s.type != type) continue;
                if (!s.fn(*this, event.get())) gone.push_back(s.id);
            }
            auto again = registry_->subscribers.find(id);
            if (again != registry_->subscribers.end()) {
                std::erase_if(again->second, [&](const Subscriber& s) {
                    return std::find(gone.begin(), gone.end(), s.id) != gone.end();
                });
            }
        }
    }
    --update_depth_;
    flushing_ = false;
}

Clock::time_point App::now() const { return time_->now(); }

// Timers, intervals and spawned tasks all end up here. The Task and the queue entry share one
// state, through which a cancellation reaches run_pending. The sequence number orders entries that
// fall due at the same instant.
Task App::schedule(Clock::duration delay, std::function<void(App&)> fn, std::optional<Clock::duration> period) {
    auto state = std::make_shared<Task::State>();
    timed_.push_back({now() + delay, ++next_seq_, state, std::move(fn), period});
    if (platform_ != nullptr) platform_->wake();
    return Task(state);
}

Task App::spawn(std::function<void(App&)> fn) { return schedule(Clock::duration::zero(), std::move(fn), std::nullopt); }

Task App::timer(Clock::duration delay, std::function<void(App&)> fn) { return schedule(delay, std::move(fn), std::nullopt); }

// The first run comes after `period` as given, but repeats are at least 1 ms apart; with a zero
// period the entry would be due again on every pass.
Task App::interval(Clock::duration period, std::function<void(App&)> fn) {
    return schedule(period, std::move(fn), std::max(period, Clock::duration(std::chrono::milliseconds(1))));
}

void App::post(std::function<void(App&)> fn) {
    {
        std::lock_guard lock(posted_mutex_);
        posted_.push_back(std::move(fn));
    }
    if (platform_ != nullptr) platform_->wake();
}

// One pass of the loop: frees closed windows, runs posted functions, then runs the timers that are
// due. Returns whether any callback ran.
bool App::run_pending() {
    bool ran = false;
    closed_windows_.clear();
    std::vector<std::function<void(App&)>> posted;
    {
        std::lock_guard lock(posted_mutex_);
        // Swapped out so the callbacks run without the lock; one that posts again would otherwise
        // deadlock. Its new function waits for the next pass.
        posted.swap(posted_);
    }
    for (auto& fn : posted) {
        begin_update();
        fn(*this);
        end_update();
        ran = true;
    }
    std::erase_if(timed_, [](const Timed& t) { return t.state->cancelled.load(); });
    const auto t = now();
    // Due entries leave timed_ before any of them runs, because callbacks may schedule more and
    // reallocate the list. A zero-delay task scheduled by a callback thus runs in the next pass.
    std::vector<Timed> due;
    for (auto it = timed_.begin(); it != timed_.end();) {
        if (it->due <= t) {
            due.push_back(std::move(*it));
            it = timed_.erase(it);
        } else {
            ++it;
        }
    }
    std::sort(due.begin(), due.end(), [](const Timed& a, const Timed& b) { return a.due != b.due ? a.due < b.due : a.seq < b.seq; });
    for (auto& item : due) {
        // A callback earlier in this batch may have cancelled this one.
        if (item.state->cancelled) continue;
        begin_update();
        item.fn(*this);
        end_update();
        ran = true;
        if (item.period && !item.state->cancelled) {
            // Repeats keep to their grid unless a whole period was missed. With a 100 ms period
            // due at 1000, a pass at 1030 sets 1100; a pass at 1250 finds 1100 already past and
            // sets 1350, so missed runs are skipped, not made up.
            item.due += *item.period;
            if (item.due <= t) item.due = t + *item.period;
            timed_.push_back(std::move(item));
        } else {
            item.state->finished = true;
        }
    }
    return ran;
}

// May lie in the past when a timer is overdue; empty when nothing is waiting.
std::optional<Clock::time_point> App::next_deadline() const {
    std::optional<Clock::time_point> best;
    for (const auto& t : timed_) {
        if (t.state->cancelled) continue;
        if (!best || t.due < *best) best = t.due;
    }
    return best;
}

// Runs every handler registered under the action's name, not just the first, and returns whether
// there was one.
bool App::dispatch_global_action(const Action& action) {
    bool handled = false;
    for (auto& [name, fn] : global_actions_) {
        if (name != action.name()) continue;
        begin_update();
        fn(action, *this);
        end_update();
        handled = true;
    }
    return handled;
}

void App::bind_keys(std::vector<KeyBinding> bindings) {
    for (auto& b : bindings) bindings_.push_back(std::move(b));
}

// The pointer is borrowed from the binding, so the caller must not delete it.
const Action* App::match_keystroke(const Keystroke& keystroke) const {
    // Later bindings take precedence over earlier ones for the same keystroke.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
        if (it->keystroke == keystroke) return it->action.get();
    }
    return nullptr;
}

void App::set_menus(std::vector<Menu> menus) { menus_ = std::move(menus); }

// The new window becomes the active one. The reference stays valid as more windows open, because
// the list holds pointers rather than the windows themselves.
Window& App::open_window(const WindowOptions& options, RootFn root) {
    windows_.push_back(std::make_unique<Window>(*this, options, std::move(root)));
    active_window_ = windows_.back().get();
    if (platform_ != nullptr) platform_->wake();
    return *windows_.back();
}

// No other window is made active in its place. A window that is not in the list is not closed and
// sets off no leaving listeners.
void App::close_window(Window& window) {
    if (active_window_ == &window) active_window_ = nullptr;
    bool closed = false;
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if (it->get() != &window) continue;
        // Parked rather than destroyed, since the call may come from the window's own code;
        // run_pending frees it at the start of its next pass.
        closed_windows_.push_back(std::move(*it));
        windows_.erase(it);
        closed = true;
        break;
    }
    if (closed && windows_.empty()) run_leaving_listeners();
    if (platform_ != nullptr) platform_->wake();
}

Subscription App::on_leaving(std::function<void(App&)> fn) {
    const uint64_t id = ++next_sub_id_;
    leaving_->entries.emplace_back(id, std::move(fn));
    std::weak_ptr<LeavingListeners> weak = leaving_;
    return Subscription([weak, id] {
        if (auto listeners = weak.lock()) {
            std::erase_if(listeners->entries, [id](const auto& entry) { return entry.first == id; });
        }
    });
}

// Reached when the last window closes and on the first quit, so a listener must cope with being
// called more than once.
void App::run_leaving_listeners() {
    // A copy: a listener may drop its own subscription.
    const auto listeners = leaving_->entries;
    begin_update();
    for (const auto& entry : listeners) entry.second(*this);
    end_update();
}

void App::refresh_windows() {
    for (auto& w : windows_) w->refresh();
    if (platform_ != nullptr) platform_->wake();
}

void App::quit() {
    const bool first = !quit_requested_;
    // Set before the listeners run, so a listener that calls quit itself does not start them
    // again.
    quit_requested_ = true;
    if (first) run_leaving_listeners();
    if (platform_ != nullptr) platform_->quit();
}

}  // namespace orvane::ui
