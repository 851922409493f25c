/*
 * Exercises the application core through TestAppContext: entities with their observers and events,
 * tasks and timers, background jobs, actions, menus and windows. The tests change state through an
 * entity's update or through the App, let the context move its clock or drain its queues, and then
 * check what the callbacks recorded. Much of it is about lifetime: dropping a Task or
 * Subscription, or releasing an entity, must stop its callback. Callbacks write into locals
 * captured by reference or into the entity itself, so nearly all checks come after the update,
 * drain or dispatch that triggers them.
 */
#include "ui/test_context.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orvane::ui {
namespace {

// The first argument becomes the prefix of the action's registered name, so this one is looked up
// as "test_shell::QuitApp".
ORVANE_UI_ACTION(test_shell, QuitApp);
ORVANE_UI_ACTION(test_shell, RefreshData);

struct Store {
    int value = 0;
};

// An event payload: it is emitted by a Store and reaches subscribers by type, without being stored
// in the entity.
struct Loaded {
    int value;
};

// Records what its callbacks receive. The view owns its subscription handles, so clearing the
// vector ends the callbacks while the view itself lives on.
struct View {
    int seen = 0;
    int observed = 0;
    std::vector<int> events;
    std::vector<Subscription> subscriptions;
};

TEST(Entities, ObserversRunOnceAfterTheOutermostUpdate) {
    TestAppContext t;
    auto store = t.app().new_entity<Store>([](Context<Store>&) { return Store{}; });
    auto view = t.app().new_entity<View>([&](Context<View>& cx) {
        View v;
        v.subscriptions.push_back(cx.observe<Store>(store, [](View& self, Entity<Store> s, Context<View>& cx) {
            ++self.observed;
            self.seen = s.read(cx.app()).value;
        }));
        v.subscriptions.push_back(cx.subscribe<Store, Loaded>(
            store, [](View& self, Entity<Store>, const Loaded& e, Context<View>&) { self.events.push_back(e.value); }));
        return v;
    });
    // Both notifies and the emit happen inside one update. The observer runs after it and reads
    // the store at 7, and the two notifies collapse into one call, while the event still arrives
    // with its own value, 3.
    store.update(t.app(), [](Store& s, Context<Store>& cx) {
        s.value = 7;
        cx.notify();
        cx.notify();
        EXPECT_EQ(cx.app().windows().size(), 0u);
        cx.emit(Loaded{3});
    });
    EXPECT_EQ(view.read(t.app()).observed, 1) << "two notifies in one update give one observer call";
    EXPECT_EQ(view.read(t.app()).seen, 7);
    EXPECT_EQ(view.read(t.app()).events, std::vector<int>{3});

    // Destroying the handles is the only change here: the store and the view both stay alive, so
    // the unchanged counts below can only come from the dropped subscriptions.
    view.update(t.app(), [](View& v, Context<View>&) { v.subscriptions.clear(); });
    store.update(t.app(), [](Store&, Context<Store>& cx) {
        cx.notify();
        cx.emit(Loaded{4});
    });
    EXPECT_EQ(view.read(t.app()).observed, 1) << "a dropped subscription stops the observer";
    EXPECT_EQ(view.read(t.app()).events.size(), 1u);
}

TEST(Entities, ObserverOfAReleasedEntityIsNotCalled) {
    TestAppContext t;
    auto store = t.app().new_entity<Store>([](Context<Store>&) { return Store{}; });
    int calls = 0;
    {
        auto view = t.app().new_entity<View>([&](Context<View>& cx) {
            // Detaching gives up the handle, so the observer no longer ends with a Subscription.
            // What ends it is the release of the view, whose only handle goes out of scope at the
            // end of this block.
            cx.observe<Store>(store, [&](View&, Entity<Store>, Context<View>&) { ++calls; }).detach();
            return View{};
        });
        store.update(t.app(), [](Store&, Context<Store>& cx) { cx.notify(); });
        EXPECT_EQ(calls, 1);
    }
    store.update(t.app(), [](Store&, Context<Store>& cx) { cx.notify(); });
    EXPECT_EQ(calls, 1);
}

TEST(Tasks, ADroppedTaskNeverRuns) {
    TestAppContext t;
    int timer_runs = 0, spawn_runs = 0, kept_runs = 0, detached_runs = 0;
    {
        // Both tasks are destroyed at the closing brace, before the clock moves or the queue is
        // drained, so neither callback gets a chance to run.
        Task dropped_timer = t.app().timer(std::chrono::seconds(1), [&](App&) { ++timer_runs; });
        Task dropped_spawn = t.app().spawn([&](App&) { ++spawn_runs; });
    }
    Task kept = t.app().timer(std::chrono::seconds(1), [&](App&) { ++kept_runs; });
    t.app().timer(std::chrono::seconds(1), [&](App&) { ++detached_runs; }).detach();
    // Shares timer_runs with the dropped timer above, so a single zero check covers both dropping
    // a task and assigning over it.
    Task replaced = t.app().timer(std::chrono::seconds(1), [&](App&) { ++timer_runs; });
    replaced = t.app().timer(std::chrono::seconds(5), [&](App&) {});  // replacing cancels the first
    // One millisecond short of the one-second timers. The next step brings the clock to 2.999 s,
    // past their deadline but before that of the five-second replacement.
    t.advance_clock(std::chrono::milliseconds(999));
    EXPECT_EQ(kept_runs, 0);
    t.advance_clock(std::chrono::seconds(2));
    EXPECT_EQ(timer_runs, 0);
    EXPECT_EQ(spawn_runs, 0);
    EXPECT_EQ(kept_runs, 1);
    EXPECT_EQ(detached_runs, 1);
    EXPECT_FALSE(kept.is_pending());
}

TEST(Tasks, IntervalRepeatsUntilItsTaskIsDropped) {
    TestAppContext t;
    int ticks = 0;
    // Held by pointer so that the test can destroy the task at a chosen moment. Three steps of 10
    // s give three ticks; the 30 s after the reset would give three more if the interval survived.
    auto task = std::make_unique<Task>(t.app().interval(std::chrono::seconds(10), [&](App&) { ++ticks; }));
    for (int i = 0; i < 3; ++i) t.advance_clock(std::chrono::seconds(10));
    EXPECT_EQ(ticks, 3);
    task.reset();
    t.advance_clock(std::chrono::seconds(30));
    EXPECT_EQ(ticks, 3);
}

TEST(Tasks, BackgroundResultIsAppliedOnTheUiThread) {
    TestAppContext t;
    const auto ui_thread = std::this_thread::get_id();
    // Atomic because the job writes it on a worker thread. The other results are plain variables,
    // since the second callback runs on the UI thread.
    std::atomic<bool> job_on_worker{false};
    bool applied_on_ui = false;
    int result = 0;
    auto store = t.app().new_entity<Store>([](Context<Store>&) { return Store{}; });
    // The update hands back what its lambda returns, which carries the Task out to this scope. It
    // has to be kept, because dropping it would discard the result.
    Task task = store.update(t.app(), [&](Store&, Context<Store>& cx) {
        return cx.background<int>(
            [&] {
                job_on_worker = std::this_thread::get_id() != ui_thread;
                return 42;
            },
            [&](Store& s, int value, Context<Store>&) {
                applied_on_ui = std::this_thread::get_id() == ui_thread;
                s.value = value;
                result = value;
            });
    });
    t.run_until_parked();
    EXPECT_TRUE(job_on_worker);
    EXPECT_TRUE(applied_on_ui);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(store.read(t.app()).value, 42);

    bool late = false;
    {
        Task dropped = t.app().background<int>([] { return 1; }, [&](int, App&) { late = true; });
    }
    t.run_until_parked();
    EXPECT_FALSE(late) << "the result of a dropped task is discarded";
}

TEST(Tasks, ManualJobsRunOnlyWhenTheTestRunsThemInAnyOrder) {
    TestAppContext t{Size{800, 600}, BackgroundJobs::Manual};
    ASSERT_NE(t.manual_jobs(), nullptr);
    std::vector<int> applied;
    auto store = t.app().new_entity<Store>([](Context<Store>&) { return Store{}; });
    std::vector<Task> tasks;
    for (int value : {1, 2, 3}) {
        // Each task is stored so that its result can still be applied, and tasks[i] belongs to the
        // value i + 1.
        tasks.push_back(store.update(t.app(), [&](Store&, Context<Store>& cx) {
            return cx.background<int>([value] { return value; },
                                      [&](Store& s, int v, Context<Store>&) {
                                          s.value = v;
                                          applied.push_back(v);
                                      });
        }));
    }
    t.run_until_parked();
    EXPECT_TRUE(applied.empty()) << "nothing runs by itself";
    EXPECT_EQ(t.manual_jobs()->pending_jobs(), 3u);

    // The index counts the jobs still pending. From {1, 2, 3}, index 2 runs value 3 and leaves {1,
    // 2}; index 0 then runs value 1 and leaves {2}, so index 1 is out of range. The store ends at
    // 1 because the result applied last wins, whatever order the jobs were started in.
    EXPECT_TRUE(t.run_job(2));
    EXPECT_TRUE(t.run_job(0));
    EXPECT_EQ(applied, (std::vector<int>{3, 1})) << "the newest first, then a late older one";
    EXPECT_EQ(store.read(t.app()).value, 1);
    EXPECT_FALSE(t.run_job(1)) << "only one job is left";

    // This is the task for value 2, whose job is the one left and now sits at index 0.
    tasks[1].cancel();
    EXPECT_TRUE(t.run_job(0));
    EXPECT_EQ(applied.size(), 2u) << "a cancelled task's job runs, but its result is dropped";
    EXPECT_EQ(t.manual_jobs()->pending_jobs(), 0u);
    EXPECT_FALSE(t.manual_jobs()->run_next_job());
}

TEST(Tasks, AThreadedContextHasNoManualJobs) {
    TestAppContext t;
    EXPECT_EQ(t.manual_jobs(), nullptr);
    EXPECT_FALSE(t.run_job());
}

struct CountingPlatform final : PlatformHooks {
    std::atomic<int> wakes{0};
    void wake() override { ++wakes; }
    void quit() override {}
    void minimize_window(Window&) override {}
};

TEST(Tasks, PostFromAnotherThreadWakesTheLoop) {
    TestAppContext t;
    CountingPlatform platform;
    t.app().set_platform(&platform);
    int got = 0;
    // Joining at once means the post has finished before the checks, and the closure itself runs
    // later on this thread, so got needs no lock.
    std::thread([&] { t.app().post([&](App&) { got = 5; }); }).join();
    EXPECT_GE(platform.wakes.load(), 1);
    EXPECT_EQ(got, 0) << "posted work waits for the UI thread";
    t.app().run_pending();
    EXPECT_EQ(got, 5);
    // The platform is declared after the context and is destroyed before it, so the pointer is
    // cleared while it is still valid.
    t.app().set_platform(nullptr);
}

TEST(Leaving, ListenersRunAtTheFirstQuitAndWhenTheLastWindowCloses) {
    int left = 0;
    TestAppContext t;
    Subscription listening = t.app().on_leaving([&](App&) { ++left; });
    t.open_window([](Window&, App&) { return div(); });
    t.app().close_window(t.window());
    EXPECT_EQ(left, 1) << "the last window closed";
    // Two calls in a row add one notification between them: one from the window closing plus one
    // from quitting makes 2.
    t.app().quit();
    t.app().quit();
    EXPECT_EQ(left, 2) << "once per quit";
    listening = Subscription();
    t.open_window([](Window&, App&) { return div(); });
    t.app().close_window(t.window());
    EXPECT_EQ(left, 2) << "a dropped subscription hears nothing";
}

TEST(Actions, UnitActionsCompareByTypeAndBuildFromAnyValue) {
    QuitApp a, b;
    RefreshData c;
    EXPECT_EQ(a.name(), "test_shell::QuitApp");
    EXPECT_TRUE(a.partial_eq(b));
    EXPECT_FALSE(a.partial_eq(c));
    EXPECT_TRUE(a.boxed_clone()->partial_eq(a));
    auto& registry = ActionRegistry::global();
    registry.add<QuitApp>();
    // A unit action has no fields, so an object, null and a number all build an equal action.
    for (const auto& value : {nlohmann::json::object(), nlohmann::json(nullptr), nlohmann::json(3)}) {
        auto built = registry.build("test_shell::QuitApp", value);
        ASSERT_TRUE(built);
        EXPECT_TRUE((*built)->partial_eq(a));
    }
    EXPECT_EQ(registry.build("test_shell::Nope", {}).error(), "Unknown action: test_shell::Nope");
}

TEST(Actions, KeystrokesParseWithCmdAsControl) {
    struct Case {
        const char* text;
        bool ok;
        Modifiers mods;
        const char* key;
    };
    // The cases show that cmd and ctrl set the same first flag, that key names are lowercased, and
    // that in "ctrl--" the last hyphen is the key and not a separator. An unknown modifier or an
    // empty text fails to parse.
    const Case cases[] = {
        {"cmd-r", true, {true, false, false, false}, "r"},
        {"escape", true, {}, "escape"},
        {"shift-alt-F5", true, {false, true, true, false}, "f5"},
        {"ctrl--", true, {true, false, false, false}, "-"},
        {"hyper-x", false, {}, ""},
        {"", false, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto k = Keystroke::parse(c.text);
        ASSERT_EQ(k.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(k->modifiers, c.mods);
        EXPECT_EQ(k->key, c.key);
    }
}

TEST(Actions, MenuItemsDispatchTheirActionThroughTheWindow) {
    TestAppContext t;
    int quits = 0;
    t.app().on_action<QuitApp>([&](const QuitApp&, App&) { ++quits; });
    std::vector<MenuItem> items;
    items.push_back(MenuItem::action_item("Quit Orvane", std::make_unique<QuitApp>()));
    items.push_back(MenuItem::separator());
    t.app().set_menus({Menu{"Orvane", std::move(items)}});
    t.open_window([](Window&, App&) { return div(); });
    const MenuItem& quit = t.app().menus()[0].items[0];
    EXPECT_TRUE(t.window().dispatch_action(*quit.action));
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(t.window().dispatch_action(RefreshData{})) << "no handler anywhere";
    EXPECT_EQ(t.app().active_window(), &t.window());
    t.app().close_window(t.window());
    EXPECT_EQ(t.app().active_window(), nullptr) << "no active window after the last one closed";
}

TEST(Entities, AListenerMayCloseItsOwnWindow) {
    TestAppContext t;
    Window& about = t.app().open_window(WindowOptions{}, [](Window&, App&) {
        return div().size_full().child(div().id("close").size_full().on_click(
            [](const ClickEvent&, EventContext& cx) { cx.app().close_window(cx.window()); }));
    });
    // Elements have bounds only once they are laid out, so a draw must come before the lookup.
    about.draw(nullptr);
    const Point p = about.find("close")->layout().bounds.center();
    about.dispatch_mouse_down(MouseButton::Left, p);
    // The release triggers the click, whose listener closes the window that is still dispatching
    // it. The window leaves the list at once, yet the object must outlive this call.
    about.dispatch_mouse_up(MouseButton::Left, p);
    EXPECT_TRUE(t.app().windows().empty()) << "the window left the application while its listener ran";
    t.app().run_pending();
}

TEST(Actions, MenuBarOpensAMenuAndItsItemDispatchesTheAction) {
    TestAppContext t;
    int quits = 0;
    t.app().on_action<QuitApp>([&](const QuitApp&, App&) { ++quits; });
    std::vector<MenuItem> app_items;
    app_items.push_back(MenuItem::action_item("About Orvane", std::make_unique<RefreshData>()));
    app_items.push_back(MenuItem::separator());
    app_items.push_back(MenuItem::action_item("Quit Orvane", std::make_unique<QuitApp>()));
    t.app().set_menus({Menu{"Orvane", std::move(app_items)}, Menu{"Window", {}}});
    WindowOptions options;
    options.menu_bar = true;
    options.size = {800, 600};
    t.app().open_window(options, [](Window&, App&) { return div().id("page").size_full(); });
    // The context drives the first window it opened; use the app's window directly.
    Window& w = *t.app().windows().back();
    w.draw(nullptr);
    EXPECT_FLOAT_EQ(w.find("page")->layout().bounds.y, 24) << "the page starts below the bar";
    EXPECT_EQ(w.find("app-menu#0")->collect_text(), "Orvane");
    // A real window draws a frame between the press and the release: the press in the list
    // (laid below the bar's own bounds) must not close the menu before the release chooses.
    auto click = [&](const char* id) {
        // The position is looked up on each click because menu items exist only after the frame
        // that opened the list.
        const Point p = w.find(id)->layout().bounds.center();
        w.dispatch_mouse_move(p);
        w.dispatch_mouse_down(MouseButton::Left, p);
        w.draw(nullptr);
        w.dispatch_mouse_up(MouseButton::Left, p);
        w.draw(nullptr);
    };
    click("app-menu#0");
    ASSERT_NE(w.find("app-menu-list#0"), nullptr);
    EXPECT_EQ(w.find("app-menu-list#0")->collect_text(), "About Orvane Quit Orvane");
    // Separators take up an index though they add no text: About is 0, the separator 1 and Quit 2.
    click("app-menu-item#2");
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(w.find("app-menu-list#0"), nullptr) << "choosing an item closes the menu";
}

// Shows its own render count as text, so a test can tell a fresh render from a reused one.
struct Page {
    int renders = 0;
    Element render(Window&, Context<Page>&) {
        ++renders;
        return div().id("page").child("Renders: " + std::to_string(renders));
    }
};

TEST(Entities, NotifyOfTheRootViewRedrawsTheWindow) {
    TestAppContext t;
    auto page = t.app().new_entity<Page>([](Context<Page>&) { return Page{}; });
    t.open_window(page);
    EXPECT_EQ(t.text_of("page"), "Renders: 1");
    // Nothing has changed since the last frame, so this draw keeps the count at 1. The same call
    // after the notify renders again and gives 2.
    t.draw(false);
    EXPECT_EQ(t.text_of("page"), "Renders: 1");
    page.update(t.app(), [](Page&, Context<Page>& cx) { cx.notify(); });
    t.draw(false);
    EXPECT_EQ(t.text_of("page"), "Renders: 2");
}

}  // namespace
}  // namespace orvane::ui
