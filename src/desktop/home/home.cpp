// Construction of the main view and its small shared actions.
#include "desktop/home/home.hpp"
#include "desktop/updates/updates.hpp"
#include "desktop/map/place_search.hpp"

#include "desktop/helpers.hpp"
#include "desktop/preview/native_events.hpp"
#include "desktop/runtime_log.hpp"
#include "desktop/scan/scan_texts.hpp"
#include "desktop/settings/settings_page.hpp"
#include "processor/persistence/prompts.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"

#include <chrono>

namespace orvane::desktop {
namespace {

HomeTextInput make_input(ui::App& app, std::string placeholder, std::string initial = {}, unsigned rows = 1) {
    HomeTextInput input;
    input.state = widgets::TextInputState(app.focus_handle(), std::move(initial));
    input.options.placeholder = std::move(placeholder);
    input.options.multiline = rows > 1;
    input.rows = rows;
    return input;
}

using InputHandler = void (DesktopHome::*)(const InputEvent&, ui::Context<DesktopHome>&);

//! The input's change, submit and blur reach `handler` through a weak handle of the view.
void route_input(HomeTextInput& input, ui::Context<DesktopHome>& cx, InputHandler handler) {
    const auto send = [weak = cx.weak_entity(), app = &cx.app(), handler](InputEventKind kind) {
        return [weak, app, handler, kind](const std::string& text) {
            weak.update(*app, [&](DesktopHome& home, ui::Context<DesktopHome>& home_cx) {
                (home.*handler)(InputEvent{kind, text}, home_cx);
            });
        };
    };
    input.options.on_change = send(InputEventKind::Change);
    input.options.on_submit = send(InputEventKind::Submit);
    input.options.on_blur = send(InputEventKind::Blur);
}

//! The export folder's first text: the home folder's "Desktop", else the artifact root;
//! empty when that path is not UTF-8 text.
std::string initial_export_folder(const std::filesystem::path& artifact_root) {
    const auto home = home_directory();
    const std::string text = home ? (*home / "Desktop").string() : artifact_root.string();
    return is_valid_utf8(text) ? text : std::string();
}

}  // namespace

void write_min_run_duration_seconds(std::uint32_t seconds) {
    core::MIN_RUN_DURATION_SECONDS.store(static_cast<double>(seconds), std::memory_order_relaxed);
}

DesktopHome DesktopHome::create(ui::Window& window, ui::Context<DesktopHome>& cx, const DesktopStartupConfig& config,
                                const DesktopServices& services) {
    ui::App& app = cx.app();
    DesktopHome home;
    home.worker_wakes = WorkerWakes(app);
    home.database = config.database;
    home.database_url = config.database_url;
    home.auth_token = config.auth_token;
    home.artifact_root = config.artifact_root;
    home.env_path = config.env_path;
    home.settings_path = config.settings_path;
    home.log_path = config.log_path;
    home.sleep_prevention.power = services.power;
    home.scan.path_prompt = services.path_prompt;

    // 1. Focus, so that the window's key bindings reach the view.
    home.focus_handle = app.focus_handle();
    home.maneuvers.maneuvers_focus_handle = app.focus_handle();
    window.focus(home.focus_handle);

    // 2. and 3. Settings, blank keys filled from the credential store; a first start
    // records its time and writes the file as read.
    std::optional<UnusableSettingsFile> unusable_settings;
    home.settings = load_desktop_settings_file(home.settings_path, &unusable_settings);
    if (unusable_settings) {
        // Said once, until the pilot closes it: the defaults replaced what he had set.
        home.notifications.push(app,
                                widgets::Notification{0, "Settings reset to the defaults",
                                                      unusable_settings_notice(home.settings_path, *unusable_settings),
                                                      widgets::NotificationKind::Error},
                                ui::Clock::duration::zero());
    }
    const bool file_holds_keys = !trim(home.settings.gemini_api_key).empty() ||
                                 !trim(home.settings.twelvelabs_api_key).empty();
    // The store's answers come on a worker: a locked keyring waits for the pilot's password,
    // and the window is drawn meanwhile.
    home.provider_keys = begin_provider_key_store(services.credentials);
    if (trim(home.settings.first_run_at).empty()) {
        home.settings.first_run_at = format_first_run_at(std::chrono::system_clock::now());
        home.save_desktop_settings();
    }

    // 4. Corrections, in memory only until the next save.
    correct_provider_keys(home.settings);
    home.settings_page.committed_gemini_api_key = home.settings.gemini_api_key;
    home.settings_page.committed_twelvelabs_api_key = home.settings.twelvelabs_api_key;
    // Keys left in the file by a version without the store move into it once it has answered.
    home.provider_keys_in_file_at_start = file_holds_keys;

    // 5. The key editor, as the keys known so far leave it.
    DesktopSettings& s = home.settings;

    // 6. Limits, then the process-wide minimum run duration.
    clamp_settings_limits(s);
    write_min_run_duration_seconds(s.min_run_duration_seconds);

    // 7. Inputs, stores and routes, in this order.
    HomeInputs& in = home.inputs;
    in.provider_key = make_input(app, "");
    in.provider_key.options.masked = true;
    home.reset_provider_key_editor(app);
    route_input(in.provider_key, cx, &DesktopHome::on_provider_key_input_event);
    in.min_run_duration = make_input(app, "60", std::to_string(s.min_run_duration_seconds));
    route_input(in.min_run_duration, cx, &DesktopHome::on_min_run_duration_input_event);
    in.scan_path = make_input(app, "Select a file or directory path to scan", s.scan_path);
    route_input(in.scan_path, cx, &DesktopHome::on_scan_path_input_event);
    in.description_search = make_input(app, "Search descriptions");
    route_input(in.description_search, cx, &DesktopHome::on_description_search_input_event);
    in.place_search = make_input(app, "Search place or lat, lon");
    route_input(in.place_search, cx, &DesktopHome::on_place_search_input_event);
    home.location_editor.place_search = [](const std::string& query) { return search_place(query); };
    home.create_and_observe_stores(cx);
    in.metadata_value = make_input(app, "Search or type a new value");
    route_input(in.metadata_value, cx, &DesktopHome::on_metadata_value_input_event);
    in.add_event_type = make_input(app, "Search or type an event");
    route_input(in.add_event_type, cx, &DesktopHome::on_add_event_type_input_event);
    in.add_event_minutes = make_input(app, "0", "0");
    route_input(in.add_event_minutes, cx, &DesktopHome::on_add_event_minutes_input_event);
    in.add_event_seconds = make_input(app, "00", "00");
    route_input(in.add_event_seconds, cx, &DesktopHome::on_add_event_seconds_input_event);

    // 8. and 9. Prompt storage and drone-name groups, read on a worker so that the window
    // opens at once whatever the database does; the input starts empty until they answer.
    in.user_context = make_input(app, "", home.tools.saved_custom_context, 8);
    home.start_startup_loads();

    // 10. Input 11 and the confidence slider.
    in.drone_name = make_input(app, "Drone name, e.g. ZION HDZ");
    route_input(in.drone_name, cx, &DesktopHome::on_drone_name_input_event);
    home.tools.drone_name_confidence.range = widgets::SliderRange{0, 100, 5};
    home.tools.drone_name_confidence.value = 80;
    home.tools.drone_name_confidence.on_change = [weak = cx.weak_entity(), app_ptr = &app](float value) {
        weak.update(*app_ptr, [&](DesktopHome& h, ui::Context<DesktopHome>& h_cx) {
            h.on_confidence_slider_event(value, h_cx);
        });
    };

    // 11. Inputs without routes.
    in.filter_names = make_input(app, "Filter names");
    in.reanalysis_wrong = make_input(app, "What was wrong?", {}, 3);
    in.reanalysis_expected = make_input(app, "What should appear?", {}, 3);
    in.reanalysis_rules = make_input(app, "Rules/hints (example: \"I own HDZero only since Dec 2025\")", {}, 3);
    in.feedback_message = make_input(app, "Bug, confusing setup step, missing model, rough edge...", {}, 6);

    // 12. The cut export inputs.
    in.cut_name = make_input(app, "Cut name");
    route_input(in.cut_name, cx, &DesktopHome::on_cut_name_input_event);
    in.output_file_name = make_input(app, "Output file name");
    route_input(in.output_file_name, cx, &DesktopHome::on_output_file_name_input_event);
    // The export height and frame rate start at their defaults, as values, not as placeholders.
    in.export_height =
        make_input(app, std::string(kDefaultExportHeight), std::string(kDefaultExportHeight));
    route_input(in.export_height, cx, &DesktopHome::on_export_height_input_event);
    in.export_fps = make_input(app, std::string(kDefaultExportFps), std::string(kDefaultExportFps));
    route_input(in.export_fps, cx, &DesktopHome::on_export_fps_input_event);
    home.cuts.cut_draft.export_resolution = in.export_height.state.text;
    home.cuts.cut_draft.export_fps = in.export_fps.state.text;
    in.export_folder = make_input(app, "Export folder", initial_export_folder(home.artifact_root));
    route_input(in.export_folder, cx, &DesktopHome::on_export_folder_input_event);
    home.cuts.cut_draft.export_folder_text = in.export_folder.state.text;
    home.cuts.cut_draft.export_folder = std::string(trim(in.export_folder.state.text));

    // 13. Provider keys for the processing side, and the credential store's read.
    apply_api_key_overrides(s);
    home.start_provider_key_read();

    // 14. The rest keeps its initial value, unless a snapshot of an earlier window exists.
    home.restore_view_snapshot();

    // 15. and 16. The first background work.
    home.reload_saved_cuts(cx);
    start_update_check(home.updates, cx);
    spawn_update_check_timer(home.updates, cx);
    return home;
}

void DesktopHome::set_home_tab(HomeTab tab) {
    if (tab != active_tab) {
        tab_changed = true;
        ++tab_switches;
    }
    active_tab = tab;
    open_popovers.close_all();
    if (tab != HomeTab::Achievements) maneuvers.replay_visible_index.reset();
    if (tab != HomeTab::Cuts) {
        cuts.cut_draft.playing_clip.reset();
        cuts.cut_draft.playback_started_at.reset();
    }
}

void DesktopHome::save_desktop_settings() const {
    write_desktop_settings_file(settings_path, settings_for_file(provider_keys, settings));
}

bool DesktopHome::no_chart_series_selected() const { return desktop::no_chart_series_selected(settings); }

bool DesktopHome::dismiss_overlays() {
    bool changed = false;
    const auto close = [&](bool& open) {
        changed = changed || open;
        open = false;
    };
    close(larger_preview_modal_open);
    close(details_modal_open);
    close(map_modal_open);
    close(updates.show_update_details);
    close(reanalyze_modal_open);
    if (library_timeline.timeline_hover_bucket) {
        library_timeline.timeline_hover_bucket.reset();
        changed = true;
    }
    // A running scan or reanalysis keeps its overlay in view.
    if (scan.scan_overlay_state == ScanOverlayState::Expanded && !scan.scan_running && !reanalysis.reanalysis_running) {
        scan.scan_overlay_state = ScanOverlayState::Hidden;
        changed = true;
    }
    // The popovers include the library row's action menu.
    if (!open_popovers.empty()) {
        open_popovers.close_all();
        changed = true;
    }
    return changed;
}

void DesktopHome::discard_native_events() { (void)drain_native_events(); }

}  // namespace orvane::desktop
