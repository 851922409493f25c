// The sleep prevention's state machine over a scripted power source: which calls take
// and release the lock, and the lines it logs.
#include "desktop/settings/sleep_prevention.hpp"

#include "desktop/home/home.hpp"
#include "processor/diagnostics.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fake_power.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

// The log lines are compared whole, so a change to the wording or to the reason in the logging
// code has to be repeated here.
const std::string kAcquired = "acquired analysis sleep prevention reason='Orvane analysis in progress'";
const std::string kReleased = "released analysis sleep prevention reason='Orvane analysis in progress'";
const std::string kBattery = "analysis sleep prevention releasing because the computer is not plugged into power";
std::string failed_line(const std::string& error) {
    return "failed acquiring analysis sleep prevention reason='Orvane analysis in progress' error='" + error + "'";
}

// Each test gets a fresh fixture, with its own log, power source and view. power_ is shared with
// the view, so a test can change the power source's answers after handing it over.
class SleepPreventionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log path is global to the process, so the old one is kept and TearDown puts it back;
        // if none was set, the path is cleared.
        previous_log_ = processor::runtime_log_path();
        processor::set_runtime_log_path(dir_.path() / "desktop.log");
        home_.sleep_prevention.power = power_;
    }
    void TearDown() override { processor::set_runtime_log_path(previous_log_.value_or(fs::path())); }

    //! The "desktop.sleep" messages logged since the last call.
    std::vector<std::string> new_lines() {
        // Reads the whole log again on each call and returns what lies beyond seen_. With three
        // tagged lines and seen_ at 2, it returns the third and sets seen_ to 3. This relies on
        // the log growing and not being cut during a test.
        std::vector<std::string> all;
        const std::string log = testing::read_text(dir_.path() / "desktop.log");
        const std::string tag = "[desktop.sleep] ";
        for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at)) {
            // Moves past the tag before the next search, which would otherwise find the same place
            // again without end. On a last line without a newline the length becomes huge and
            // substr stops at the end of the text.
            at += tag.size();
            all.push_back(log.substr(at, log.find('\n', at) - at));
        }
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }

    TempDir dir_ = testing::make_test_dir("orvane-sleep-");
    std::optional<fs::path> previous_log_;
    size_t seen_ = 0;
    std::shared_ptr<testing::ScriptedPower> power_ = std::make_shared<testing::ScriptedPower>();
    DesktopHome home_;
};

TEST_F(SleepPreventionTest, CallSequencesTakeAndReleaseTheLockAndLogEachChange) {
    using Step = std::function<void(DesktopHome&, testing::ScriptedPower&)>;
    // One row of the table: the step changes the inputs, one update follows, then exactly these
    // lines must have been logged and the lock must be held or not. An empty list demands silence.
    struct Call {
        const char* what;
        Step step;
        std::vector<std::string> lines;
        bool held;
    };
    // The steps change the inputs and leave the reaction to update_sleep_prevention(). A poll
    // changes nothing, so it shows what a repeated call does in an unchanged state.
    const Step scan_starts = [](DesktopHome& h, auto&) { h.scan.scan_running = true; };
    const Step scan_ends = [](DesktopHome& h, auto&) { h.scan.scan_running = false; };
    const Step poll = [](DesktopHome&, auto&) {};
    const Step unplug = [](DesktopHome&, testing::ScriptedPower& p) { p.on_mains = false; };
    const Step plug_in = [](DesktopHome&, testing::ScriptedPower& p) { p.on_mains = true; };
    const Step setting_off = [](DesktopHome& h, auto&) { h.settings.prevent_sleep_during_analysis = false; };
    const Step refuse = [](DesktopHome&, testing::ScriptedPower& p) { p.refuse = "logind Inhibit failed: denied"; };
    const Step allow = [](DesktopHome&, testing::ScriptedPower& p) { p.refuse.reset(); };
    const Step reanalysis_starts = [](DesktopHome& h, auto&) { h.reanalysis.reanalysis_running = true; };

    struct Sequence {
        const char* name;
        std::vector<Call> calls;
    };
    // After a refusal the lock is not tried again while the same analysis runs on mains: allowing
    // it and polling stay silent. The end of the analysis or a spell on battery clears this, and
    // the next wanted update acquires. Unplugging logs the battery line before the release, but
    // nothing when no lock is held. With a scan and a reanalysis together, the lock stays until
    // neither runs.
    const std::vector<Sequence> sequences = {
        {"a scan on mains, then its end",
         {{"scan starts", scan_starts, {kAcquired}, true},
          {"poll", poll, {}, true},
          {"poll", poll, {}, true},
          {"scan ends", scan_ends, {kReleased}, false},
          {"poll after the end", poll, {}, false}}},
        {"the cable pulled and plugged back in",
         {{"scan starts", scan_starts, {kAcquired}, true},
          {"unplugged", unplug, {kBattery, kReleased}, false},
          {"poll on battery", poll, {}, false},
          {"plugged in", plug_in, {kAcquired}, true}}},
        {"the setting off, and switched off during a scan",
         {{"scan starts", scan_starts, {kAcquired}, true},
          {"setting off", setting_off, {kReleased}, false},
          {"poll", poll, {}, false}}},
        {"a refused lock is tried once per analysis",
         {{"refused", refuse, {}, false},
          {"scan starts", scan_starts, {failed_line("logind Inhibit failed: denied")}, false},
          {"allowed again", allow, {}, false},
          {"poll", poll, {}, false},
          {"scan ends", scan_ends, {}, false},
          {"next scan", scan_starts, {kAcquired}, true}}},
        {"battery clears the latch",
         {{"refused", refuse, {}, false},
          {"scan starts", scan_starts, {failed_line("logind Inhibit failed: denied")}, false},
          {"unplugged", unplug, {}, false},
          {"allowed", allow, {}, false},
          {"plugged in", plug_in, {kAcquired}, true}}},
        {"a reanalysis during a scan keeps one lock",
         {{"scan starts", scan_starts, {kAcquired}, true},
          {"reanalysis starts", reanalysis_starts, {}, true},
          {"scan ends", scan_ends, {}, true}}},
        {"on battery from the start nothing is taken",
         {{"unplugged", unplug, {}, false}, {"scan starts", scan_starts, {}, false}}},
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        // Drops the latch and any lock left by the sequence before, such as the reanalysis one,
        // which ends while holding. The new object has no power source, so one is attached again,
        // and it is a new one so that its counters start at 0. The log is drained after all this,
        // which keeps leftover lines out of the first comparison.
        home_.sleep_prevention = SleepPrevention{};
        power_ = std::make_shared<testing::ScriptedPower>();
        home_.sleep_prevention.power = power_;
        home_.settings.prevent_sleep_during_analysis = true;
        home_.scan.scan_running = home_.reanalysis.reanalysis_running = false;
        (void)new_lines();
        int acquired = 0;
        for (const Call& call : sequence.calls) {
            SCOPED_TRACE(call.what);
            call.step(home_, *power_);
            update_sleep_prevention(home_);
            const auto lines = new_lines();
            EXPECT_EQ(lines, call.lines);
            EXPECT_EQ(home_.sleep_prevention.held(), call.held);
            // Counts locks by their log lines and compares them with the releases the power source
            // saw. For the pulled cable: 1 - 0 = 1 after the start, 1 - 1 = 0 unplugged, 2 - 1 = 1
            // once plugged in again. A release that was logged but not carried out breaks the sum.
            acquired += static_cast<int>(std::count(lines.begin(), lines.end(), kAcquired));
            // Every lock taken and no longer held was really let go.
            EXPECT_EQ(acquired - power_->counts().releases, call.held ? 1 : 0);
        }
    }
}

