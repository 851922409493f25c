// The application context: entities with observers and event subscribers,
// foreground tasks and timers on the UI thread, a background executor, actions
// with key bindings, menus, the asset source and the windows.
//
// Everything here runs on the UI thread except App::post and the executor's jobs.
#pragma once

#include "ui/action.hpp"
#include "ui/element.hpp"
#include "util/result.hpp"

#include <any>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

namespace orvane::ui {

class App;
class Window;
struct WindowOptions;

using Clock = std::chrono::steady_clock;

//! Time source of the UI thread; tests replace it to advance timers by hand.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    [[nodiscard]] virtual Clock::time_point now() const = 0;
};

//! A scheduled piece of work; destroying the handle cancels work that has not run yet.
class Task {
public:
    struct State {
        std::atomic<bool> cancelled{false};
        std::atomic<bool> finished{false};
    };
    Task() = default;
    explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Task(Task&&) noexcept = default;
    Task& operator=(Task&& other) noexcept {
        cancel();
        state_ = std::move(other.state_);
        return *this;
    }
    ~Task() { cancel(); }
    //! Lets the work run to its end without a handle.
    void detach() { state_.reset(); }
    void cancel() {
        if (state_) state_->cancelled = true;
        state_.reset();
    }
    [[nodiscard]] bool is_pending() const { return state_ && !state_->finished && !state_->cancelled; }

private:
    std::shared_ptr<State> state_;
};

//! Removes an observer or subscriber when destroyed, unless detached.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> remove) : remove_(std::move(remove)) {}
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
        if (remove_) remove_();
        remove_ = std::move(other.remove_);
        other.remove_ = nullptr;
        return *this;
    }
    ~Subscription() {
        if (remove_) remove_();
    }
    void detach() { remove_ = nullptr; }

private:
    std::function<void()> remove_;
};

//! Where `App::background` runs its jobs.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void spawn(std::function<void()> job) = 0;
    //! Blocks until every queued and running job is done (tests only).
    virtual void wait_idle() = 0;
};

//! Runs jobs on a few worker threads.
class BackgroundExecutor final : public Executor {
public:
    explicit BackgroundExecutor(unsigned threads);
    ~BackgroundExecutor() override;
    void spawn(std::function<void()> job) override;
    void wait_idle() override;

private:
    void run(const std::stop_token& stop);
    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    size_t running_ = 0;
    std::vector<std::jthread> threads_;
};

//! Keeps every job until a test runs it, on the calling thread, one at a time and in any
//! order; so a late result can be delivered after a newer one. Results reach the UI thread
//! as with the real executor: at the application's next `run_pending`.
class ManualExecutor final : public Executor {
public:
    void spawn(std::function<void()> job) override { jobs_.push_back(std::move(job)); }
    //! Nothing runs by itself, so there is nothing to wait for.
    void wait_idle() override {}
    [[nodiscard]] size_t pending_jobs() const { return jobs_.size(); }
    //! Runs the oldest job; false when none is queued.
    bool run_next_job() { return run_job(0); }
    //! Runs the job at position `index` of the queue (0 is the oldest); false when there is none.
    bool run_job(size_t index);
    //! Runs jobs, also those the jobs queue, until none is left; returns how many ran.
    size_t run_all_jobs();

private:
    std::deque<std::function<void()>> jobs_;
};

class AssetSource {
public:
    virtual ~AssetSource() = default;
    //! The bytes of the asset at `path`, or an error text.
    [[nodiscard]] virtual Result<std::string> load(std::string_view path) const = 0;
    //! Paths of the assets under `prefix`.
    [[nodiscard]] virtual std::vector<std::string> list(std::string_view prefix) const = 0;
};

//! The text clipboard; the platform installs the system's, tests read and fill it directly.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    [[nodiscard]] virtual std::string read_text() const = 0;
    virtual void write_text(const std::string& text) = 0;
};

