/*
 * Builds the callbacks that carry key, mouse and click events into the main view. Each factory
 * captures the weak handle plus the value that picks its target, such as an input member, a tab or
 * an event index, and the returned closure works on the live view inside home.update. Handlers
 * that write the view's fields themselves ask for the redraw with cx.notify(), and those that use
 * up an event stop its propagation so that outer elements do not act on it too.
 */
#include "desktop/home/listeners.hpp"
#include "desktop/video_timeline/video_timeline.hpp"

#include "core/filters.hpp"
#include "desktop/home/home.hpp"
#include "desktop/preview/native_coordination.hpp"
#include "desktop/home/text_keys.hpp"
#include "desktop/scan/scan_texts.hpp"
#include "platform/preview_host.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"
#include "widgets/tooltip.hpp"

#include <algorithm>

namespace orvane::desktop {
namespace {

//! True when the text holds a character below U+0020 or in U+007F to U+009F.
bool has_control_character(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // decode_utf8 moves pos past the character it read; the loop has no other step. The test
        // needs whole characters, because bytes 0x80 to 0x9F also occur inside ordinary letters:
        // "É" is stored as C3 89 but decodes to U+00C9 and passes.
        const char32_t c = decode_utf8(text, pos);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

}  // namespace

bool space_toggles_preview(const DesktopHome& h, const ui::Window& window) {
    // A focused text input keeps the space for its own text, so this test comes before the state
    // of the preview matters.
    if (h.is_text_input_focused(window.focused())) return false;
    return native_preview_may_show(h);
}

ui::KeyDownFn on_space_key_down(ui::WeakEntity<DesktopHome> home) {
    return [home = std::move(home)](const ui::KeyDownEvent& event, ui::EventContext& ecx) {
        if (event.keystroke.key != "space") return;
        home.update(ecx.app(), [&](DesktopHome& h, ui::Context<DesktopHome>&) {
            if (!space_toggles_preview(h, ecx.window())) return;
            if (platform::toggle_native_preview_playback(ecx.window())) ecx.stop_propagation();
        });
    };
}

ui::KeyDownFn forward_typed_text_to_input(ui::WeakEntity<DesktopHome> home, HomeInputMember input) {
    return [home = std::move(home), input](const ui::KeyDownEvent& event, ui::EventContext& ecx) {
        // Ctrl is the platform modifier here; Super belongs to the desktop's shortcuts.
        const ui::Modifiers& mods = event.keystroke.modifiers;
        // Alt and Shift are not tested, so characters typed with their help still reach the input.
        if (mods.control || mods.super || event.text.empty() || has_control_character(event.text)) return;
        home.update(ecx.app(), [&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
            HomeTextInput& target = h.inputs.*input;
            widgets::TextInputState& state = target.state;
            // Both ends are limited to the text's size because std::string::replace throws when
            // its start lies past the end. Offsets count bytes: with "abc", selection 1 to 2 and
            // typed "é", the text becomes "aéc" and the caret lands at 1 + 2 = 3.
            const std::size_t begin = std::min(state.selection_begin(), state.text.size());
            const std::size_t end = std::min(state.selection_end(), state.text.size());
            state.text.replace(begin, end - begin, event.text);
            // Caret and anchor meet behind the new text, so the next character is added after it
            // instead of replacing it.
            state.caret = state.anchor = begin + event.text.size();
            // The state was edited directly here, so the input's change callback, if set, has to
            // be called by hand to pass on the new text.
            if (target.options.on_change) target.options.on_change(state.text);
            ecx.stop_propagation();
            cx.notify();
        });
    };
}

ui::MouseDownFn focus_input_on_mouse_down(ui::WeakEntity<DesktopHome> home, HomeInputMember input) {
    return [home = std::move(home), input](const ui::MouseDownEvent& event, ui::EventContext& ecx) {
        if (!ecx.bounds().contains(event.position)) return;
        home.update(ecx.app(), [&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
            ecx.window().focus((h.inputs.*input).state.focus);
            cx.notify();
        });
    };
}

ui::ClickFn on_home_tab_click(ui::WeakEntity<DesktopHome> home, HomeTab tab) {
    return [home = std::move(home), tab](const ui::ClickEvent&, ui::EventContext& ecx) {
        home.update(ecx.app(), [&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
            h.set_home_tab(tab);
            cx.notify();
        });
    };
}

ui::ClickFn on_timeline_row_click(ui::WeakEntity<DesktopHome> home, std::size_t event_index) {
    return [home = std::move(home), event_index](const ui::ClickEvent&, ui::EventContext& ecx) {
        // Stopped before the update, so the click stays with the row even when no replay starts.
        ecx.stop_propagation();
        home.update(ecx.app(), [&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
            if (start_event_replay(h, event_index, TimelineScrollAlign::None, ecx.window(), cx)) cx.notify();
        });
    };
}

void on_check_for_updates(const ui::WeakEntity<DesktopHome>& home, ui::App& app) {
    home.update(app, [](DesktopHome& h, ui::Context<DesktopHome>& cx) { check_for_updates_now(h, cx); });
}

ui::TooltipFn build_owned_text_tooltip(std::string text) { return widgets::text_tooltip(std::move(text)); }

bool keep_unlisted_drone_group(std::string_view name_key, const std::set<std::string>& aliases,
                               const core::filter_canonicalization::CanonicalFilterGroup& group) {
    // The comparison is exact, so name_key must already have the form that make_alphanumeric_key
    // produces.
    if (make_alphanumeric_key(group.display_name) == name_key) return false;
    return std::none_of(group.raw_values.begin(), group.raw_values.end(), [&](const std::string& alias) {
        const auto normalized = core::filters::normalize_filter_value(alias);
        // An alias that normalises to nothing matches no entry, and a group without raw values is
        // kept unless its name matched above.
        return normalized && aliases.contains(*normalized);
    });
}

void DesktopHome::set_api_key_editing(bool open, ui::Window& window, ui::Context<DesktopHome>& cx) {
    // The editor stays open while the provider has no key, here or in the environment.
    if (!open) open = !ProviderKeys::of(settings).configured(settings_page.edit_provider);
    settings_page.provider_key_editor_open = open;
    // Tests the corrected value, so a refused close puts the focus back into the key input.
    if (open) window.focus(inputs.provider_key.state.focus);
    cx.notify();
}


}  // namespace orvane::desktop
