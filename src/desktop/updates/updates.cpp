/*
 * Carries an update check from its start to the user's answer, with UpdatesState as the shared
 * record. The Settings button, the periodic timer and the frame's overdue step all go through
 * start_update_check, which lets one check run at a time; apply_update_check_result then writes
 * the outcome on the UI thread. The alert works in two steps: a button sends its answer into a
 * channel, and a poll before a later frame takes it out and changes the state. The request and the
 * open command run off the UI thread and do not touch the view's state.
 */
#include "desktop/updates/updates.hpp"

#include "desktop/app.hpp"
#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/runtime_log.hpp"
#include "desktop/ui_kit.hpp"
#include "desktop/updates/update_check.hpp"
#include "ui/window.hpp"
#include "util/env.hpp"
#include "util/text.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <thread>
#include <vector>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

constexpr std::string_view kUpdateLog = "desktop.update";

// Called on the UI thread when no address can be formed and on the opener thread when the command
// fails, so append_runtime_log is reached from both.
void log_download_failure(std::string_view address, std::string_view error) {
    append_runtime_log(kUpdateLog, "failed opening update download url='" + std::string(address) + "' error='" +
                                       std::string(error) + "'");
}

//! The alert's buttons in order; a button's response is 1000 plus its index.
struct AlertButton {
    std::string_view id;
    std::string_view label;
};
// The order is part of the protocol: render_update_alert turns index 0, 1 and 2 into responses
// 1000, 1001 and 1002. Moving an entry changes the answer its button sends.
constexpr std::array<AlertButton, 3> kAlertButtons = {{
    {"update-alert-download", "Download update"},
    {"update-alert-skip-version", "Skip this version"},
    {"update-alert-close", "Close"},
}};
constexpr long kFirstAlertResponse = 1000;
// Must stay equal to the response of the Close button, index 2 above, since dismissing the alert
// sends this number without going through the table.
constexpr long kAlertClosedResponse = 1002;

//! The alert's completion: sends the answer of `response`, then the sheet goes away and the
//! main view takes the focus back.
void answer_update_alert(const WeakEntity<DesktopHome>& weak, long response, EventContext& ecx) {
    weak.update(ecx.app(), [&](DesktopHome& home, Context<DesktopHome>& cx) {
        // The first answer empties the sheet, so a second click or a dismissal that arrives later
        // stops here and cannot send another answer.
        if (!home.updates.update_alert_sheet) return;
        // The answer has to be sent before the reset below, because the sheet owns the sending end
        // of the channel.
        update_alert_completion_handler(home.updates.update_alert_sheet->completion, response);
        home.updates.update_alert_sheet.reset();
        ecx.window().focus(home.focus_handle);
        cx.notify();
    });
}

}  // namespace

// The check ------------------------------------------------------------------------------

void start_update_check(UpdatesState& updates, Context<DesktopHome>& cx) {
    // A request made while a check runs is dropped silently; the running check's result serves for
    // it. apply_update_check_result clears both fields, which is what allows the next start.
    if (updates.update_check_in_progress || updates.update_check_task) return;
    std::string url = update_check_url();
    updates.update_check_in_progress = true;
    // Only the old error is dropped at the start. An offer from an earlier check stays visible
    // until the new result replaces or clears it.
    updates.update_check_error.reset();
    updates.update_check_task = await_update_check(std::move(url), cx.weak_entity(), cx.app());
}

// The first lambda runs in the background and owns its URL, so it needs nothing from the view. The
// second receives the result together with the App and is the one that reaches the view, through
// the weak handle.
Task await_update_check(std::string url, WeakEntity<DesktopHome> home, App& app) {
    // Quitting ends the request rather than waiting out its time-out.
    return app.background<Result<UpdateCheckResponse>>(
        [url = std::move(url), stop = app.shutdown_check()] { return run_update_check(url, stop); },
        [home = std::move(home)](Result<UpdateCheckResponse> result, App& a) {
            home.update(a, [&](DesktopHome& h, Context<DesktopHome>& cx) {
                // The time is taken when the result arrives, so the overdue interval counts from
                // the end of a check, not from its start.
                apply_update_check_result(h.updates, std::move(result), std::chrono::system_clock::now());
                cx.notify();
            });
        });
}

