// What typing into the main view's inputs changes: the routes' handlers, each run on the UI
// thread inside one update of the view. The text arrives whole and is stored as typed unless
// a handler says otherwise.
#include "desktop/helpers.hpp"
#include "desktop/tools/drone_name_draft.hpp"
#include "desktop/cuts/cut_persistence.hpp"
#include "desktop/details/location_editor.hpp"
#include "desktop/home/home.hpp"
#include "desktop/metadata/metadata_target.hpp"
#include "desktop/metadata/video_metadata_popover.hpp"
#include "desktop/network_volume.hpp"
#include "desktop/runtime_log.hpp"
#include "desktop/scan/scan_actions.hpp"
#include "desktop/settings/settings_page.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace orvane::desktop {
namespace {

bool is_change(const InputEvent& event) { return event.kind == InputEventKind::Change; }

std::string_view provider_display_name(AnalysisProvider provider) {
    return provider == AnalysisProvider::TwelveLabs ? "TwelveLabs" : "Gemini";
}

}  // namespace

std::optional<std::uint32_t> parse_min_run_duration_text(std::string_view text) {
    std::string_view digits = trim(text);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

void DesktopHome::on_provider_key_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx) {
    // Typing changes the settings in memory and the providers' runtime keys; Enter and the
    // focus leaving the input commit the key (saved, logged and offered to the store once).
    if (event.kind != InputEventKind::Change) {
        commit_provider_keys(cx);
        return;
    }
    DesktopSettings& s = settings;
    std::string& edited =
        settings_page.edit_provider == AnalysisProvider::TwelveLabs ? s.twelvelabs_api_key : s.gemini_api_key;
    edited = event.text;
    s.provider_api_key = s.provider == AnalysisProvider::TwelveLabs ? s.twelvelabs_api_key : s.gemini_api_key;
    apply_api_key_overrides(s);
    cx.notify();
}

void DesktopHome::commit_provider_keys(ui::Context<DesktopHome>& cx) {
    struct Committed {
        AnalysisProvider provider;
        const std::string& key;
        std::string& committed;
    };
    const Committed keys[] = {
        {AnalysisProvider::Gemini, settings.gemini_api_key, settings_page.committed_gemini_api_key},
        {AnalysisProvider::TwelveLabs, settings.twelvelabs_api_key, settings_page.committed_twelvelabs_api_key}};
    bool changed = false;
    for (const Committed& k : keys) {
        if (k.key == k.committed) continue;
        k.committed = k.key;
        changed = true;
        append_runtime_log("desktop.settings", "provider key updated edit_provider=" +
                                                   std::string(provider_display_name(k.provider)) +
                                                   " api_key_configured=" + (trim(k.key).empty() ? "false" : "true"));
    }
    if (!changed) return;
    save_desktop_settings();
    sync_provider_keys(cx);
    cx.notify();
}

void DesktopHome::sync_provider_keys(ui::Context<DesktopHome>& cx) {
    if (provider_keys.busy) {
        provider_keys.again = true;
        return;
    }
    std::vector<KeyStoreChange> changes = pending_key_store_changes(provider_keys, settings);
    if (changes.empty()) return;
    provider_keys.busy = true;
    settings_page.provider_key_task = cx.background<std::vector<KeyStoreReply>>(
        [store = provider_keys.store, changes = std::move(changes)]() mutable {
            return apply_key_store_changes(*store, std::move(changes));
        },
        [](DesktopHome& home, std::vector<KeyStoreReply> replies, ui::Context<DesktopHome>& hcx) {
            home.provider_keys.busy = false;
            if (record_key_store_replies(home.provider_keys, replies)) home.save_desktop_settings();
            if (std::exchange(home.provider_keys.again, false)) home.sync_provider_keys(hcx);
            hcx.notify();
        });
}