//! A clipboard held inside the process, used until a platform installs its own.
class MemoryClipboard final : public Clipboard {
public:
    [[nodiscard]] std::string read_text() const override { return text_; }
    void write_text(const std::string& text) override { text_ = text; }

private:
    std::string text_;
};

struct KeyBinding {
    Keystroke keystroke;
    std::shared_ptr<const Action> action;
    //! Parses "cmd-r"; an unreadable keystroke gives an error text.
    static Result<KeyBinding> make(std::string_view keystroke, std::unique_ptr<Action> action);
};

struct MenuItem {
    enum class Kind : uint8_t { Action, Separator };
    Kind kind = Kind::Action;
    std::string name;
    std::shared_ptr<const Action> action;
    static MenuItem action_item(std::string name, std::unique_ptr<Action> action);
    static MenuItem separator();
};

struct Menu {
    std::string name;
    std::vector<MenuItem> items;
};

//! What the platform layer does for the application (window system calls).
class PlatformHooks {
public:
    virtual ~PlatformHooks() = default;
    virtual void wake() = 0;  // any thread
    virtual void quit() = 0;
    virtual void minimize_window(Window& window) = 0;
};

template <class T>
class Entity;
template <class T>
class WeakEntity;
template <class T>
class Context;

namespace detail {
struct EntityCellBase {
    uint64_t id = 0;
    bool leased = false;
    virtual ~EntityCellBase() = default;
};
template <class T>
struct EntityCell : EntityCellBase {
    std::optional<T> value;
};
}  // namespace detail

class App {
public:
    explicit App(std::unique_ptr<TimeSource> time = nullptr, unsigned background_threads = 2);
    //! An application whose background jobs run on `executor` (a `ManualExecutor` in tests).
    App(std::unique_ptr<TimeSource> time, std::unique_ptr<Executor> executor);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Entities -----------------------------------------------------------
    //! Creates an entity; `build(cx)` returns the value and may observe or subscribe.
    template <class T, class F>
    Entity<T> new_entity(F&& build);
    //! Calls the observers of the entity after the current update, and redraws the windows.
    void notify(uint64_t entity_id);
    void emit_event(uint64_t entity_id, std::type_index type, std::shared_ptr<const void> event);
    Subscription observe_entity(uint64_t entity_id, std::function<bool(App&)> fn);
    Subscription subscribe_entity(uint64_t entity_id, std::type_index type, std::function<bool(App&, const void*)> fn);
    template <class T>
    Subscription observe(const Entity<T>& entity, std::function<void(Entity<T>, App&)> fn);
    //! Runs queued observer and subscriber calls; called when the outermost update ends.
    void flush_effects();
    void begin_update() { ++update_depth_; }
    void end_update() {
        if (--update_depth_ == 0) flush_effects();
    }

    // Tasks and timers ------------------------------------------------------
    //! Runs `fn` on the UI thread at the next turn of the loop.
    [[nodiscard]] Task spawn(std::function<void(App&)> fn);
    [[nodiscard]] Task timer(Clock::duration delay, std::function<void(App&)> fn);
    [[nodiscard]] Task interval(Clock::duration period, std::function<void(App&)> fn);
    //! Runs `job` on the background executor and then `apply(result)` on the UI thread;
    //! dropping the task discards the result (the job itself runs to its end).
    template <class R>
    [[nodiscard]] Task background(std::function<R()> job, std::function<void(R, App&)> apply);
    //! A check, callable from any thread, that turns true once the application is going
    //! away: a background job polls it to end early, so that quitting never waits on it.
    [[nodiscard]] std::function<bool()> shutdown_check() const;
    //! Queues `fn` for the UI thread from any thread and wakes the loop.
    void post(std::function<void(App&)> fn);
    //! Runs posted work, due timers and spawned tasks; true when anything ran.
    bool run_pending();
    [[nodiscard]] std::optional<Clock::time_point> next_deadline() const;
    [[nodiscard]] Clock::time_point now() const;
    [[nodiscard]] Executor& executor() { return *executor_; }

