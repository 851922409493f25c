// The main view's tasks in the headless context: the periodic update check on the manual
// clock and the frame's overdue check against a fake update service on loopback, and the
// path choosers with a prompt that answers as the test says.
#include "desktop/home/home.hpp"
#include "desktop/scan/path_choosers.hpp"
#include "desktop/updates/updates.hpp"
#include "processor/diagnostics.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_update_service.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/env.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace orvane::ui;
using namespace std::chrono_literals;
using testing::read_text;
using platform::PathPromptReply;

// Runs the main view's background tasks under the test's control: the manual clock fires the
// timers, a fake service answers the update checks and a scripted prompt answers the path
// choosers. The fixture puts the service's address in the environment overlay before it builds the
// view, because building it starts the first check. Tests then move the clock or draw frames,
// settle, and read the result from the view's update state, the request count and the log. Timers
// follow the manual clock, while an overdue check is judged by the wall clock, so a test can move
// one without the other.
constexpr const char* kNewerRelease = R"({"latest":{"version":"2026.58.0"},"updateAvailable":true})";
// The flag says an update exists, yet 2026.57.0 is the running version. The view has to compare
// the versions itself and offer nothing.
constexpr const char* kSameRelease = R"({"latest":{"version":"2026.57.0"},"updateAvailable":true})";

// A variable that is set but empty counts as set. Tests that depend on a variable skip themselves
// then, because the overlay takes their value only if none is there.
bool environment_sets(const char* name) { return std::getenv(name) != nullptr; }

//! A main view drawn by its own frame in a window whose root lets the test drop the view,
//! with update checks sent to a fake service (or to `url`) and the runtime log in a temporary
//! file. The check started with the view is over when the constructor returns.
struct HomeTasksFixture {
    TempDir dir = testing::make_test_dir("orvane-home-tasks-");
    TestAppContext t{Size{1152, 774}};
    DesktopStartupConfig config;
    testing::FakeUpdateService service;
    // The window's root closure shares this pointer. A test that assigns an empty entity through
    // it drops the view while the window goes on drawing, with an empty div in its place.
    std::shared_ptr<Entity<DesktopHome>> view = std::make_shared<Entity<DesktopHome>>();
    // Initialised before the constructor body changes the process-wide log path, so the destructor
    // can put the old one back.
    std::optional<fs::path> previous_log = processor::runtime_log_path();

    struct Options {
        // Left unset, no interval goes into the overlay and the default of 3600 seconds applies.
        std::optional<std::string> interval;
        std::optional<std::string> url;  //!< else the fake service
        bool hold_first_reply = false;
        DesktopServices services;
    };

    // Delegates instead of giving the other constructor a default argument: Options has member
    // initialisers, which compilers do not accept in a default argument while the enclosing class
    // is still incomplete.
    HomeTasksFixture() : HomeTasksFixture(Options{}) {}
    explicit HomeTasksFixture(Options options) {
        config = testing::startup_config_in(dir.path() / "orvane");
        // The log path and the overlay must be in place before the view is created, since its
        // first check already uses them.
        processor::set_runtime_log_path(config.log_path);
        // The overlay is shared by the whole process and is filled only where a value is absent,
        // so one left by an earlier test would win.
        clear_env_overlay();
        set_env_overlay_value_if_absent("ORVANE_UPDATE_CHECK_URL", options.url.value_or(service.url()));
        if (options.interval) set_env_overlay_value_if_absent("ORVANE_UPDATE_CHECK_INTERVAL_SECONDS", *options.interval);
        // Held before the view exists, otherwise the first check could be answered before the test
        // looks at it.
        if (options.hold_first_reply) service.hold();
        // The view needs a window to be created in, so the window opens first and its root draws
        // an empty div until the entity is assigned below.
        Window& window = t.open_window([view = view](Window& w, App& app) -> Element {
            if (!*view) return div();
            return view->update(app, [&](DesktopHome& home, Context<DesktopHome>& cx) { return home.render(w, cx); });
        });
        *view = t.app().new_entity<DesktopHome>(
            [&](Context<DesktopHome>& cx) { return DesktopHome::create(window, cx, config, options.services); });
        // With the reply held, settling here would wait for a check that cannot end until the test
        // releases it.
        if (!options.hold_first_reply) settle();
    }
    // The order matters: a held reply is released so that the running check can end, and only then
    // are the overlay and log path put back. Otherwise a late check could still write through
    // settings that belong to the next test. If there was no earlier log path, an empty one is
    // set.
    ~HomeTasksFixture() {
        service.release();
        t.run_until_parked();
        clear_env_overlay();
        processor::set_runtime_log_path(previous_log.value_or(fs::path()));
    }

