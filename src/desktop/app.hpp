// The application: `run` (start-up, then the event loop), the start callback with its
// key bindings, gesture monitor, application handlers and menus, and the windows it
// opens. The version and the application identifier are defined here once.
#pragma once

#include "desktop/services.hpp"
#include "desktop/startup.hpp"
#include "ui/glfw_platform.hpp"
#include "ui/window.hpp"
#include "desktop/preview/native_events.hpp"
#include "util/result.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop {


//! The running version: shown in the About window, sent by the update check and the feedback.
inline constexpr std::string_view kAppVersion = "2026.57.0";
//! The application identifier, given to the window system as the windows' class.
inline constexpr std::string_view kAppIdentifier = "com.quillfen.orvane";
//! The embedded SVG document the windows' icon is drawn from.
inline constexpr std::string_view kAppIconAsset = "icons/orvane-desktop-512.svg";

//! How the shell reaches the window system: the GLFW platform when the application runs,
//! the bare toolkit in tests. Functions left empty do nothing.
struct DesktopPlatform {
    //! Opens a window with its native window at once, or says why it cannot.
    std::function<Result<ui::Window*>(const ui::WindowOptions&, ui::App::RootFn)> open_window;
    //! Uses the SVG document as the windows' icon.
    std::function<void(std::string svg)> set_window_icon;
    //! Installs the hook that sees every wheel event before the windows do.
    std::function<void(ui::WheelHook)> set_wheel_hook;
    //! Power management and the credential store of the main views; `run` sets the real ones.
    DesktopServices services;
};

//! The platform of the application on GLFW.
[[nodiscard]] DesktopPlatform glfw_desktop_platform(ui::GlfwPlatform& glfw);

//! Decides start-up, reports it, and runs the application until its loop ends; returns
//! the process's exit status.
int run();

//! The shell's key bindings: cmd-r refreshes, escape dismisses the overlays.
void bind_shell_keys(ui::App& app);

//! The start callback: icon, key bindings, gesture monitor, application handlers, menus,
//! the sweep of stale temporary files under the artifact root (on a worker thread),
//! then the main window. The error is "failed to open desktop window" with the reason.
Status on_application_started(ui::App& app, const DesktopPlatform& platform, const DesktopStartupConfig& config);

struct DesktopHome;

//! A main window and the view it shows.
struct MainWindow {
    ui::Window* window = nullptr;
    ui::Entity<DesktopHome> home;
};

//! The smallest size of the main window, at which every page is whole.
inline constexpr ui::Size kMainWindowMinimumSize{960, 640};

//! Opens the 1152 x 774 main window around a new DesktopHome, then selects a chart series
//! when none is and requests the first data refresh.
Result<MainWindow> open_main_window(ui::App& app, const DesktopPlatform& platform, const DesktopStartupConfig& config);

struct DesktopRefreshRequest;

//! The refresh a new main view asks for first, from the settings file as the view corrects
//! and clamps it; nothing when the file is there but cannot be used.
[[nodiscard]] std::optional<DesktopRefreshRequest> first_refresh_request(const DesktopStartupConfig& config);

//! Begins the first refresh on a worker before the window exists, for the main view to take
//! over (see start_early_refresh); with `hold_rest`, its parts after the library wait for the
//! main window's frame that shows the library.
void begin_early_refresh(const DesktopStartupConfig& config, bool hold_rest = false);

//! Re-opening the running application: activates the first window, else opens a main
//! window (a failure is ignored). Linux has no event that calls it.
void reopen_application(ui::App& app, const DesktopPlatform& platform, const DesktopStartupConfig& config);

//! Opens a new About window, centred; a failure is not reported.
void open_about_window(ui::App& app, const DesktopPlatform& platform);

//! The menu bar: "Orvane" (About, Check for Updates..., a separator, Quit) and "Window" (Minimize).
[[nodiscard]] std::vector<ui::Menu> shell_menus();

//! Installs the magnify-gesture monitor, once per process.
void install_magnify_monitor(const DesktopPlatform& platform);

//! The monitor's producer on Linux: a wheel turned with Ctrl held (a touchpad pinch arrives
//! so) is a magnify sample whose magnification is the vertical offset, without touches.
void report_wheel_as_magnify(const Sender<MapGestureEvent>& sender, ui::Point position, ui::WheelOffsets offsets,
                             ui::Modifiers modifiers);

//! Removes, on a worker thread, the persist temporaries older than an hour that killed
//! runs left under `artifact_root` and the media work files as old in the temporary folder,
//! then logs how many went under desktop.startup.
void sweep_stale_temporaries(const std::filesystem::path& artifact_root);

//! At the end of the application: the workers still running are abandoned, so their child
//! processes are ended and their temporary files and folders removed now; nothing of the kind
//! is made afterwards.
void end_abandoned_work();

//! How long a quitting process waits for its work to end before it ends anyway.
inline constexpr std::chrono::milliseconds kQuitGrace{800};

//! For the program's quit (a signal, the end of its loop), never for a test's: every HTTP
//! request in flight ends at once and none starts, and the process ends (status 0, one log
//! line, after ending the abandoned work) kQuitGrace from the first call unless it has ended by
//! then: a job in a call that cannot be interrupted keeps no quit waiting.
void begin_quit_deadline();

//! The external updater's own check, which Linux builds do not have.
void check_for_updates_with_external_updater(ui::App& app);

}  // namespace orvane::desktop
