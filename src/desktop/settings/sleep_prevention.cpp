/*
 * Each call compares what is wanted now with what is held and takes at most one step: release,
 * acquire or nothing. The only state is home.sleep_prevention, so calling it repeatedly with
 * nothing changed does no harm and logs nothing new.
 */
#include "desktop/settings/sleep_prevention.hpp"

#include "desktop/home/home.hpp"
#include "desktop/runtime_log.hpp"
#include "desktop/scan/scan_texts.hpp"

#include <string>

namespace orvane::desktop {
namespace {

constexpr std::string_view kSleepPreventionCategory = "desktop.sleep";

std::string reason_part() { return "reason='" + std::string(kSleepPreventionReason) + "'"; }

// Clears the latch even when nothing is held, so a failed attempt is tried again in the next
// analysis. The log line is written only for a real release.
void release(SleepPrevention& state) {
    state.acquire_failed = false;
    if (!state.held()) return;
    state.inhibitor.reset();
    append_runtime_log(kSleepPreventionCategory, "released analysis sleep prevention " + reason_part());
}

Result<std::unique_ptr<platform::SleepInhibitor>> acquire(platform::PowerManagement& power) {
    // The names are checked as the system would take them before anything is asked.
    auto what = cfstring_from_str(kSleepPreventionWhat);
    if (!what) return fail(what.error());
    auto who = cfstring_from_str(kSleepPreventionWho);
    if (!who) return fail(who.error());
    auto why = cfstring_from_str(kSleepPreventionReason);
    if (!why) return fail(why.error());
    return power.acquire_sleep_inhibitor(*what, *who, *why);
}

}  // namespace

void update_sleep_prevention(DesktopHome& home) {
    SleepPrevention& state = home.sleep_prevention;
    const bool wanted =
        home.settings.prevent_sleep_during_analysis && (home.scan.scan_running || home.reanalysis.reanalysis_running);
    if (!wanted) {
        release(state);
        return;
    }
    if (state.power == nullptr || !state.power->on_mains_power()) {
        if (state.held()) {
            append_runtime_log(kSleepPreventionCategory,
                               "analysis sleep prevention releasing because the computer is not plugged into power");
        }
        release(state);
        return;
    }
    // After a failure, later polls stop here instead of asking and logging again, until release
    // clears the latch.
    if (state.held() || state.acquire_failed) return;
    auto inhibitor = acquire(*state.power);
    // A successful result can still carry a null pointer; it counts as a failure, because held()
    // would report nothing held.
    if (inhibitor && *inhibitor != nullptr) {
        state.inhibitor = std::move(*inhibitor);
        append_runtime_log(kSleepPreventionCategory, "acquired analysis sleep prevention " + reason_part());
        return;
    }
    const std::string error = inhibitor ? std::string("no lock was returned") : inhibitor.error();
    append_runtime_log(kSleepPreventionCategory,
                       "failed acquiring analysis sleep prevention " + reason_part() + " error='" + error + "'");
    state.acquire_failed = true;
}

}  // namespace orvane::desktop