void DesktopHome::start_provider_key_read() {
    if (!provider_keys.reading()) return;
    auto started = start_worker(
        provider_key_read,
        [store = provider_keys.store](Sender<ProviderKeyRead> sender) {
            ProviderKeyRead read;
            try {
                read = read_provider_keys(*store);
            } catch (...) {
                read = ProviderKeyRead{};
            }
            (void)sender.send(std::move(read));
        },
        worker_wakes.wake());
    if (!started) {
        provider_keys.state = KeyStoreState::NotRunning;
        append_runtime_log("desktop.settings", "could not ask the credential store for the API keys: " + started.error());
    }
}

void DesktopHome::reset_provider_key_editor(ui::App&) {
    // The missing key is edited when only the Gemini key resolves (saved here or from the
    // environment).
    const ProviderKeys keys = ProviderKeys::of(settings);
    const bool gemini_missing = !keys.configured(AnalysisProvider::Gemini);
    const bool twelvelabs_missing = !keys.configured(AnalysisProvider::TwelveLabs);
    settings_page.edit_provider =
        !gemini_missing && twelvelabs_missing ? AnalysisProvider::TwelveLabs : AnalysisProvider::Gemini;
    settings_page.provider_key_editor_open = !keys.configured(settings_page.edit_provider);
    HomeTextInput& input = inputs.provider_key;
    input.options.placeholder = provider_key_placeholder(settings_page.edit_provider);
    input.state.text = settings_page.edit_provider == AnalysisProvider::TwelveLabs ? settings.twelvelabs_api_key
                                                                                   : settings.gemini_api_key;
    input.state.caret = input.state.anchor = input.state.text.size();
}

void drain_provider_key_read(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    auto drained = drain_worker_slot(home.provider_key_read);
    if (!drained || (drained->messages.empty() && !drained->disconnected)) return;
    home.provider_key_read.reset();
    if (drained->messages.empty()) {
        home.provider_keys.state = KeyStoreState::NotRunning;
    } else {
        DesktopSettings& s = home.settings;
        if (record_provider_key_read(home.provider_keys, std::move(drained->messages.back()), s)) {
            correct_provider_keys(s);
            // The keys read count as committed: no commit logs or saves them as typed.
            home.settings_page.committed_gemini_api_key = s.gemini_api_key;
            home.settings_page.committed_twelvelabs_api_key = s.twelvelabs_api_key;
            apply_api_key_overrides(s);
        }
    }
    // The Providers section waited for the keys: its editor starts over from them.
    home.reset_provider_key_editor(cx.app());
    if (home.provider_keys.available()) {
        if (std::exchange(home.provider_keys_in_file_at_start, false)) home.save_desktop_settings();
        home.sync_provider_keys(cx);
    }
    if (std::exchange(home.scan.scan_start_waits_for_keys, false)) start_scan(home, cx);
    cx.notify();
}

void DesktopHome::on_min_run_duration_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx) {
    if (!is_change(event)) return;
    const auto seconds = parse_min_run_duration_text(event.text);
    if (!seconds) return;
    // The input keeps what was typed ("+90" stays "+90"); the writer would put the digits there.
    HomeTextInput& input = inputs.min_run_duration;
    const std::string typed = input.state.text;
    const std::size_t caret = input.state.caret;
    const std::size_t anchor = input.state.anchor;
    if (!set_min_run_duration_seconds(*seconds, cx)) return;
    input.state.text = typed;
    input.state.caret = caret;
    input.state.anchor = anchor;
}

void DesktopHome::on_scan_path_input_event(const InputEvent& event, ui::Context<DesktopHome>&) {
    if (!is_change(event)) return;
    settings.scan_path = event.text;
    const std::string_view path = trim(settings.scan_path);
    if (!network_volume_for_scan_path(path, settings.scan_path_network_volume)) {
        // The stored share does not cover the path; the share it lies on, if any, is looked up
        // off the UI thread. A path with a NUL in it names no file: nothing to look up.
        settings.scan_path_network_volume.reset();
        scan.scan_volume_wanted_path.reset();
        if (path.find('\0') == std::string_view::npos) {
            scan.scan_volume_wanted_path = std::string(path);
            start_scan_volume_lookup();
        }
    }
    save_desktop_settings();
}

void DesktopHome::on_description_search_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx) {
    if (!is_change(event)) return;
    videos.description_search_text = event.text;
    videos.videos_page = 0;
    reconcile_selected_video();
    sync_videos_page();
    cx.notify();
}