    // The reference points into the entity, so it is good only while the view exists. Do not call
    // this after a test has dropped the view.
    DesktopHome& h() {
        return *view->update(t.app(), [](DesktopHome& home, Context<DesktopHome>&) { return &home; });
    }
    template <class F>
    void update(F&& fn) {
        view->update(t.app(), [&](DesktopHome& home, Context<DesktopHome>& cx) { fn(home, cx); });
    }
    //! Lets every running check end, then draws.
    void settle() {
        t.run_until_parked();
        t.draw();
    }
    [[nodiscard]] size_t requests() { return service.requests().size(); }
    [[nodiscard]] std::string log_text() const { return read_text(config.log_path); }
};

// The interval ---------------------------------------------------------------------------

TEST(UpdateCheckTimer, TheIntervalIsAWholePositiveNumberOfSecondsElseAnHour) {
    if (environment_sets("ORVANE_UPDATE_CHECK_INTERVAL_SECONDS")) GTEST_SKIP() << "the interval is set outside the test";
    struct Case {
        std::optional<std::string> value;
        std::uint64_t seconds;
    };
    // Outer whitespace and one leading plus are accepted, but the rest must be digits: \"2m\"
    // falls back to 3600 and is not read as 2. The largest 64-bit value, 18446744073709551615, is
    // kept, while one more overflows and falls back instead of wrapping to 0.
    const Case cases[] = {
        {" 120 ", 120},
        {"+30", 30},
        {"\t7\n", 7},
        {"18446744073709551615", 18446744073709551615ULL},
        {std::nullopt, 3600},
        {"", 3600},
        {"0", 3600},
        {"+0", 3600},
        {"-5", 3600},
        {"+", 3600},
        {"++5", 3600},
        {"+-5", 3600},
        {"2m", 3600},
        {"1 2", 3600},
        {"18446744073709551616", 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        // Without this the value of the previous case would stay, because the setter below does
        // not replace one.
        clear_env_overlay();
        if (c.value) set_env_overlay_value_if_absent("ORVANE_UPDATE_CHECK_INTERVAL_SECONDS", *c.value);
        EXPECT_EQ(update_check_interval_seconds(), c.seconds);
    }
    clear_env_overlay();
}

TEST(UpdateCheckTimer, ACheckIsOverdueWithoutAnyOrAfterAWholeInterval) {
    // One reading of the clock serves all cases, so their ages are exact and do not depend on how
    // fast the test runs.
    const auto now = std::chrono::system_clock::now();
    struct Case {
        const char* what;
        std::optional<std::chrono::system_clock::time_point> last;
        std::uint64_t interval;
        bool overdue;
    };
    // Age counts in whole seconds: 119.999 s is 119 and falls short of 120, while exactly 120 is
    // overdue. A check in the future must not turn into a huge unsigned age. Fifty years are
    // 1576800000 s, far below the largest interval, which read as a signed number would be -1 and
    // make the check overdue.
    const Case cases[] = {
        {"no check yet", std::nullopt, 120, true},
        {"a second short", now - 119s, 120, false},
        {"just short of a whole second more", now - 119s - 999ms, 120, false},
        {"the whole interval", now - 120s, 120, true},
        {"a day later", now - 24h, 3600, true},
        {"a check in the future", now + 1h, 120, false},
        {"the largest interval", now - 24h * 365 * 50, 18446744073709551615ULL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(update_check_overdue(c.last, now, c.interval), c.overdue);
    }
}

// The timer --------------------------------------------------------------------------------

TEST(UpdateCheckTimer, EachIntervalStartsOneCheckAndArmsTheNextTimer) {
    if (environment_sets("ORVANE_UPDATE_CHECK_URL") || environment_sets("ORVANE_UPDATE_CHECK_INTERVAL_SECONDS"))
        GTEST_SKIP() << "the update check is configured outside the test";
    HomeTasksFixture f({.interval = "120"});
    // The timer was armed when the view was built, so its first period ends at 120 s on the manual
    // clock.
    ASSERT_EQ(f.requests(), 1u) << "the check started with the view";
    EXPECT_TRUE(f.h().updates.update_check_timer && f.h().updates.update_check_timer->is_pending());

    // Asking again while a timer waits neither adds one nor restarts its wait.
    f.t.advance_clock(60s);
    // The clock stands at 60 s. Had either call restarted the wait, the timer would fire at 180 s
    // and not at 120 s, and a second timer would show as an extra request.
    f.update([](DesktopHome& h, Context<DesktopHome>& cx) {
        spawn_update_check_timer(h.updates, cx);
        spawn_update_check_timer(h.updates, cx);
    });
    f.service.reply(200, kNewerRelease);
    // Brings the clock to 119 s, one second before the timer is due. The next step reaches 120 s.
    f.t.advance_clock(59s);
    f.settle();
    EXPECT_EQ(f.requests(), 1u);
    f.t.advance_clock(1s);
    // Looked at before settling, because the flag is cleared again once the check has ended.
    EXPECT_TRUE(f.h().updates.update_check_in_progress) << "the timer started a check";
    f.settle();
    EXPECT_EQ(f.requests(), 2u);
    ASSERT_TRUE(f.h().updates.available_update);
    EXPECT_EQ(f.h().updates.available_update->version, "2026.58.0");
    EXPECT_NE(f.log_text().find("[desktop.update] update available current=2026.57.0 latest=2026.58.0"),
              std::string::npos);
    EXPECT_TRUE(f.h().updates.update_check_timer && f.h().updates.update_check_timer->is_pending())
        << "the next timer is armed";

    // The next period: the service calls the same version an update, which offers nothing.
    f.service.reply(200, kSameRelease);
    // The next timer was armed at 120 s, so this reaches its end at 240 s. The answer also has to
    // clear the update that the second check offered.
    f.t.advance_clock(120s);
    f.settle();
    EXPECT_EQ(f.requests(), 3u);
    EXPECT_FALSE(f.h().updates.available_update);
    EXPECT_NE(f.log_text().find("[desktop.update] app is current current=2026.57.0 latest=2026.57.0"),
              std::string::npos);
    EXPECT_FALSE(f.h().updates.update_check_error);
}

TEST(UpdateCheckTimer, ARefusedConnectionIsKeptAsTheErrorAndCountsAsACheck) {
    if (environment_sets("ORVANE_UPDATE_CHECK_URL")) GTEST_SKIP() << "the update check is configured outside the test";
    std::string closed;
    {
        // The server lives only inside this block. Its address is read while it listens, and once
        // it is destroyed nothing answers on that port, so the connection is refused.
        testing::FakeHttpServer gone;
        gone.start();
        closed = gone.base_url() + "/api/latest-version";
    }
    // Taken before the fixture is built, because the check runs and fails inside its constructor.
    const auto before = std::chrono::system_clock::now();
    HomeTasksFixture f({.url = closed});
    const DesktopHome& h = f.h();
    ASSERT_TRUE(h.updates.update_check_error);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the error text open.
    EXPECT_EQ(h.updates.update_check_error->rfind("Update check request failed: ", 0), 0u)
        << *h.updates.update_check_error;
    ASSERT_TRUE(h.updates.last_update_check_at);
    EXPECT_GE(*h.updates.last_update_check_at, before);
    EXPECT_FALSE(h.updates.update_check_in_progress);
    EXPECT_FALSE(h.updates.update_check_task);
    EXPECT_NE(f.log_text().find("[desktop.update] " + *h.updates.update_check_error), std::string::npos);

    // Drawing again does not retry at once: the failure counts as the last check.
    for (int i = 0; i < 5; ++i) f.t.draw();
    EXPECT_EQ(f.log_text().find("running overdue update check"), std::string::npos);
}

TEST(UpdateCheckTimer, FramesNeverStartASecondCheckWhileOneIsHeld) {
    if (environment_sets("ORVANE_UPDATE_CHECK_URL") || environment_sets("ORVANE_UPDATE_CHECK_INTERVAL_SECONDS"))
        GTEST_SKIP() << "the update check is configured outside the test";
    HomeTasksFixture f({.interval = "120", .hold_first_reply = true});
    // The request is sent from a worker, so the test waits until it has reached the service before
    // it draws.
    ASSERT_TRUE(f.service.wait_for_requests(1));
    EXPECT_FALSE(f.h().updates.last_update_check_at) << "no check has finished, so each frame finds one overdue";
    // With no last check recorded each of these frames finds one overdue, so only the check in
    // progress keeps them from starting another.
    for (int i = 0; i < 40; ++i) f.t.draw();
    f.service.release();
    f.settle();
    EXPECT_EQ(f.requests(), 1u);
    EXPECT_EQ(f.log_text().find("running overdue update check"), std::string::npos);
}

TEST(UpdateCheckTimer, AFrameAfterALongPauseChecksAndRestartsTheTimer) {
    if (environment_sets("ORVANE_UPDATE_CHECK_URL") || environment_sets("ORVANE_UPDATE_CHECK_INTERVAL_SECONDS"))
        GTEST_SKIP() << "the update check is configured outside the test";
    HomeTasksFixture f({.interval = "120"});
    ASSERT_EQ(f.requests(), 1u);

    // A last check in the future (the wall clock went back) is not overdue.
    f.update([](DesktopHome& h, Context<DesktopHome>&) {
        // The wall clock cannot be moved by the test, so the recorded time is moved instead.
        h.updates.last_update_check_at = std::chrono::system_clock::now() + 1h;
    });
    f.t.draw();
    f.settle();
    EXPECT_EQ(f.requests(), 1u);

    // The computer slept: the wall clock moved on while the timer's clock stood still.
    f.t.advance_clock(100s);
    f.update([](DesktopHome& h, Context<DesktopHome>&) {
        // The last check is now 121 s old against an interval of 120 s, but the timer has run for
        // only 100 s and has 20 s left. A check that starts now can come only from the frame.
        h.updates.last_update_check_at = std::chrono::system_clock::now() - 121s;
    });
    f.t.draw();
    EXPECT_NE(f.log_text().find("[desktop.update] running overdue update check interval_seconds=120"), std::string::npos);
    f.settle();
    EXPECT_EQ(f.requests(), 2u);

    // The old timer is gone; the new one waits a whole interval from the overdue check.
    f.t.advance_clock(119s);
    // The manual clock stands at 219 s. The old timer was due at 120 s, so a count that is still 2
    // shows it was cancelled.
    f.settle();
    EXPECT_EQ(f.requests(), 2u);
    // Reaches 220 s, which is 120 s after the overdue check at 100 s.
    f.t.advance_clock(1s);
    f.settle();
    EXPECT_EQ(f.requests(), 3u);
}

TEST(UpdateCheckTimer, DroppingTheViewCancelsTheTimerAndTheRunningCheck) {
    if (environment_sets("ORVANE_UPDATE_CHECK_URL") || environment_sets("ORVANE_UPDATE_CHECK_INTERVAL_SECONDS"))
        GTEST_SKIP() << "the update check is configured outside the test";
    HomeTasksFixture f({.interval = "120"});
    ASSERT_EQ(f.requests(), 1u);
    const std::string log = f.log_text();
    *f.view = {};
    // Five whole intervals pass. A timer that outlived the view would show as a new request or a
    // new log line.
    f.t.advance_clock(600s);
    f.settle();
    EXPECT_EQ(f.requests(), 1u);
    EXPECT_EQ(f.log_text(), log);
}

// The path choosers ------------------------------------------------------------------------

//! A prompt that answers with `reply`, records what it was asked and on which thread, and
//! can hold its answer until released.
class ScriptedPrompt final : public platform::PathPrompt {
public:
    explicit ScriptedPrompt(PathPromptReply reply) : reply_(std::move(reply)) {}
    // Runs on the thread of whoever asks, which for a chooser task is a worker. The wait gives up
    // the mutex, so the test can call the other methods meanwhile. After 5 s it answers even if
    // still held, so a forgotten release cannot hang the test.
    PathPromptReply ask(const platform::PathPromptOptions& options) override {
        std::unique_lock lock(mutex_);
        asked_.push_back(options);
        thread_ = std::this_thread::get_id();
        // Tells a waiting test about the new entry before this thread blocks. Both sides wait on
        // the same condition variable, hence notify_all and a predicate on each wait.
        changed_.notify_all();
        changed_.wait_for(lock, 5s, [this] { return !holding_; });
        return reply_;
    }
    // Call it before the task starts, since a prompt that has already answered cannot be held. No
    // notify is needed, because holding makes neither wait condition true.
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    //! Waits (up to 5 s) until the prompt was asked `count` times.
    bool wait_until_asked(size_t count) {
        std::unique_lock lock(mutex_);
        // The count is a total over the prompt's life, so a second task on the same prompt waits
        // for 2.
        return changed_.wait_for(lock, 5s, [&] { return asked_.size() >= count; });
    }
    // Returns a copy made under the lock, so the caller can read it while a worker adds another
    // entry.
    std::vector<platform::PathPromptOptions> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    std::thread::id thread() {
        std::lock_guard lock(mutex_);
        return thread_;
    }

private:
    // Guards asked_, thread_ and holding_, which the test and the worker both use. The reply is
    // set in the constructor and only read after that.
    std::mutex mutex_;
    std::condition_variable changed_;
    PathPromptReply reply_;
    std::vector<platform::PathPromptOptions> asked_;
    std::thread::id thread_;
    bool holding_ = false;
};

//! What an outcome saw: the answer and the thread it was applied on.
struct Applied {
    std::vector<PathPromptReply> replies;
    std::thread::id thread;
};

// The closure owns a share of the record, so the test can still inspect it after the task is gone.
// A record left empty means the outcome was never called.
PathPromptOutcome record_into(std::shared_ptr<Applied> applied) {
    return [applied](DesktopHome&, PathPromptReply reply, Context<DesktopHome>&) {
        applied->replies.push_back(std::move(reply));
        applied->thread = std::this_thread::get_id();
    };
}

TEST(PathChooserTasks, ThePromptIsAskedOffTheUiThreadAndItsAnswerAppliedOnIt) {
    const std::vector<fs::path> chosen{"/media/drone/2026-05-01", "/media/drone/other"};
    auto prompt = std::make_shared<ScriptedPrompt>(chosen);
    HomeTasksFixture f;
    auto applied = std::make_shared<Applied>();
    platform::PathPromptOptions folders{.files = false, .directories = true};
    // The task must be kept: dropping it discards the answer, as the next test shows. The view is
    // passed as a weak handle, so a waiting prompt does not keep it alive.
    Task task = run_path_prompt_task(prompt, folders, f.view->downgrade(), record_into(applied), f.t.app());
    f.settle();
    ASSERT_EQ(prompt->asked().size(), 1u);
    EXPECT_FALSE(prompt->asked()[0].files);
    EXPECT_TRUE(prompt->asked()[0].directories);
    // Fields the caller leaves out keep their defaults: a single choice and the text \"Choose\".
    EXPECT_FALSE(prompt->asked()[0].multiple);
    EXPECT_EQ(prompt->asked()[0].prompt, "Choose");
    // The test's own thread is the UI thread here, so the prompt must have run on another and the
    // outcome below on this one.
    EXPECT_NE(prompt->thread(), std::this_thread::get_id());
    ASSERT_EQ(applied->replies.size(), 1u);
    EXPECT_EQ(applied->replies[0], PathPromptReply(chosen));
    EXPECT_EQ(applied->thread, std::this_thread::get_id());

    // Every other answer reaches the outcome as it came; without a prompt the answer says so.
    for (const PathPromptReply& reply : {PathPromptReply(platform::PathPromptCancelled{}),
                                         PathPromptReply(platform::PathPromptClosed{}),
                                         PathPromptReply(platform::PathPromptFailed{"portal gone"})}) {
        // A new record for each answer, so a size of 1 means the outcome ran exactly once for it.
        auto seen = std::make_shared<Applied>();
        Task answered = run_path_prompt_task(std::make_shared<ScriptedPrompt>(reply), {}, f.view->downgrade(),
                                             record_into(seen), f.t.app());
        f.settle();
        ASSERT_EQ(seen->replies.size(), 1u);
        EXPECT_EQ(seen->replies[0], reply);
    }
    auto none = std::make_shared<Applied>();
    // A null prompt still calls the outcome, with a failure as the answer, so the caller needs no
    // separate path for it.
    Task without = run_path_prompt_task(nullptr, {}, f.view->downgrade(), record_into(none), f.t.app());
    f.settle();
    ASSERT_EQ(none->replies.size(), 1u);
    EXPECT_EQ(none->replies[0], PathPromptReply(platform::PathPromptFailed{"No file chooser is available."}));
}

TEST(PathChooserTasks, AnAnswerAfterTheViewIsGoneOrTheTaskDroppedChangesNothing) {
    HomeTasksFixture f;
    auto prompt = std::make_shared<ScriptedPrompt>(std::vector<fs::path>{"/media/drone"});

    // Keeps the prompt open, so that the task is dropped between the question and its answer.
    prompt->hold();
    auto dropped_task = std::make_shared<Applied>();
    // Held in an optional so that the test can destroy the task early with reset.
    std::optional<Task> task =
        run_path_prompt_task(prompt, {}, f.view->downgrade(), record_into(dropped_task), f.t.app());
    // Without this wait the task could be dropped before it had asked, and the late answer would
    // not be tested at all.
    ASSERT_TRUE(prompt->wait_until_asked(1));
    task.reset();
    prompt->release();
    f.settle();
    EXPECT_TRUE(dropped_task->replies.empty());

    prompt->hold();
    auto gone_view = std::make_shared<Applied>();
    // This time the task stays alive and the view goes, so the weak handle is what finds nothing
    // to apply the answer to.
    Task kept = run_path_prompt_task(prompt, {}, f.view->downgrade(), record_into(gone_view), f.t.app());
    ASSERT_TRUE(prompt->wait_until_asked(2));
    *f.view = {};
    prompt->release();
    f.t.run_until_parked();
    EXPECT_EQ(prompt->asked().size(), 2u);
    EXPECT_TRUE(gone_view->replies.empty());
}

TEST(PathChooserTasks, TheChoosersAskTheViewsPromptWithTheirOptions) {
    auto prompt = std::make_shared<ScriptedPrompt>(platform::PathPromptCancelled{});
    DesktopServices services;
    services.path_prompt = prompt;
    HomeTasksFixture f({.services = services});
    // Declared outside the update call, because tasks local to the lambda would be dropped when it
    // returns.
    std::optional<Task> export_folder;
    std::optional<Task> scan_path;
    f.update([&](DesktopHome& h, Context<DesktopHome>& cx) {
        export_folder = choose_export_folder_task(h, {.files = false, .directories = true}, cx);
        scan_path = choose_scan_path_task(h, {.files = true, .directories = false}, cx);
    });
    f.settle();
    const auto asked = prompt->asked();
    ASSERT_EQ(asked.size(), 2u);
    // The two prompts run on workers and may be recorded in either order, so the test counts the
    // folder prompts and does not look at positions.
    const int folder_prompts = std::count_if(asked.begin(), asked.end(), [](const auto& o) { return o.directories; });
    EXPECT_EQ(folder_prompts, 1) << "one folder prompt and one file prompt, in either order";
    // A cancelled prompt must also finish its task, not leave it pending.
    EXPECT_FALSE(export_folder->is_pending());
    EXPECT_FALSE(scan_path->is_pending());
}

}  // namespace
}  // namespace orvane::desktop