void apply_update_check_result(UpdatesState& updates, Result<UpdateCheckResponse> result,
                               std::chrono::system_clock::time_point finished_at) {
    // Both running marks are cleared before the error return below; otherwise one failed check
    // would block every later start.
    updates.update_check_task.reset();
    updates.update_check_in_progress = false;
    // Recorded for failures too. Without it a failed check would still count as overdue, and the
    // frame step would start another at once instead of waiting an interval.
    updates.last_update_check_at = finished_at;
    if (!result) {
        // Logged first, because the next line moves the text out of the result. A failure leaves
        // available_update as it was, so a network error does not withdraw an earlier offer.
        append_runtime_log(kUpdateLog, result.error());
        updates.update_check_error = std::move(result.error());
        return;
    }
    updates.update_check_answered = true;
    const std::string current(kAppVersion);
    // Both tests must pass. If the service reports an update but names the version already
    // running, compare_versions is false and the app counts as current.
    if (result->update_available && compare_versions(result->latest.version)) {
        append_runtime_log(kUpdateLog, "update available current=" + current + " latest=" + result->latest.version);
        updates.available_update = std::move(result->latest);
    } else {
        append_runtime_log(kUpdateLog, "app is current current=" + current + " latest=" + result->latest.version);
        // A good reply without a newer release withdraws an offer held from an earlier check.
        updates.available_update.reset();
    }
}

// The periodic check ------------------------------------------------------------------------

namespace {

constexpr std::uint64_t kDefaultUpdateCheckIntervalSeconds = 3600;

//! The timer's wait for an interval; a huge setting waits a century, not past the clock's end.
ui::Clock::duration update_check_delay(std::uint64_t seconds) {
    // This is 3,153,600,000 seconds. The cap keeps the cast to a signed type in range, and even
    // counted in nanoseconds, about 3.15e18, the wait still fits a signed 64-bit number.
    constexpr std::uint64_t kLongestSeconds = 100ULL * 365 * 24 * 3600;
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kLongestSeconds)));
}

}  // namespace

std::uint64_t update_check_interval_seconds() {
    const std::optional<std::string> raw = env_value("ORVANE_UPDATE_CHECK_INTERVAL_SECONDS");
    if (!raw) return kDefaultUpdateCheckIntervalSeconds;
    // `digits` views into `raw`, which lives to the end of the function. " +90 " becomes "+90" and
    // then "90"; of "++90" one plus remains, which from_chars refuses, so the default applies.
    std::string_view digits = trim(*raw);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // from_chars reads digits only for an unsigned type: no sign, no space, no overflow.
    std::uint64_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    // `stop != end` rejects trailing text: "90s" parses 90 but stops at the "s", giving 3600. Zero
    // is refused because every finished check would then be overdue at once and the timer would
    // have no wait.
    if (digits.empty() || error != std::errc() || stop != end || value == 0) return kDefaultUpdateCheckIntervalSeconds;
    return value;
}

bool update_check_overdue(std::optional<std::chrono::system_clock::time_point> last_check_at,
                          std::chrono::system_clock::time_point now, std::uint64_t interval_seconds) {
    if (!last_check_at) return true;
    // Besides covering a clock set back, this keeps the difference below from being negative,
    // which the unsigned cast would turn into a huge elapsed time.
    if (*last_check_at > now) return false;
    // The cast drops fractions: 3599.9 seconds count as 3599, which is not yet overdue for an
    // interval of 3600.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *last_check_at).count();
    return static_cast<std::uint64_t>(elapsed) >= interval_seconds;
}

void spawn_update_check_timer(UpdatesState& updates, Context<DesktopHome>& cx) {
    if (updates.update_check_timer) return;
    updates.update_check_timer = update_check_timer_task(cx.weak_entity(), cx.app());
}

Task update_check_timer_task(WeakEntity<DesktopHome> home, App& app) {
    // The interval is read each time a timer is armed, so the wait is fixed for this round and
    // looked up again for the next. The handler fires once; the chain goes on because it arms a
    // successor.
    return app.timer(update_check_delay(update_check_interval_seconds()), [home = std::move(home)](App& a) {
        home.update(a, [](DesktopHome& h, Context<DesktopHome>& cx) {
            // This very task's handle: the slot must be empty for the next timer.
            h.updates.update_check_timer.reset();
            // This may do nothing if a check is still running, but the next timer is armed either
            // way, so the periodic chain does not break.
            start_update_check(h.updates, cx);
            spawn_update_check_timer(h.updates, cx);
            cx.notify();
        });
    });
}