    // Actions, keys and menus ---------------------------------------------
    template <class A>
    void on_action(std::function<void(const A&, App&)> fn) {
        global_actions_.emplace_back(std::string(A::action_name),
                                     [fn = std::move(fn)](const Action& a, App& app) { fn(static_cast<const A&>(a), app); });
    }
    //! Calls the application-level handler of the action; false when there is none.
    bool dispatch_global_action(const Action& action);
    void bind_keys(std::vector<KeyBinding> bindings);
    [[nodiscard]] const std::vector<KeyBinding>& key_bindings() const { return bindings_; }
    [[nodiscard]] const Action* match_keystroke(const Keystroke& keystroke) const;
    void set_menus(std::vector<Menu> menus);
    [[nodiscard]] const std::vector<Menu>& menus() const { return menus_; }
    void set_asset_source(std::unique_ptr<AssetSource> source) { assets_ = std::move(source); }
    [[nodiscard]] const AssetSource* asset_source() const { return assets_.get(); }
    [[nodiscard]] FocusHandle focus_handle() { return FocusHandle(++next_focus_id_); }
    void set_clipboard(std::unique_ptr<Clipboard> clipboard) {
        clipboard_ = clipboard ? std::move(clipboard) : std::make_unique<MemoryClipboard>();
    }
    [[nodiscard]] Clipboard& clipboard() { return *clipboard_; }

    // Windows and platform --------------------------------------------------
    using RootFn = std::function<Element(Window&, App&)>;
    Window& open_window(const WindowOptions& options, RootFn root);
    template <class T>
    Window& open_window(const WindowOptions& options, const Entity<T>& view);
    //! Takes the window out of the application; it is destroyed at the next turn of the loop,
    //! so a listener of the window may close it.
    void close_window(Window& window);
    [[nodiscard]] const std::vector<std::unique_ptr<Window>>& windows() const { return windows_; }
    //! The window with keyboard focus (a newly opened window counts as focused), or null.
    [[nodiscard]] Window* active_window() const { return active_window_; }
    void set_active_window(Window* window) { active_window_ = window; }
    void refresh_windows();
    void set_platform(PlatformHooks* hooks) { platform_ = hooks; }
    [[nodiscard]] PlatformHooks* platform() const { return platform_; }
    void quit();
    [[nodiscard]] bool quit_requested() const { return quit_requested_; }
    //! Runs `fn` on the UI thread when the application is about to end: when quit() is
    //! first called and each time its last window closes, so that what a view holds in
    //! memory only can still be kept. Dropping the subscription removes it.
    Subscription on_leaving(std::function<void(App&)> fn);

private:
    struct Timed {
        Clock::time_point due;
        uint64_t seq;
        std::shared_ptr<Task::State> state;
        std::function<void(App&)> fn;
        std::optional<Clock::duration> period;
    };
    struct Observer {
        uint64_t id;
        std::function<bool(App&)> fn;  // false: the observer is gone, remove it
    };
    struct Subscriber {
        uint64_t id;
        std::type_index type;
        std::function<bool(App&, const void*)> fn;
    };
    struct Registry {
        std::map<uint64_t, std::vector<Observer>> observers;
        std::map<uint64_t, std::vector<Subscriber>> subscribers;
    };
    Task schedule(Clock::duration delay, std::function<void(App&)> fn, std::optional<Clock::duration> period);

