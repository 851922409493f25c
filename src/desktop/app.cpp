#include "desktop/app.hpp"

#include "desktop/actions.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/workers.hpp"
#include "desktop/preview/native_events.hpp"
#include "desktop/updates/updates.hpp"
#include "desktop/runtime_log.hpp"
#include "platform/mpv_preview_player.hpp"
#include "platform/preview_host.hpp"
#include "platform/process.hpp"
#include "platform/tile_map/tile_map_view.hpp"
#include "processor/persistence/artifacts.hpp"
#include "processor/video_tools.hpp"
#include "processor/work_temporaries.hpp"
#include "platform/signals.hpp"
#include "util/file_io.hpp"
#include "util/http_client.hpp"
#include "util/process.hpp"
#include "ui/image_cache.hpp"
#include "ui/text_system.hpp"
#include "widgets/desktop_assets.hpp"
#include "widgets/root.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

namespace orvane::desktop {
namespace {

ui::WindowOptions main_window_options() {
    ui::WindowOptions options;
    options.title = "Orvane";
    options.size = {1152, 774};
    options.min_size = kMainWindowMinimumSize;
    options.centered = true;
    options.vertical_offset = 77.4f;
    options.app_id = std::string(kAppIdentifier);
    options.menu_bar = true;
    return options;
}

//! Keeps the icons' rasters between starts in the program's cache folder ("svg-rasters").
void keep_svg_rasters() {
    auto root = processor::user_cache_dir();
    if (!root) return;
    std::filesystem::path folder = *root / "svg-rasters";
    if (create_private_directories(folder)) return;
    ui::set_svg_raster_cache(std::move(folder));
}

void register_application_handlers(ui::App& app, const DesktopPlatform& platform) {
    app.on_action<QuitApp>([](const QuitApp&, ui::App& a) { a.quit(); });
    app.on_action<MinimizeWindow>([](const MinimizeWindow&, ui::App& a) {
        if (ui::Window* window = a.active_window(); window != nullptr && a.platform() != nullptr) {
            a.platform()->minimize_window(*window);
        }
    });
    app.on_action<AboutApp>([platform](const AboutApp&, ui::App& a) { open_about_window(a, platform); });
    app.on_action<CheckForUpdates>([](const CheckForUpdates&, ui::App& a) { check_for_updates_with_external_updater(a); });
}

}  // namespace

void bind_shell_keys(ui::App& app) {
    std::vector<ui::KeyBinding> bindings;
    if (auto refresh = ui::KeyBinding::make("cmd-r", std::make_unique<RefreshData>())) bindings.push_back(*refresh);
    if (auto dismiss = ui::KeyBinding::make("escape", std::make_unique<DismissOverlays>())) bindings.push_back(*dismiss);
    app.bind_keys(std::move(bindings));
}

DesktopPlatform glfw_desktop_platform(ui::GlfwPlatform& glfw) {
    // A window's preview state goes with it: a later window at the same address starts afresh.
    ui::GlfwPlatform::ContextHooks hooks;
    hooks.before_destroy = [](ui::Window& window) { platform::detach_native_preview_host(window); };
    glfw.add_context_hooks(std::move(hooks));
    DesktopPlatform platform;
    platform.open_window = [&glfw](const ui::WindowOptions& options, ui::App::RootFn root) {
        return glfw.open_window(options, std::move(root));
    };
    platform.set_window_icon = [&glfw](std::string svg) { glfw.set_window_icon_svg(std::move(svg)); };
    platform.set_wheel_hook = [&glfw](ui::WheelHook hook) { glfw.set_wheel_hook(std::move(hook)); };
    return platform;
}

std::vector<ui::Menu> shell_menus() {
    std::vector<ui::Menu> menus(2);
    menus[0].name = "Orvane";
    menus[0].items.push_back(ui::MenuItem::action_item("About Orvane", std::make_unique<AboutApp>()));
    menus[0].items.push_back(ui::MenuItem::action_item("Check for Updates...", std::make_unique<CheckForUpdates>()));
    menus[0].items.push_back(ui::MenuItem::separator());
    menus[0].items.push_back(ui::MenuItem::action_item("Quit Orvane", std::make_unique<QuitApp>()));
    menus[1].name = "Window";
    menus[1].items.push_back(ui::MenuItem::action_item("Minimize", std::make_unique<MinimizeWindow>()));
    return menus;
}

void report_wheel_as_magnify(const Sender<MapGestureEvent>& sender, ui::Point position, ui::WheelOffsets offsets,
                             ui::Modifiers modifiers) {
    if (!modifiers.control) return;
    on_magnify_gesture(sender, offsets.y, GesturePoint{position.x, position.y}, std::nullopt);
}

void install_magnify_monitor(const DesktopPlatform& platform) {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    if (!platform.set_wheel_hook) return;
    platform.set_wheel_hook([sender = native_event_sender()](ui::Window&, ui::Point position, ui::WheelOffsets offsets,
                                                             ui::Modifiers modifiers) {
        report_wheel_as_magnify(sender, position, offsets, modifiers);
    });
}

void sweep_stale_temporaries(const std::filesystem::path& artifact_root) {
    // The walk reads every video folder of the library (seconds for a large one): never on the
    // UI thread, and only on a processor that neither the window nor the first refresh wants.
    (void)spawn_worker([root = artifact_root] {
        lower_to_idle_priority();
        const std::size_t removed = processor::persistence::remove_stale_persist_temporaries_under(root);
        append_runtime_log("desktop.startup", "removed " + std::to_string(removed) +
                                                  " stale temporary files under '" + path_text(root) + "'");
        // What an earlier run's media work left in the temporary folder when it quit or crashed.
        const std::size_t work = processor::remove_stale_work_temporaries();
        append_runtime_log("desktop.startup", "removed " + std::to_string(work) + " stale work files under '" +
                                                  path_text(system_temp_dir()) + "'");
    });
}

void end_abandoned_work() {
    const AbandonedWork ended = clean_up_abandoned_work();
    if (ended.children == 0 && ended.temporaries == 0) return;
    append_runtime_log("desktop.shutdown", "ended " + std::to_string(ended.children) + " child processes and removed " +
                                               std::to_string(ended.temporaries) +
                                               " temporary files of workers left running");
}

void begin_quit_deadline() {
    cancel_http_requests();
    release_early_refresh_rest();
    static std::atomic<bool> begun{false};
    if (begun.exchange(true)) return;
    try {
        std::thread([] {
            std::this_thread::sleep_for(kQuitGrace);
            // What the quit does itself, should it not have got so far; nothing twice.
            end_abandoned_work();
            append_runtime_log("desktop.shutdown", "ended the process " + std::to_string(kQuitGrace.count()) +
                                                       " ms after the quit with work still running");
            std::_Exit(0);
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the process ends when its work does.
    }
}

void check_for_updates_with_external_updater(ui::App&) {
    // Linux builds carry no external updater; the main view's own check covers updates.
    append_runtime_log("desktop.update", "Orvane's external updater is not available in this build.");
}

namespace {

//! Notes in the runtime log when the window's first frame, its first library rows and the end
//! of its first refresh were drawn, counted from the window's opening. The note is written by a
//! task posted from the frame, which runs once that frame has been shown.
struct FirstFrames {
    std::chrono::steady_clock::time_point opened = std::chrono::steady_clock::now();
    bool frame_noted = false;
    bool rows_noted = false;
    bool refresh_noted = false;
    bool rest_released = false;

    void note(ui::App& app, std::string what) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened);
        app.post([text = std::move(what) + " " + std::to_string(ms.count()) + " ms after the window opened"](ui::App&) {
            append_runtime_log("desktop.startup", text);
        });
    }
    void after_frame(const DesktopHome& home, ui::App& app) {
        if (!frame_noted) {
            frame_noted = true;
            note(app, "first frame drawn");
        }
        // Noted before the rest below is released, whose reads would otherwise run first.
        if (!rows_noted && home.active_tab == HomeTab::Videos && !home.filtered_videos().empty()) {
            rows_noted = true;
            note(app, "first library rows drawn rows=" + std::to_string(home.filtered_videos().size()));
        }
        // The early refresh's rest goes on once this frame, which shows the library, is on screen.
        if (!rest_released && home.library_applied) {
            rest_released = true;
            app.post([](ui::App&) { release_early_refresh_rest(); });
        }
        // The refresh's rest (the achievements overview and the chart series) has been applied.
        if (rows_noted && !refresh_noted && !home.refresh_in_progress) {
            refresh_noted = true;
            note(app, "first refresh drawn");
        }
    }
};

}  // namespace

Result<MainWindow> open_main_window(ui::App& app, const DesktopPlatform& platform, const DesktopStartupConfig& config) {
    // The window exists before its view, which focuses itself in it while it is built.
    auto view = std::make_shared<ui::Entity<DesktopHome>>();
    auto firsts = std::make_shared<FirstFrames>();
    auto window = platform.open_window(main_window_options(), [view, firsts](ui::Window& w, ui::App& a) -> ui::Element {
        if (!*view) return ui::div();
        return view->update(a, [&](DesktopHome& home, ui::Context<DesktopHome>& cx) {
            widgets::Root root(home.render(w, cx));
            if (auto alert = render_update_alert(home, w, cx)) {
                root.modal(std::string(kUpdateAlertId), std::move(alert->content), std::move(alert->on_dismiss));
            }
            firsts->after_frame(home, a);
            return std::move(root).notifications(home.notifications).render(w);
        });
    });
    if (!window) return fail(window.error());
    ui::Window& opened = **window;
    *view = app.new_entity<DesktopHome>(
        [&](ui::Context<DesktopHome>& cx) { return DesktopHome::create(opened, cx, config, platform.services); });
    // A provider key typed but not yet committed is kept when the window closes or the application quits.
    app.on_leaving([weak = view->downgrade()](ui::App& a) {
        (void)weak.update(a, [](DesktopHome& home, ui::Context<DesktopHome>& cx) { home.commit_provider_keys(cx); });
    }).detach();
    view->update(app, [](DesktopHome& home, ui::Context<DesktopHome>& cx) {
        if (home.no_chart_series_selected()) home.settings.selected_runs = true;
        home.request_data_refresh(DesktopRefreshKind::Full, cx);
    });
    opened.refresh();
    return MainWindow{&opened, *view};
}

void reopen_application(ui::App& app, const DesktopPlatform& platform, const DesktopStartupConfig& config) {
    if (!app.windows().empty()) {
        app.set_active_window(app.windows().front().get());
        return;
    }
    (void)open_main_window(app, platform, config);
}

Status on_application_started(ui::App& app, const DesktopPlatform& platform, const DesktopStartupConfig& config) {
    (void)shell_actions_registered();
    // The widget set keeps its theme in constants and its bindings in its own elements:
    // it needs nothing set up on the application.

    // Compiled in: an installed program has no source tree to read its icon from.
    if (auto icon = widgets::embedded_asset(kAppIconAsset); icon && platform.set_window_icon) {
        platform.set_window_icon(std::string(*icon));
    }
    bind_shell_keys(app);
    install_magnify_monitor(platform);
    register_application_handlers(app, platform);
    app.set_menus(shell_menus());
    sweep_stale_temporaries(config.artifact_root);
    auto window = open_main_window(app, platform, config);
    if (!window) return fail("failed to open desktop window: " + window.error());
    return {};
}

std::optional<DesktopRefreshRequest> first_refresh_request(const DesktopStartupConfig& config) {
    auto settings = peek_desktop_settings_file(config.settings_path);
    if (!settings) return std::nullopt;
    correct_provider_keys(*settings);
    clamp_settings_limits(*settings);
    if (no_chart_series_selected(*settings)) settings->selected_runs = true;
    DesktopRefreshRequest request;
    request.settings = std::move(*settings);
    request.generation = 1;
    request.kind = DesktopRefreshKind::Full;
    return request;
}

void begin_early_refresh(const DesktopStartupConfig& config, bool hold_rest) {
    auto request = first_refresh_request(config);
    if (!request) return;
    // The process-wide minimum, which the view sets to the same value as it is built.
    write_min_run_duration_seconds(request->settings.min_run_duration_seconds);
    DatabaseLocation location = config.database;
    if (!location.auth_token) location.auth_token = config.auth_token;
    start_early_refresh(std::move(location), std::move(*request), hold_rest);
}

int run() {
    auto decided = decide_startup(current_startup_inputs());
    if (auto* exit = std::get_if<StartupExit>(&decided)) {
        std::fputs(exit->out.c_str(), stdout);
        std::fputs(exit->err.c_str(), stderr);
        return exit->status;
    }
    const StartupPlan& plan = std::get<StartupPlan>(decided);
    // Before the toolkit's application exists: its executor threads read the environment.
    for (const auto& [name, value] : plan.environment_changes) ::setenv(name.c_str(), value.c_str(), 1);
    report_startup(plan, stderr);
    platform::set_program_name("orvane");
    keep_svg_rasters();

    // First, so that the library and the credential store are read while the window is made;
    // the achievements and charts after the frame that shows the library.
    begin_early_refresh(plan.config, true);
    DesktopServices services = linux_desktop_services();
    ui::App app;
    app.set_asset_source(std::make_unique<widgets::DesktopAssets>());
    auto glfw = ui::GlfwPlatform::create(app);
    if (!glfw) {
        std::fprintf(stderr, "failed to open desktop window: %s\n", glfw.error().c_str());
        return 1;
    }
    DesktopPlatform platform = glfw_desktop_platform(**glfw);
    platform.services = std::move(services);
    // The embedded preview plays on mpv, drawn through the windows' GL contexts.
    platform::install_mpv_preview(**glfw);
    // The maps of the location editor and the map page: tiles drawn through the same contexts.
    auto map = std::make_unique<platform::TileMapView>(app, (*glfw)->texture_uploader(),
                                                       platform::default_tile_map_options());
    platform::install_native_map_view(map.get());
    (*glfw)->add_context_hooks({nullptr, [&map, &app](ui::Window& closing) {
                                    // Its textures go while the last window's context is still current.
                                    const bool last = std::none_of(
                                        app.windows().begin(), app.windows().end(),
                                        [&](const std::unique_ptr<ui::Window>& w) { return w.get() != &closing; });
                                    if (!last || !map) return;
                                    platform::install_native_map_view(nullptr);
                                    map.reset();
                                }});
    // SIGINT and SIGTERM end the loop like QuitApp.
    auto signals = platform::TerminationSignals::install([&app](int) {
        // From the signal's watcher thread: the process ends in time even when the UI thread is
        // busy (the first window waiting for its fonts, a long frame).
        begin_quit_deadline();
        app.post([](ui::App& a) { a.quit(); });
    });
    Status started;
    (*glfw)->run([&](ui::App& a) {
        started = on_application_started(a, platform, plan.config);
        if (!started) {
            a.quit();
            return;
        }
        // The fonts load beside the first window, which waits for them.
        if (const ui::TextSystem* text = ui::TextSystem::shared()) {
            for (const std::string& family : text->missing_families()) {
                const std::string message =
                    "font " + family + " is not installed; drawing its text with the next available face";
                append_runtime_log("desktop.startup", message);
                std::fprintf(stderr, "%s\n", message.c_str());
            }
        }
    });
    // Nothing keeps a quitting process: the requests in flight end at once, the children go,
    // and what still runs after a short grace is left behind.
    begin_quit_deadline();
    if (signals) signals->reset();
    end_abandoned_work();
    platform::install_native_map_view(nullptr);
    map.reset();
    platform::uninstall_mpv_preview();
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    return 0;
}

}  // namespace orvane::desktop