void run_overdue_update_check(DesktopHome& home, Context<DesktopHome>& cx) {
    // While a check runs its end is awaited; starting again here would log on every frame.
    if (home.updates.update_check_in_progress || home.updates.update_check_task) return;
    const std::uint64_t interval = update_check_interval_seconds();
    // With no finished check on record this passes at once, so the first frame can start a check
    // without waiting for the timer.
    if (!update_check_overdue(home.updates.last_update_check_at, std::chrono::system_clock::now(), interval)) return;
    append_runtime_log(kUpdateLog, "running overdue update check interval_seconds=" + std::to_string(interval));
    // spawn_update_check_timer returns early while the slot is full, so it is emptied first; the
    // new timer then counts a whole interval from this check.
    home.updates.update_check_timer.reset();
    start_update_check(home.updates, cx);
    spawn_update_check_timer(home.updates, cx);
}

bool newer_update_known(const DesktopHome& home) {
    if (!home.updates.available_update || !compare_versions(home.updates.available_update->version)) return false;
    // The skip compares exact text, not version order: skipping "1.4.0" hides that text alone, and
    // an offer of "1.4.1" shows again.
    return !home.updates.skipped_update_version ||
           *home.updates.skipped_update_version != home.updates.available_update->version;
}

void check_for_updates_now(DesktopHome& home, Context<DesktopHome>& cx) {
    // Cleared before the start, so a skipped release that is still held can show again on the next
    // redraw, even when a running check makes start_update_check return early.
    home.updates.skipped_update_version.reset();
    start_update_check(home.updates, cx);
    cx.notify();
}

// Texts of a release ---------------------------------------------------------------------

std::string release_summary_line(const UpdateCheckLatestRelease& release) {
    // A release with the summary "Fixes." and no date reads "Fixes. Published recently."
    return release.summary.value_or("A new Orvane release is available.") + " Published " +
           release.date.value_or("recently") + ".";
}

// A size of "48 MB" with checksum "ab12" gives "48 MB. SHA-256 ab12"; without a checksum the line
// ends at the full stop.
std::string release_download_line(const UpdateCheckDownload& download) {
    std::string line = download.size.value_or("Linux download") + ".";
    if (download.sha256) line += " SHA-256 " + *download.sha256;
    return line;
}

std::string update_alert_message(const UpdateCheckLatestRelease& release) {
    return "Orvane " + release.version + " is available";
}

std::string update_alert_informative_text(const UpdateCheckLatestRelease& release) {
    std::vector<std::string> lines{release_summary_line(release)};
    // Nothing is cut here, unlike in the details panel; the alert limits the height of this text
    // and scrolls it instead.
    for (const auto& change : release.changes) lines.push_back("- " + change);
    for (const auto& limitation : release.limitations) lines.push_back("- " + limitation);
    if (release.download) lines.push_back(release_download_line(*release.download));
    return join(lines, "\n\n");
}

// The alert --------------------------------------------------------------------------------

void show_update_available_alert(DesktopHome& home, Window& window, Context<DesktopHome>& cx) {
    // The alert belongs to the Map page; every other page shows the release in its panel.
    if (home.active_tab != HomeTab::Map || !home.updates.available_update) {
        // The flag only asks for the panel. render_update_details_panel still tests for an offer,
        // so nothing appears when there is none.
        home.updates.show_update_details = true;
        cx.notify();
        return;
    }
    const UpdateCheckLatestRelease release = *home.updates.available_update;
    auto channel = make_channel<UpdateAlertChoice>();
    // The texts are fixed when the alert opens, and a check that ends meanwhile does not change
    // them. The answers, however, act on the offer held when they are applied.
    home.updates.update_alert_sheet = UpdateAlertSheet{
        update_alert_message(release), update_alert_informative_text(release), std::move(channel.sender)};
    // Shared ownership lets each frame's callback pass the same receiver on to the one registered
    // for the next frame.
    auto receiver = std::make_shared<Receiver<UpdateAlertChoice>>(std::move(channel.receiver));
    window.on_next_drawn_frame([receiver, weak = cx.weak_entity()](Window& w, App& app) {
        poll_update_alert_choice(receiver, weak, w, app);
    });
    cx.notify();
}

