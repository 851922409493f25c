// The Providers section of the Settings page: one row per provider whose key resolves (a key
// saved here shown masked, a key from the environment by its variable's name), the local
// chat-model server when its address is set, the key editor with its provider chooser, "Add
// Provider" and the help text. A key is never drawn in clear: the input is masked, the rows
// show mask_api_key or only where the key comes from.
#include "desktop/filters/dropdown.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/input_state.hpp"
#include "desktop/scan/scan_texts.hpp"
#include "desktop/settings/settings_page.hpp"
#include "desktop/settings/settings_rows.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"
#include "util/url.hpp"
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

//! A key saved here or one from the environment: what the provider client would use.
bool has_key(const DesktopSettings& s, AnalysisProvider provider) { return ProviderKeys::of(s).configured(provider); }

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

//! The box of a provider row: the masked key, or where the key or address comes from.
Element provider_value_box(std::string id, std::string text) {
    return div()
        .id(std::move(id))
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
        .child(std::move(text));
}

Element render_provider_row(const DesktopHome& home, const ProviderKeys& keys, AnalysisProvider provider,
                            std::size_t index, const WeakEntity<DesktopHome>& weak, std::string_view note) {
    const bool saved = keys.key_source(provider) == ProviderKeySource::Settings;
    const std::string_view variable = provider == AnalysisProvider::TwelveLabs ? keys.twelvelabs_environment_variable
                                                                               : keys.gemini_environment_variable;
    Element content =
        div()
            .flex_row()
            .flex_wrap()
            .items_center()
            .gap(rems(0.5f))
            .child(provider_value_box(element_id("settings-provider-key", index),
                                      saved ? mask_api_key(stored_key(home.settings, provider)) : std::string(variable)))
            .child(widgets::Button(element_id("settings-provider-edit", index))
                       .label("Edit")
                       .outline()
                       .on_click(on_provider_click(weak, provider,
                                                   [](DesktopHome& h, AnalysisProvider p, Window& w, HomeContext& cx) {
                                                       edit_provider_key(h, p, w, cx);
                                                   })));
    std::string source;
    if (!saved) {
        source = "From the environment or a .env file; the key is not shown. A key saved here is used instead.";
    } else if (!variable.empty()) {
        source = "Saved here; used instead of " + std::string(variable) + ".";
    }
    Element label = settings_row_label(analysis_provider_display_name(provider));
    if (!note.empty() && !source.empty()) return settings_row(std::move(label), std::move(content), {source, note});
    if (!note.empty()) return settings_row(std::move(label), std::move(content), {note});
    if (!source.empty()) return settings_row(std::move(label), std::move(content), {source});
    return settings_row(std::move(label), std::move(content), {});
}

//! The local chat-model server: its address and model as the environment sets them.
Element render_local_provider_row(const ProviderKeys& keys) {
    // The origin only: a user or password in the address is never drawn.
    const std::string address = url_origin(keys.local_base_url).value_or(std::string("LOCAL_PI_BASE_URL"));
    const std::string model = provider_model_id(AnalysisProvider::LocalPi, {}, {});
    return settings_row(settings_row_label(analysis_provider_display_name(AnalysisProvider::LocalPi)),
                        div().flex_row().items_center().child(
                            provider_value_box("settings-provider-local", address + " \u00b7 " + model)),
                        {"From LOCAL_PI_BASE_URL, the model from LOCAL_PI_MODEL (else llava); the local chat-model "
                         "server needs no key."});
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

Element render_key_editor_row(DesktopHome& home, Window& window, HomeContext& cx, std::string_view note) {
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    const AnalysisProvider edited = home.settings_page.edit_provider;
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
    if (!note.empty()) return settings_row(std::move(label), std::move(content), {note});
    return settings_row(std::move(label), std::move(content), {});
}

//! Where a key saved here is kept when the credential store does not hold it; empty while the
//! store holds the keys.
std::string_view keyring_note(const ProviderKeyStore& keys) {
    switch (keys.state) {
        case KeyStoreState::NotRunning: return kNoKeyringNote;
        case KeyStoreState::Refused: return kKeyringRefusedNote;
        case KeyStoreState::Reading:
        case KeyStoreState::Available: break;
    }
    return {};
}

//! The provider the editor edits, with its own placeholder, and its stored key in the input.
void load_edited_provider(DesktopHome& home, AnalysisProvider provider, HomeContext& cx) {
    home.settings_page.edit_provider = provider;
    home.inputs.provider_key.options.placeholder = provider_key_placeholder(provider);
    set_input_state_value(home.inputs.provider_key, stored_key(home.settings, provider), cx.app());
}

//! Loads the provider's stored key into the input and opens the editor with the focus in it.
void open_key_editor(DesktopHome& home, AnalysisProvider provider, Window& window, HomeContext& cx) {
    load_edited_provider(home, provider, cx);
    home.set_api_key_editing(true, window, cx);
    cx.notify();
}

}  // namespace

std::string provider_key_placeholder(AnalysisProvider provider) {
    return "Paste " + std::string(analysis_provider_display_name(provider)) + " API key";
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
    const ProviderKeys keys = ProviderKeys::of(home.settings);
    const bool editor_shown =
        home.settings_page.provider_key_editor_open || !keys.configured(home.settings_page.edit_provider);
    std::vector<AnalysisProvider> listed;
    for (const AnalysisProvider provider : kProviders) {
        if (keys.configured(provider) &&
            !(provider == home.settings_page.edit_provider && home.settings_page.provider_key_editor_open)) {
            listed.push_back(provider);
        }
    }
    Element body = settings_section_stack();
    if (home.provider_keys.reading()) {
        // What the store holds is not known yet: no key can be listed or edited until it answers.
        body.child(settings_unlabelled_row(settings_row_description(kKeyringWaitText)).id("settings-provider-waiting"));
        if (keys.configured(AnalysisProvider::LocalPi)) body.child(render_local_provider_row(keys));
        body.child(settings_unlabelled_row(settings_row_description(kProviderHelpText)));
        return body;
    }
    const std::string_view note = keyring_note(home.provider_keys);
    // Without the keyring the note sits under the last row that shows a key saved here.
    std::optional<std::size_t> note_row;
    if (!note.empty() && !editor_shown) {
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (keys.key_source(listed[i]) == ProviderKeySource::Settings) note_row = i;
        }
    }
    for (std::size_t i = 0; i < listed.size(); ++i) {
        body.child(render_provider_row(home, keys, listed[i], i, weak, note_row == i ? note : std::string_view()));
    }
    if (keys.configured(AnalysisProvider::LocalPi)) body.child(render_local_provider_row(keys));
    if (editor_shown) {
        body.child(render_key_editor_row(home, window, cx, note));
    } else {
        const bool both = keys.configured(AnalysisProvider::Gemini) && keys.configured(AnalysisProvider::TwelveLabs);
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
    body.child(settings_unlabelled_row(settings_row_description(kProviderHelpText)));
    return body;
}

void add_provider(DesktopHome& home, Window& window, HomeContext& cx) {
    AnalysisProvider provider = home.settings_page.edit_provider;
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
    // What was typed for the other provider is committed before the input shows this one.
    home.commit_provider_keys(cx);
    if (provider != home.settings_page.edit_provider) {
        load_edited_provider(home, provider, cx);
        home.settings_page.provider_key_editor_open = true;
    }
    cx.notify();
}

void finish_provider_key_edit(DesktopHome& home, Window& window, HomeContext& cx) {
    home.commit_provider_keys(cx);
    home.set_api_key_editing(false, window, cx);
    cx.notify();
}

}  // namespace orvane::desktop