TEST_F(SleepPreventionTest, TheLockAsksForIdleSleepInOrvanesNameAndTheSettingOffNeverTakesIt) {
    home_.settings.prevent_sleep_during_analysis = false;
    home_.scan.scan_running = true;
    update_sleep_prevention(home_);
    EXPECT_EQ(power_->counts().acquires, 0);
    home_.settings.prevent_sleep_during_analysis = true;
    update_sleep_prevention(home_);
    // Compares the full list, so it checks the text of the request and also that there was exactly
    // one.
    EXPECT_EQ(power_->counts().requests, (std::vector<std::string>{"idle:sleep|Orvane|Orvane analysis in progress"}));
}

TEST_F(SleepPreventionTest, NotWantedPollsMakeNoPlatformCall) {
    // Covers both reasons for not wanting the lock: first no analysis runs, then one runs with the
    // setting off. The zero power reads show that both are checked before the platform is asked
    // about mains.
    for (int i = 0; i < 1000; ++i) update_sleep_prevention(home_);
    home_.scan.scan_running = true;
    home_.settings.prevent_sleep_during_analysis = false;
    for (int i = 0; i < 1000; ++i) update_sleep_prevention(home_);
    EXPECT_EQ(power_->counts().power_reads, 0);
    EXPECT_EQ(power_->counts().acquires, 0);
    EXPECT_TRUE(new_lines().empty());
}

TEST_F(SleepPreventionTest, WithoutPowerManagementNothingIsHeld) {
    // A null power source is a valid state, in which an update during a scan neither holds nor
    // logs anything.
    home_.sleep_prevention.power = nullptr;
    home_.scan.scan_running = true;
    update_sleep_prevention(home_);
    EXPECT_FALSE(home_.sleep_prevention.held());
    EXPECT_TRUE(new_lines().empty());
}

TEST_F(SleepPreventionTest, DroppingTheMainViewReleasesAHeldLock) {
    // Taken as a shared pointer up front, so the counters can be read after the views are gone.
    const auto counts = power_->shared_counts();
    {
        DesktopHome home;
        home.sleep_prevention.power = power_;
        home.scan.scan_running = true;
        update_sleep_prevention(home);
        ASSERT_TRUE(home.sleep_prevention.held());
        // The move must hand the lock over: the new view now holds it and the old one must not let
        // it go. Both are destroyed at the end of the block, and a total of exactly one release
        // rules out a second one from the moved-from view.
        DesktopHome moved = std::move(home);  // the main view is built and moved into its entity
        EXPECT_EQ(counts->releases, 0);
    }
    EXPECT_EQ(counts->releases, 1);
}

}  // namespace
}  // namespace orvane::desktop