void poll_update_alert_choice(const std::shared_ptr<Receiver<UpdateAlertChoice>>& receiver,
                              const WeakEntity<DesktopHome>& home, Window& window, App& app) {
    // The value is read before the channel is tested for closure. answer_update_alert sends and
    // then drops the sender straight away, so a poll can meet an answer in a channel already
    // closed; testing closure first would lose it.
    const std::optional<UpdateAlertChoice> choice = receiver->try_recv();
    if (!choice) {
        if (receiver->disconnected()) return;
        // A registration covers one frame, so waiting means registering again each time. This
        // keeps the UI thread free while the alert is open.
        window.on_next_drawn_frame(
            [receiver, home](Window& w, App& a) { poll_update_alert_choice(receiver, home, w, a); });
        return;
    }
    home.update(app, [&](DesktopHome& h, Context<DesktopHome>& cx) {
        switch (*choice) {
            case UpdateAlertChoice::Download: open_update_download(h); break;
            case UpdateAlertChoice::SkipVersion:
                // The offer may have been withdrawn while the alert was open; then there is no
                // version to record and the answer only closes.
                if (h.updates.available_update) h.updates.skipped_update_version = h.updates.available_update->version;
                break;
            case UpdateAlertChoice::Close: break;
        }
        h.updates.show_update_details = false;
        cx.notify();
    });
}

std::optional<UpdateAlertModal> render_update_alert(DesktopHome& home, Window&, Context<DesktopHome>& cx) {
    if (!home.updates.update_alert_sheet) return std::nullopt;
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    Element buttons = div().flex_row().justify_end().gap(px(8));
    for (size_t i = 0; i < kAlertButtons.size(); ++i) {
        // The response is a copy captured by the click handler, so it stays valid after this loop
        // ends.
        const long response = kFirstAlertResponse + static_cast<long>(i);
        // `custom` and `label` are called on the moved-from name, but the styling changes this
        // same button in place, which is why the first call's result can be ignored and the button
        // used again below.
        widgets::Button button(kAlertButtons[i].id);
        // The first answer is the one the alert offers.
        if (i == 0) std::move(button).custom(build_blue_outline_button_colors());
        buttons.child(std::move(button).label(kAlertButtons[i].label).on_click(
            [weak, response](const ClickEvent&, EventContext& ecx) { answer_update_alert(weak, response, ecx); }));
    }
    // Built anew on each call from the texts in the sheet, which are copied or read but not moved
    // out, since the next frame needs them again.
    Element content = div()
                          .flex_col()
                          .gap(px(12))
                          // Room for a SHA-256 checksum, one word, on a line of its own.
                          .w(px(540))
                          .child(div()
                                     .id("update-alert-message")
                                     .text_base()
                                     .font_semibold()
                                     .text_color(neutral(900))
                                     .child(home.updates.update_alert_sheet->message))
                          .child(div()
                                     .id("update-alert-informative")
                                     .max_h(px(360))
                                     .overflow_y_scroll()
                                     .text_sm()
                                     .text_color(neutral(700))
                                     .child(home.updates.update_alert_sheet->informative_text))
                          .child(std::move(buttons));
    // A dismissal takes the same path as a button, so the sheet is cleared, the focus restored and
    // the waiting poll given an answer.
    return UpdateAlertModal{std::move(content), [weak](EventContext& ecx) {
                                answer_update_alert(weak, kAlertClosedResponse, ecx);
                            }};
}

// The download -----------------------------------------------------------------------------

void open_update_download(const DesktopHome& home) {
    // Each level is optional, so all three are tested in order before the path is read; an offer
    // without a path is no error and is not logged.
    if (!home.updates.available_update || !home.updates.available_update->download ||
        !home.updates.available_update->download->path)
        return;
    const std::string& path = *home.updates.available_update->download->path;
    // The environment is read at the moment of opening, so a relative path is joined to the origin
    // configured now.
    auto address = resolve_update_download_address(path, env_value("ORVANE_UPDATE_CHECK_URL"),
                                                   builtin_update_check_endpoint(), builtin_update_service_origin());
    if (!address) {
        log_download_failure(path, address.error());
        return;
    }
    // xdg-open may wait for the browser it starts: never on the UI thread, nor on the
    // executor that other work waits for.
    std::thread([address = std::move(*address)] {
        try {
            // An ordinary failure comes back as a Status and is logged with its own text; the
            // catch below is for exceptions, which would end the whole process if they left the
            // thread's function.
            if (Status opened = run_open_command({address}); !opened) log_download_failure(address, opened.error());
        } catch (...) {
            log_download_failure(address, "the command could not be started");
        }
    }).detach();
}

}  // namespace orvane::desktop
