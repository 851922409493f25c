// The Providers section of the Settings page: one row per provider that has a key, shown
// masked, the key editor with its provider chooser, "Add Provider" and the help text. The
// key itself is never drawn in clear: the input is masked and the rows show mask_api_key.
#include "desktop/filters/dropdown.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/input_state.hpp"
#include "desktop/settings/settings_page.hpp"
#include "desktop/settings/settings_rows.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"
#include "widgets/button.hpp"
#include "widgets/popover.hpp"
#include "widgets/text_input.hpp"
#include "widgets/theme.hpp"

#include <array>
#include <vector>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

constexpr std::array<AnalysisProvider, 2> kProviders = {AnalysisProvider::Gemini, AnalysisProvider::TwelveLabs};
constexpr std::string_view kProviderPopover = "settings-provider-popover";

const std::string& stored_key(const DesktopSettings& s, AnalysisProvider provider) {
    return provider == AnalysisProvider::TwelveLabs ? s.twelvelabs_api_key : s.gemini_api_key;
}

bool has_key(const DesktopSettings& s, AnalysisProvider provider) { return !trim(stored_key(s, provider)).empty(); }

bool is_utf8_start(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

//! Byte offsets at which the code points of `text` start.
std::vector<std::size_t> code_point_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_utf8_start(text[i])) starts.push_back(i);
    }
    return starts;
}

using WindowChange = void (*)(DesktopHome&, AnalysisProvider, Window&, HomeContext&);

//! A click that runs `change` with the captured provider and the click's window.
ClickFn on_provider_click(const WeakEntity<DesktopHome>& home, AnalysisProvider provider, WindowChange change) {
    return [home, provider, change](const ClickEvent&, EventContext& ecx) {
        Window& window = ecx.window();
        home.update(ecx.app(), [&](DesktopHome& h, HomeContext& cx) { change(h, provider, window, cx); });
    };
}

Element render_provider_row(const DesktopHome& home, AnalysisProvider provider, std::size_t index,
                            const WeakEntity<DesktopHome>& weak, bool with_note) {
    Element content = div()
                          .flex_row()
                          .flex_wrap()
                          .items_center()
                          .gap(rems(0.5f))
                          .child(div()
                                     .id(element_id("settings-provider-key", index))
                                     .flex_1()
                                     .min_w(px(280))
                                     .h(rems(2))
                                     .border(1)
                                     .border_color(neutral(300))
                                     .rounded(rems(0.375f))
                                     .px(rems(0.75f))
                                     .flex_row()
                                     .items_center()
                                     .font_family("Monaco")
                                     .text_sm()
                                     .text_color(neutral(800))
                                     .whitespace_nowrap()
                                     .overflow_x_hidden()
                                     .child(mask_api_key(stored_key(home.settings, provider))))
                          .child(widgets::Button(element_id("settings-provider-edit", index))
                                     .label("Edit")
                                     .outline()
                                     .on_click(on_provider_click(weak, provider,
                                                                 [](DesktopHome& h, AnalysisProvider p, Window& w,
                                                                    HomeContext& cx) { edit_provider_key(h, p, w, cx); })));
    if (with_note) {
        return settings_row(settings_row_label(analysis_provider_display_name(provider)), std::move(content),
                            {kNoKeyringNote});
    }
    return settings_row(settings_row_label(analysis_provider_display_name(provider)), std::move(content), {});
}

Element render_provider_option(AnalysisProvider provider, std::size_t index, AnalysisProvider edited,
                               const WeakEntity<DesktopHome>& weak) {
    const bool selected = provider == edited;
    return widgets::Button(element_id("settings-provider-option", index))
        .label(analysis_provider_display_name(provider))
        .custom(selected ? build_neutral_button_colors() : build_neutral_outline_button_colors())
        .selected(selected)
        .on_click(on_settings_click(weak, [provider](DesktopHome& h, HomeContext& cx) {
            choose_edited_provider(h, provider, cx);
        }))
        .render()
        .w_full()
        .justify_start();
}

Element render_provider_options(const WeakEntity<DesktopHome>& weak, AnalysisProvider edited) {
    Element column = div().flex_col().w(px(180)).gap(rems(0.25f)).p(rems(0.25f)).bg(white()).border(1).border_color(
        neutral(200)).rounded(rems(0.375f));
    for (std::size_t i = 0; i < kProviders.size(); ++i) column.child(render_provider_option(kProviders[i], i, edited, weak));
    return column;
}