    std::unique_ptr<TimeSource> time_;
    std::shared_ptr<Registry> registry_;
    uint64_t next_entity_id_ = 0;
    uint64_t next_sub_id_ = 0;
    uint64_t next_focus_id_ = 0;
    uint64_t next_seq_ = 0;
    int update_depth_ = 0;
    bool flushing_ = false;
    std::vector<uint64_t> pending_notify_;
    std::vector<std::tuple<uint64_t, std::type_index, std::shared_ptr<const void>>> pending_events_;
    std::vector<Timed> timed_;
    std::mutex posted_mutex_;
    std::vector<std::function<void(App&)>> posted_;
    std::vector<std::pair<std::string, std::function<void(const Action&, App&)>>> global_actions_;
    std::vector<KeyBinding> bindings_;
    std::vector<Menu> menus_;
    std::unique_ptr<AssetSource> assets_;
    std::unique_ptr<Clipboard> clipboard_ = std::make_unique<MemoryClipboard>();
    std::vector<std::unique_ptr<Window>> windows_;
    std::vector<std::unique_ptr<Window>> closed_windows_;  // destroyed at the next turn of the loop
    PlatformHooks* platform_ = nullptr;
    Window* active_window_ = nullptr;
    bool quit_requested_ = false;
    //! Shared with the subscriptions, which may outlive the application.
    struct LeavingListeners {
        std::vector<std::pair<uint64_t, std::function<void(App&)>>> entries;
    };
    std::shared_ptr<LeavingListeners> leaving_ = std::make_shared<LeavingListeners>();
    void run_leaving_listeners();
    std::unique_ptr<Executor> executor_;
    std::shared_ptr<std::atomic<bool>> alive_;
};

//! A strong handle of an entity of type T.
template <class T>
class Entity {
public:
    Entity() = default;
    explicit Entity(std::shared_ptr<detail::EntityCell<T>> cell) : cell_(std::move(cell)) {}
    [[nodiscard]] uint64_t entity_id() const { return cell_ ? cell_->id : 0; }
    [[nodiscard]] const T& read(const App&) const { return *cell_->value; }
    //! Runs `fn(value, cx)`; observers notified inside run after the outermost update.
    template <class F>
    auto update(App& app, F&& fn) const;
    [[nodiscard]] WeakEntity<T> downgrade() const { return WeakEntity<T>(cell_); }
    explicit operator bool() const { return static_cast<bool>(cell_); }
    friend bool operator==(const Entity& a, const Entity& b) { return a.cell_ == b.cell_; }

private:
    std::shared_ptr<detail::EntityCell<T>> cell_;
};

template <class T>
class WeakEntity {
public:
    WeakEntity() = default;
    explicit WeakEntity(const std::shared_ptr<detail::EntityCell<T>>& cell) : cell_(cell) {}
    [[nodiscard]] std::optional<Entity<T>> upgrade() const {
        auto strong = cell_.lock();
        if (!strong || !strong->value) return std::nullopt;
        return Entity<T>(std::move(strong));
    }
    //! Updates the entity when it still exists; false when it is gone.
    template <class F>
    bool update(App& app, F&& fn) const {
        auto e = upgrade();
        if (!e) return false;
        e->update(app, std::forward<F>(fn));
        return true;
    }

private:
    std::weak_ptr<detail::EntityCell<T>> cell_;
};