void DesktopHome::on_place_search_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx) {
    // The input keeps Enter to itself and reports it as a submit: that is the Enter search.
    if (event.kind == InputEventKind::Submit) {
        start_place_search(*this);
        cx.notify();
        return;
    }
    if (!is_change(event)) return;
    location_editor.place_search_query = event.text;
    cx.notify();
}

void DesktopHome::on_metadata_value_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx) {
    if (event.kind == InputEventKind::Submit) {
        submit_metadata_value();
        cx.notify();
        return;
    }
    if (!is_change(event)) return;
    metadata.metadata_value_text = event.text;
    cx.notify();
}

void DesktopHome::on_add_event_type_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx) {
    // Enter in the type field saves the event, as "Save event" does.
    if (event.kind == InputEventKind::Submit) {
        save_add_event(*this);
        cx.notify();
        return;
    }
    if (!is_change(event)) return;
    metadata.add_event_type_text = event.text;
    cx.notify();
}

void DesktopHome::submit_metadata_value() {
    if (metadata.metadata_edit_target && metadata.metadata_edit_target->is_add_event()) {
        save_add_event(*this);
        return;
    }
    // The typed value, or the listed value it names when only letter case differs, as picking
    // that row would save it.
    const std::string typed(trim(inputs.metadata_value.state.text));
    std::string value = typed;
    if (metadata.metadata_edit_target && !typed.empty()) {
        const auto listed =
            sort_metadata_value_options(metadata_popover_values(*this, *metadata.metadata_edit_target),
                                        metadata_popover_current_value(*this, *metadata.metadata_edit_target));
        for (const std::string& option : listed) {
            if (equals_ignore_ascii_case(option, typed)) {
                value = option;
                break;
            }
        }
    }
    save_metadata_edit(*this, std::move(value));
}

void DesktopHome::on_add_event_minutes_input_event(const InputEvent& event, ui::Context<DesktopHome>&) {
    if (is_change(event)) metadata.add_event_minutes_text = event.text;
}

void DesktopHome::on_add_event_seconds_input_event(const InputEvent& event, ui::Context<DesktopHome>&) {
    if (is_change(event)) metadata.add_event_seconds_text = event.text;
}

void DesktopHome::on_drone_name_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx) {
    // Enter (either kind) or the focus moving away submits; typing alone does not.
    if (is_change(event)) return;
    save_drone_name_draft(*this, cx);
    cx.notify();
}

void DesktopHome::on_confidence_slider_event(float value, ui::Context<DesktopHome>& cx) {
    if (!std::isfinite(value)) return;
    tools.drone_name_confidence.value = value;
    tools.drone_name_auto_select_threshold = std::clamp(value / 100.0f, 0.0f, 1.0f);
    cx.notify();
}

void DesktopHome::on_cut_name_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx) {
    if (!is_change(event) || event.text == cuts.cut_draft.name) return;
    cuts.cut_draft.name = event.text;
    // The program is filling the input from a saved cut: nothing was edited.
    if (cuts.cut_draft.name_set_by_code) return;
    persist_cut_draft(*this, cx);
    cx.notify();
}

void DesktopHome::on_output_file_name_input_event(const InputEvent& event, ui::Context<DesktopHome>&) {
    if (is_change(event)) cuts.cut_draft.export_file_name = event.text;
}

void DesktopHome::on_export_height_input_event(const InputEvent& event, ui::Context<DesktopHome>&) {
    if (is_change(event)) cuts.cut_draft.export_resolution = event.text;
}

void DesktopHome::on_export_fps_input_event(const InputEvent& event, ui::Context<DesktopHome>&) {
    if (is_change(event)) cuts.cut_draft.export_fps = event.text;
}

void DesktopHome::on_export_folder_input_event(const InputEvent& event, ui::Context<DesktopHome>&) {
    if (!is_change(event)) return;
    cuts.cut_draft.export_folder_text = event.text;
    cuts.cut_draft.export_folder = std::string(trim(event.text));
}

}  // namespace orvane::desktop