Element render_key_editor_row(DesktopHome& home, Window& window, HomeContext& cx, bool with_note) {
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    const AnalysisProvider edited = home.edit_provider;
    const std::string popover_id(kProviderPopover);
    const bool open = home.open_popovers.is_open(popover_id);
    widgets::Popover chooser =
        dropdown_trigger(popover_id, weak, open)
            .trigger(widgets::dropdown_button("settings-provider-dropdown", analysis_provider_display_name(edited))
                         .w(px(180)));
    if (open) (void)std::move(chooser).content([weak, edited](Window&, App&) { return render_provider_options(weak, edited); });

    HomeTextInput& input = home.inputs.provider_key;
    Element content =
        div()
            .flex_row()
            .flex_wrap()
            .w_full()
            .min_w(px(0))
            .items_center()
            .gap(rems(0.5f))
            .child(std::move(chooser).render(window, cx.app()))
            .child(div().flex_1().min_w(px(280)).child(
                widgets::text_input(window, "settings-provider-api-key", input.state, input.options).w_full()))
            .child(widgets::Button("settings-provider-api-key-done")
                       .label("Done")
                       .outline()
                       .on_click([weak](const ClickEvent&, EventContext& ecx) {
                           Window& w = ecx.window();
                           weak.update(ecx.app(),
                                       [&](DesktopHome& h, HomeContext& hcx) { finish_provider_key_edit(h, w, hcx); });
                       }));
    Element label = settings_row_label(has_key(home.settings, edited) ? "Edit" : "Add");
    if (with_note) return settings_row(std::move(label), std::move(content), {kNoKeyringNote});
    return settings_row(std::move(label), std::move(content), {});
}

//! Loads the provider's stored key into the input and opens the editor with the focus in it.
void open_key_editor(DesktopHome& home, AnalysisProvider provider, Window& window, HomeContext& cx) {
    home.edit_provider = provider;
    set_input_state_value(home.inputs.provider_key, stored_key(home.settings, provider), cx.app());
    home.set_api_key_editing(true, window, cx);
    cx.notify();
}

}  // namespace

std::string_view analysis_provider_display_name(AnalysisProvider provider) {
    return provider == AnalysisProvider::TwelveLabs ? "TwelveLabs" : "Gemini";
}

std::string mask_api_key(std::string_view key) {
    const std::string_view trimmed = trim(key);
    const std::vector<std::size_t> starts = code_point_starts(trimmed);
    const std::size_t count = starts.size();
    if (count <= 8) return "********";
    std::string masked(trimmed.substr(0, starts[4]));
    masked.append(count - 8, '*');
    masked.append(trimmed.substr(starts[count - 4]));
    return masked;
}

Element render_provider_settings(DesktopHome& home, Window& window, HomeContext& cx) {
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    const DesktopSettings& s = home.settings;
    const bool editor_shown = home.provider_key_editor_open || !has_key(s, home.edit_provider);
    std::vector<AnalysisProvider> listed;
    for (const AnalysisProvider provider : kProviders) {
        if (has_key(s, provider) && !(provider == home.edit_provider && home.provider_key_editor_open)) {
            listed.push_back(provider);
        }
    }
    // Without a keyring the note sits under the last row that shows a key.
    const bool note = !home.provider_keys.available;
    Element body = settings_section_stack();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        body.child(render_provider_row(home, listed[i], i, weak, note && !editor_shown && i + 1 == listed.size()));
    }
    if (editor_shown) {
        body.child(render_key_editor_row(home, window, cx, note));
    } else {
        const bool both = has_key(s, AnalysisProvider::Gemini) && has_key(s, AnalysisProvider::TwelveLabs);
        body.child(settings_unlabelled_row(
            widgets::Button("settings-provider-add")
                .label("Add Provider")
                .outline()
                .disabled(both)
                .on_click([weak](const ClickEvent&, EventContext& ecx) {
                    Window& w = ecx.window();
                    weak.update(ecx.app(), [&](DesktopHome& h, HomeContext& hcx) { add_provider(h, w, hcx); });
                })
                .render()
                .self_start()));
    }
    body.child(settings_unlabelled_row(settings_row_description(
        "Each provider key is stored as an enabled connection. There is no provider priority here; scan and "
        "reanalysis controls choose the provider and model for each job. Gemini falls back to GEMINI_API_KEY or "
        "GOOGLE_API_KEY; TwelveLabs falls back to TWELVELABS_API_KEY.")));
    return body;
}

void add_provider(DesktopHome& home, Window& window, HomeContext& cx) {
    AnalysisProvider provider = home.edit_provider;
    if (!has_key(home.settings, AnalysisProvider::Gemini)) {
        provider = AnalysisProvider::Gemini;
    } else if (!has_key(home.settings, AnalysisProvider::TwelveLabs)) {
        provider = AnalysisProvider::TwelveLabs;
    }
    open_key_editor(home, provider, window, cx);
}

void edit_provider_key(DesktopHome& home, AnalysisProvider provider, Window& window, HomeContext& cx) {
    open_key_editor(home, provider, window, cx);
}

void choose_edited_provider(DesktopHome& home, AnalysisProvider provider, HomeContext& cx) {
    if (provider != home.edit_provider) {
        home.edit_provider = provider;
        set_input_state_value(home.inputs.provider_key, stored_key(home.settings, provider), cx.app());
        home.provider_key_editor_open = true;
    }
    cx.notify();
}

void finish_provider_key_edit(DesktopHome& home, Window& window, HomeContext& cx) {
    home.set_api_key_editing(false, window, cx);
    cx.notify();
}

}  // namespace orvane::desktop