//! What an entity's code gets during its update.
template <class T>
class Context {
public:
    Context(App& app, Entity<T> self) : app_(app), self_(std::move(self)) {}
    [[nodiscard]] App& app() { return app_; }
    operator App&() { return app_; }
    [[nodiscard]] const Entity<T>& entity() const { return self_; }
    [[nodiscard]] WeakEntity<T> weak_entity() const { return self_.downgrade(); }
    void notify() { app_.notify(self_.entity_id()); }
    template <class E>
    void emit(E event) {
        app_.emit_event(self_.entity_id(), std::type_index(typeid(E)), std::make_shared<const E>(std::move(event)));
    }
    //! Calls `fn(this value, other, cx)` whenever `other` notifies, while this entity lives.
    template <class O>
    Subscription observe(const Entity<O>& other, std::function<void(T&, Entity<O>, Context<T>&)> fn) {
        WeakEntity<T> me = weak_entity();
        WeakEntity<O> them = other.downgrade();
        return app_.observe_entity(other.entity_id(), [me, them, fn = std::move(fn)](App& app) {
            auto self = me.upgrade();
            auto target = them.upgrade();
            if (!self || !target) return false;
            self->update(app, [&](T& value, Context<T>& cx) { fn(value, *target, cx); });
            return true;
        });
    }
    //! Calls `fn(this value, emitter, event, cx)` for each event of type E that `other` emits.
    template <class O, class E>
    Subscription subscribe(const Entity<O>& other, std::function<void(T&, Entity<O>, const E&, Context<T>&)> fn) {
        WeakEntity<T> me = weak_entity();
        WeakEntity<O> them = other.downgrade();
        return app_.subscribe_entity(other.entity_id(), std::type_index(typeid(E)),
                                     [me, them, fn = std::move(fn)](App& app, const void* event) {
                                         auto self = me.upgrade();
                                         auto target = them.upgrade();
                                         if (!self || !target) return false;
                                         self->update(app, [&](T& value, Context<T>& cx) {
                                             fn(value, *target, *static_cast<const E*>(event), cx);
                                         });
                                         return true;
                                     });
    }
    //! Background job whose result is applied to this entity on the UI thread while it lives.
    template <class R>
    [[nodiscard]] Task background(std::function<R()> job, std::function<void(T&, R, Context<T>&)> apply) {
        WeakEntity<T> me = weak_entity();
        return app_.background<R>(std::move(job), [me, apply = std::move(apply)](R result, App& app) {
            me.update(app, [&](T& value, Context<T>& cx) { apply(value, std::move(result), cx); });
        });
    }

private:
    App& app_;
    Entity<T> self_;
};

// Template definitions -----------------------------------------------------

template <class T>
template <class F>
auto Entity<T>::update(App& app, F&& fn) const {
    if (cell_->leased) {
        std::fputs("orvane::ui: an entity was updated while it was already being updated\n", stderr);
        std::abort();
    }
    cell_->leased = true;
    app.begin_update();
    Context<T> cx(app, *this);
    struct Release {
        detail::EntityCell<T>* cell;
        App& app;
        ~Release() {
            cell->leased = false;
            app.end_update();
        }
    } release{cell_.get(), app};
    return fn(*cell_->value, cx);
}

template <class T, class F>
Entity<T> App::new_entity(F&& build) {
    auto cell = std::make_shared<detail::EntityCell<T>>();
    cell->id = ++next_entity_id_;
    Entity<T> handle(cell);
    begin_update();
    {
        cell->leased = true;
        Context<T> cx(*this, handle);
        cell->value.emplace(build(cx));
        cell->leased = false;
    }
    end_update();
    return handle;
}

template <class T>
Subscription App::observe(const Entity<T>& entity, std::function<void(Entity<T>, App&)> fn) {
    WeakEntity<T> weak = entity.downgrade();
    return observe_entity(entity.entity_id(), [weak, fn = std::move(fn)](App& app) {
        auto e = weak.upgrade();
        if (!e) return false;
        fn(*e, app);
        return true;
    });
}

template <class R>
Task App::background(std::function<R()> job, std::function<void(R, App&)> apply) {
    auto state = std::make_shared<Task::State>();
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    App* self = this;
    executor_->spawn([state, alive, self, job = std::move(job), apply = std::move(apply)]() mutable {
        if (state->cancelled) return;
        std::shared_ptr<R> result;
        try {
            result = std::make_shared<R>(job());
        } catch (...) {
            std::fputs("orvane::ui: a background job failed with an exception\n", stderr);
            return;
        }
        auto a = alive.lock();
        if (!a || !*a) return;
        self->post([state, result, apply = std::move(apply)](App& app) {
            if (state->cancelled) return;
            state->finished = true;
            apply(std::move(*result), app);
        });
    });
    return Task(state);
}

}  // namespace orvane::ui
