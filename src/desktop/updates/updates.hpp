// The main view's side of the update check: whether a newer release is on offer, the texts
// that describe a release, the update alert shown over the Map page with its three answers,
// opening a release's download, and the Settings page's check button. Starting a check and
// applying its result are DesktopHome's own (start_update_check, await_update_check).
#pragma once

#include "desktop/preview/native_events.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "util/channel.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::ui {
class Window;
class EventContext;
}  // namespace orvane::ui

namespace orvane::desktop {

struct DesktopHome;
struct UpdatesState;
struct UpdateCheckLatestRelease;
struct UpdateCheckResponse;
struct UpdateCheckDownload;

//! The update alert while it shows: its texts, and the channel its one answer goes to.
struct UpdateAlertSheet {
    std::string message;
    std::string informative_text;
    Sender<UpdateAlertChoice> completion;
};

//! Element id of the alert's modal; its buttons are "update-alert-download",
//! "update-alert-skip-version" and "update-alert-close".
inline constexpr std::string_view kUpdateAlertId = "update-alert";

//! Seconds between two update checks: ORVANE_UPDATE_CHECK_INTERVAL_SECONDS, trimmed, as an
//! unsigned 64-bit decimal with one optional leading "+"; 3600 when it is unset, empty, a sign
//! alone, holds another character, overflows or is 0. The timer and the frame both read it.
[[nodiscard]] std::uint64_t update_check_interval_seconds();

//! Whether the frame should start a check at `now`: none has finished yet, or at least
//! `interval_seconds` whole seconds have passed since the last one. A last check later than
//! `now` (the clock went back) is not overdue.
[[nodiscard]] bool update_check_overdue(std::optional<std::chrono::system_clock::time_point> last_check_at,
                                        std::chrono::system_clock::time_point now, std::uint64_t interval_seconds);

//! True when the offered release is newer than the running version and not the skipped one.
[[nodiscard]] bool newer_update_known(const DesktopHome& home);

//! "{summary} Published {date}.", with "A new Orvane release is available." and "recently"
//! for a missing summary and date.
[[nodiscard]] std::string release_summary_line(const UpdateCheckLatestRelease& release);
//! "{size}.{ SHA-256 checksum}", with "Linux download" for a missing size.
[[nodiscard]] std::string release_download_line(const UpdateCheckDownload& download);

//! The alert's message ("Orvane {version} is available") and informative text: the summary
//! line, every change and every limitation as "- {item}", and the download line, joined by
//! blank lines.
[[nodiscard]] std::string update_alert_message(const UpdateCheckLatestRelease& release);
[[nodiscard]] std::string update_alert_informative_text(const UpdateCheckLatestRelease& release);

//! The update indicator's click: on the Map page with a release on offer, the alert (its
//! answer is applied by poll_update_alert_choice on a later frame); elsewhere the in-window
//! details panel.
void show_update_available_alert(DesktopHome& home, ui::Window& window, ui::Context<DesktopHome>& cx);

//! Runs before a drawn frame while the alert waits: applies its answer (download, skip the
//! release, close; the panel flag is cleared in each case), registers itself again while no
//! answer has come, and stops once the channel is closed without one.
void poll_update_alert_choice(const std::shared_ptr<Receiver<UpdateAlertChoice>>& receiver,
                              const ui::WeakEntity<DesktopHome>& home, ui::Window& window, ui::App& app);

//! Opens the offered release's download address with xdg-open on a thread of its own; does
//! nothing without a download path, and logs an address it cannot or may not open.
void open_update_download(const DesktopHome& home);

//! The Settings page's "Check for updates": clears the skipped version, starts a check, redraws.
void check_for_updates_now(DesktopHome& home, ui::Context<DesktopHome>& cx);

//! The alert's modal for the window's root while the alert shows: its content, and its
//! dismissal (escape, a click beside it), which answers Close.
struct UpdateAlertModal {
    ui::Element content;
    std::function<void(ui::EventContext&)> on_dismiss;
};
[[nodiscard]] std::optional<UpdateAlertModal> render_update_alert(DesktopHome& home, ui::Window& window,
                                                                  ui::Context<DesktopHome>& cx);

//! Starts one check of the update-check URL unless one is running or its task is held.
void start_update_check(UpdatesState& updates, ui::Context<DesktopHome>& cx);
//! The completion task of one check: runs it on the background executor, then applies
//! its result on the UI thread while the view still exists, and redraws.
[[nodiscard]] ui::Task await_update_check(std::string url, ui::WeakEntity<DesktopHome> home, ui::App& app);
//! The end of a check at `finished_at`: clears the running state, then logs and stores
//! the error, or offers the release when the service says so and it is newer.
void apply_update_check_result(UpdatesState& updates, Result<UpdateCheckResponse> result,
                               std::chrono::system_clock::time_point finished_at);
//! Arms the periodic check unless a timer is already held.
void spawn_update_check_timer(UpdatesState& updates, ui::Context<DesktopHome>& cx);
//! Waits one interval; then, while the view lives, empties the timer slot, starts a check,
//! arms the next timer and redraws.
[[nodiscard]] ui::Task update_check_timer_task(ui::WeakEntity<DesktopHome> home, ui::App& app);
//! The frame's first step: while no check runs, starts one when it is overdue and re-arms
//! the timer.
void run_overdue_update_check(DesktopHome& home, ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
