/*
 * Builds the single-video reanalysis dialog from the view's state and holds the handlers that
 * write its choices back. A click on an option row reaches the view through a weak handle, passes
 * a small adapter and ends in a select handler, which changes the settings or the reanalysis state
 * and asks for a redraw. The next render derives trigger labels, offered rows and the marked row
 * from those same fields, so they move together. While a job runs, buttons are disabled, the note
 * inputs are covered and a press on the backdrop does nothing.
 */
#include "desktop/reanalysis/reanalyze_modal.hpp"

#include "desktop/home/home.hpp"
#include "desktop/scan/scan_texts.hpp"
#include "desktop/scan/scan_actions.hpp"
#include "desktop/reanalysis/reanalysis_actions.hpp"
#include "desktop/filters/dropdown.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/popover.hpp"
#include "widgets/text_input.hpp"
#include "widgets/theme.hpp"

#include <array>
#include <functional>
#include <utility>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

// The order here is the order of the rows, and a row's index becomes part of its id. TwelveLabs
// does not use this table; reanalyze_downscale_choices gives it a list of its own.
constexpr std::array<ScanDownscaleTarget, 6> kAllDownscales = {
    ScanDownscaleTarget::Original, ScanDownscaleTarget::P480, ScanDownscaleTarget::P360,
    ScanDownscaleTarget::P320,     ScanDownscaleTarget::P240, ScanDownscaleTarget::P160};

//! A click on an option row: the handler with the row's value, then nothing else.
template <class T>
ClickFn on_option(const WeakEntity<DesktopHome>& home, T value,
                  void (*handler)(DesktopHome&, const T&, Context<DesktopHome>&)) {
    // Handle, value and function pointer are captured by copy, because the click comes after the
    // option list that supplied the value may be gone.
    return [home, value, handler](const ClickEvent&, EventContext& ecx) {
        home.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { handler(h, value, cx); });
    };
}

// The adapters give on_option one handler shape, with the value passed as const T&.
void choose_model(DesktopHome& h, const ProviderChoice& option, Context<DesktopHome>& cx) {
    select_reanalyze_model_option(h, option, cx);
}
// The select handler takes the enum by value, and a pointer to it does not convert to the const T&
// signature that on_option expects, so this adapter has to stand between them.
void choose_downscale(DesktopHome& h, const ScanDownscaleTarget& value, Context<DesktopHome>& cx) {
    select_reanalyze_downscale_option(h, value, cx);
}
void choose_fps(DesktopHome& h, const ScanFpsTarget& value, Context<DesktopHome>& cx) {
    select_reanalyze_fps_option(h, value, cx);
}

// The position keeps ids distinct within one list: row id "videos-reanalyze-fps-option" at
// position 2 gives "videos-reanalyze-fps-option#2", the Fps10 row. Two lists shown together
// therefore need different row ids. The width, padding and alignment calls apply to the rendered
// element, so they have to follow render().
Element option_row(std::string_view row_id, std::size_t position, std::string_view label, bool selected,
                   ClickFn on_click) {
    return widgets::Button(std::string(row_id) + "#" + std::to_string(position))
        .label(label)
        .compact()
        .custom(selected ? build_neutral_button_colors() : build_neutral_outline_button_colors())
        .selected(selected)
        .on_click(std::move(on_click))
        .render()
        .w_full()
        .p(rems(0.25f))
        .rounded(rems(0.25f))
        .justify_start();
}

// All three option lists start from this column, so their spacing is changed here.
Element option_column() { return div().flex_col().gap(rems(0.25f)).p(rems(0.25f)); }

// flex_none keeps a label from being squeezed when the options row runs short of width.
Element small_label(std::string_view text) {
    return div().text_xs().text_color(neutral(700)).flex_none().child(std::string(text));
}

//! One of the dialog's dropdowns: open state kept by the widget set, the list built only
//! while it shows.
Element modal_dropdown(std::string_view prefix, const WeakEntity<DesktopHome>& weak, std::string label, bool busy,
                       std::function<Element()> content, Window& window, App& app) {
    // Popover id and trigger id both derive from the prefix, so each dropdown needs its own. The
    // builder is moved into the content callback, which is why callers capture their data by value
    // and not by reference to locals of the render.
    return dropdown_trigger(dropdown_popover_id(prefix), weak, std::nullopt)
        .anchor(widgets::PopoverAnchor::BottomLeft)
        .trigger(widgets::Button(dropdown_trigger_id(prefix)).label(label).compact().disabled(busy).render())
        .content([content = std::move(content)](Window&, App&) { return content(); })
        .render(window, app);
}

//! A note input with its label; while a job runs a cover takes the input's presses.
Element note_field(std::string_view label, std::string_view id, HomeTextInput& input, bool busy, Window& window) {
    // The box is positioned relative so that the absolute cover added below measures itself
    // against this input and not against the whole card.
    Element box = div().relative().w_full().child(
        widgets::text_input(window, id, input.state, input.options).w_full().h(px(64)));
    // Input and label are built the same way in both states; only the dimming and the cover depend
    // on the job, so the text typed so far stays readable while it runs.
    if (busy) {
        // The cover comes after the input as a child and fills the box with a zero inset. Its id
        // is built from the input's, as in "videos-reanalyze-rules-input-cover", and so stays
        // distinct for each note.
        box.opacity(0.5f).child(div().id(std::string(id) + "-cover").absolute().inset(px(0)).occlude().on_mouse_down(
            MouseButton::Left, [](const MouseDownEvent&, EventContext& ecx) { ecx.stop_propagation(); }));
    }
    return div().flex_col().gap(rems(0.125f)).w_full().child(small_label(label)).child(std::move(box));
}

}  // namespace

std::string reanalyze_model_option_label(const ProviderChoice& option) {
    // The scan form's rows and these read the same.
    return scan_model_option_label(option);
}

// A row must match the provider first and then the one model setting that this provider uses. The
// setting of the other provider is ignored, so a TwelveLabs row is marked by its mode whatever the
// effort is.
bool reanalyze_model_option_selected(const ProviderChoice& option, AnalysisProvider provider, ScanEffortMode effort,
                                     ScanTwelveLabsModelMode twelvelabs) {
    // Unknown counts as Gemini here and in reanalyze_model_trigger_label. Both must map it alike,
    // or the trigger would name a model whose row is not marked.
    if (provider == AnalysisProvider::Unknown) provider = AnalysisProvider::Gemini;
    if (option.provider != provider) return false;
    switch (provider) {
        // The option's mode is an optional: an empty one equals no mode, so such a row is not
        // marked. The effort comparison below works the same way.
        case AnalysisProvider::TwelveLabs: return option.twelvelabs_model_mode == twelvelabs;
        // No model setting is compared for this provider, so the provider match alone marks the
        // row.
        case AnalysisProvider::LocalPi: return true;
        default: return option.scan_effort == effort;
    }
}

std::string reanalyze_model_trigger_label(AnalysisProvider provider, ScanEffortMode effort,
                                          ScanTwelveLabsModelMode twelvelabs) {
    if (provider == AnalysisProvider::Unknown) provider = AnalysisProvider::Gemini;
    // Mode and effort are both filled in, whichever provider is current, so the label function
    // finds the one it needs.
    return reanalyze_model_option_label(ProviderChoice{provider, twelvelabs, effort});
}

std::vector<ScanDownscaleTarget> reanalyze_downscale_choices(AnalysisProvider provider) {
    // These two values must agree with shown_reanalyze_downscale and with the check in
    // select_reanalyze_model_option. A value added only here would still be shown as 360p.
    if (provider == AnalysisProvider::TwelveLabs) return {ScanDownscaleTarget::P480, ScanDownscaleTarget::P360};
    return {kAllDownscales.begin(), kAllDownscales.end()};
}

// Maps for display only and leaves the stored target alone. With TwelveLabs a stored P240 shows as
// P360 and P480 stays P480; with any other provider P240 stays P240. This covers a provider that
// was set by another route than the model rows.
ScanDownscaleTarget shown_reanalyze_downscale(AnalysisProvider provider, ScanDownscaleTarget target) {
    if (provider != AnalysisProvider::TwelveLabs || target == ScanDownscaleTarget::P480) return target;
    return ScanDownscaleTarget::P360;
}

// Takes no provider, so the same five rates are offered for each of them.
std::vector<ScanFpsTarget> reanalyze_fps_choices() {
    return {ScanFpsTarget::Original, ScanFpsTarget::Fps20, ScanFpsTarget::Fps10, ScanFpsTarget::Fps5,
            ScanFpsTarget::Fps1};
}

// The dialogs show the scan form's labels.
std::string_view reanalyze_downscale_label(ScanDownscaleTarget target) { return scan_downscale_label(target); }

std::string_view reanalyze_fps_label(ScanFpsTarget target) { return scan_fps_label(target); }

// The click changes home.settings and home.reanalysis, whichever dialog hosts the row. Dialogs
// that share these rows therefore share the choice as well.
Element build_reanalyze_model_option_row(const WeakEntity<DesktopHome>& home, std::string_view row_id,
                                         std::size_t position, const ProviderChoice& option, bool selected) {
    return option_row(row_id, position, reanalyze_model_option_label(option), selected,
                      on_option<ProviderChoice>(home, option, &choose_model));
}

Element build_reanalyze_downscale_option_row(const WeakEntity<DesktopHome>& home, std::string_view row_id,
                                             std::size_t position, ScanDownscaleTarget value, bool selected) {
    return option_row(row_id, position, reanalyze_downscale_label(value), selected,
                      on_option<ScanDownscaleTarget>(home, value, &choose_downscale));
}

Element build_reanalyze_fps_option_row(const WeakEntity<DesktopHome>& home, std::string_view row_id,
                                       std::size_t position, ScanFpsTarget value, bool selected) {
    return option_row(row_id, position, reanalyze_fps_label(value), selected,
                      on_option<ScanFpsTarget>(home, value, &choose_fps));
}

// The mark is worked out row by row from the current choices. If no option matches, no row is
// marked, and an empty option list gives an empty column.
Element build_reanalyze_model_option_list(const WeakEntity<DesktopHome>& home, std::string_view row_id,
                                          const std::vector<ProviderChoice>& options, AnalysisProvider provider,
                                          ScanEffortMode effort, ScanTwelveLabsModelMode twelvelabs) {
    Element column = option_column();
    for (std::size_t i = 0; i < options.size(); ++i) {
        column.child(build_reanalyze_model_option_row(
            home, row_id, i, options[i], reanalyze_model_option_selected(options[i], provider, effort, twelvelabs)));
    }
    return column;
}

// Pass the result of shown_reanalyze_downscale as the shown value. With TwelveLabs and a stored
// P240, the raw target would match neither the 480p nor the 360p row, and nothing would be marked.
Element build_reanalyze_downscale_option_list(const WeakEntity<DesktopHome>& home, std::string_view row_id,
                                              const std::vector<ScanDownscaleTarget>& choices,
                                              ScanDownscaleTarget shown) {
    Element column = option_column();
    for (std::size_t i = 0; i < choices.size(); ++i) {
        column.child(build_reanalyze_downscale_option_row(home, row_id, i, choices[i], choices[i] == shown));
    }
    return column;
}

// The current rate is compared as stored, since no provider narrows the list and no mapping is
// needed.
Element build_reanalyze_fps_option_list(const WeakEntity<DesktopHome>& home, std::string_view row_id,
                                        const std::vector<ScanFpsTarget>& choices, ScanFpsTarget current) {
    Element column = option_column();
    for (std::size_t i = 0; i < choices.size(); ++i) {
        column.child(build_reanalyze_fps_option_row(home, row_id, i, choices[i], choices[i] == current));
    }
    return column;
}

Element render_reanalyze_modal(DesktopHome& home, Window& window, Context<DesktopHome>& cx) {
    // The callbacks below run after this function has returned, so they hold this weak handle and
    // not the home reference.
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    const bool busy = home.reanalysis.reanalysis_running;
    // This may change the settings, so it has to run before the provider is read below; otherwise
    // label, marked row and downscale list could disagree with the settings. It is skipped during
    // a job so that the dialog does not switch provider under it. The result is not needed because
    // the provider is read afresh.
    if (!busy) (void)adopt_offered_provider(home.settings);
    const AnalysisProvider provider = home.settings.provider;
    const ScanEffortMode effort = home.reanalysis.reanalyze_gemini_effort;
    const ScanTwelveLabsModelMode twelvelabs = home.reanalysis.reanalyze_twelvelabs_model;
    const ScanDownscaleTarget shown = shown_reanalyze_downscale(provider, home.reanalysis.reanalyze_downscale_target);
    const ScanFpsTarget fps = home.reanalysis.reanalyze_fps_target;
    // The rows on offer depend on the keys held in the settings, so they are worked out anew for
    // each render.
    std::vector<ProviderChoice> options = provider_choices(ProviderKeys::of(home.settings));

    Element header =
        div()
            .flex_row()
            .w_full()
            .items_center()
            .justify_between()
            .child(div().id("videos-reanalyze-modal-title").text_sm().font_bold().text_color(neutral(900)).child(
                "Reanalyze selected video"))
            .child(widgets::Button("videos-reanalyze-modal-close")
                       .label("Close")
                       .compact()
                       .disabled(busy)
                       .on_click([weak](const ClickEvent&, EventContext& ecx) {
                           // Calls the close handler directly, without the running check of
                           // dismiss_reanalyze_modal, because the button itself is disabled during
                           // a job.
                           weak.update(ecx.app(),
                                       [](DesktopHome& h, Context<DesktopHome>& hcx) { close_reanalyze_modal(h, hcx); });
                       }));

    // The option vector is moved into the list builder and must not be read after this statement.
    Element model = modal_dropdown(
        "videos-reanalyze-model", weak, reanalyze_model_trigger_label(provider, effort, twelvelabs), busy,
        [weak, options = std::move(options), provider, effort, twelvelabs] {
            return build_reanalyze_model_option_list(weak, "videos-reanalyze-model-option", options, provider, effort,
                                                     twelvelabs)
                .w(px(260));
        },
        window, cx.app());
    // Label and marked row both use the mapped value, so the trigger cannot name a size that the
    // provider's list lacks.
    Element downscale = modal_dropdown(
        "videos-reanalyze-downscale", weak, std::string(reanalyze_downscale_label(shown)), busy,
        [weak, provider, shown] {
            return build_reanalyze_downscale_option_list(weak, "videos-reanalyze-downscale-option",
                                                         reanalyze_downscale_choices(provider), shown)
                .w(px(140));
        },
        window, cx.app());
    Element frame_rate = modal_dropdown(
        "videos-reanalyze-fps", weak, std::string(reanalyze_fps_label(fps)), busy,
        [weak, fps] {
            return build_reanalyze_fps_option_list(weak, "videos-reanalyze-fps-option", reanalyze_fps_choices(), fps)
                .w(px(140));
        },
        window, cx.app());
    Element options_row = div()
                              .id("videos-reanalyze-options")
                              .flex_row()
                              .flex_wrap()
                              .items_center()
                              .gap(rems(0.5f))
                              .child(small_label("Mode"))
                              .child(std::move(model))
                              .child(small_label("Downscale"))
                              .child(std::move(downscale))
                              .child(small_label("FPS"))
                              .child(std::move(frame_rate));

    // The note texts live in home.inputs and not in these elements, so they survive each rebuild
    // of the dialog.
    Element notes = div()
                        .id("videos-reanalyze-notes")
                        .flex_col()
                        .w_full()
                        .max_h(px(340))
                        .gap(rems(0.25f))
                        .child(note_field("What was wrong", "videos-reanalyze-wrong-input", home.inputs.reanalysis_wrong,
                                          busy, window))
                        .child(note_field("What to expect", "videos-reanalyze-expected-input",
                                          home.inputs.reanalysis_expected, busy, window))
                        .child(note_field("Rules/hints (supports \"only since YYYY-MM-DD\" or \"Dec 2025\")",
                                          "videos-reanalyze-rules-input", home.inputs.reanalysis_rules, busy, window));

    Element submit = div().flex_row().child(
        widgets::Button("videos-details-reanalyze-run")
            .label(busy ? "Submitting..." : "Submit reanalysis")
            .custom(build_blue_outline_button_colors())
            .compact()
            .disabled(busy)
            .on_click([weak](const ClickEvent&, EventContext& ecx) {
                // The inner lambda borrows the event context by reference because
                // submit_reanalysis also needs the window.
                weak.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& hcx) {
                    submit_reanalysis(h, ecx.window(), hcx);
                });
            }));

    // The card stops left presses from travelling on to the backdrop, whose handler would close
    // the dialog on a click between two controls. The status line keeps a minimum height, so the
    // card does not jump when the text is empty.
    Element card =
        render_card_box(white(), neutral(400))
            .id("videos-reanalyze-modal")
            .flex_col()
            .w(px(640))
            .max_h(px(560))
            .p(rems(0.5f))
            .gap(rems(0.25f))
            .occlude()
            .on_mouse_down(MouseButton::Left, [](const MouseDownEvent&, EventContext& ecx) { ecx.stop_propagation(); })
            .child(std::move(header))
            .child(std::move(options_row))
            .child(std::move(notes))
            .child(std::move(submit))
            .child(div()
                       .id("videos-reanalyze-status")
                       .text_xs()
                       .min_h(rems(1))
                       .text_color(neutral(700))
                       .child(home.reanalysis.reanalysis_status));
    // The error is an optional, and its element exists only while one is set. It may wrap, so a
    // long message grows the card up to its maximum height.
    if (home.reanalysis.reanalysis_error) {
        card.child(div()
                       .id("videos-reanalyze-error")
                       .text_xs()
                       .whitespace_normal()
                       .text_color(widgets::palette_color("red", 600))
                       .child(*home.reanalysis.reanalysis_error));
    }

    // The backdrop fills its parent and centres the card below the top offset. It occludes what
    // lies beneath, so the main view gets no presses while the dialog is open.
    return div()
        .id("videos-reanalyze-modal-backdrop")
        .absolute()
        .inset(px(0))
        .deferred()
        .occlude()
        .modal_layer()
        .bg(black().opacity(0.35f))
        .flex()
        .items_center()
        .justify_center()
        .pt(px(kDialogLayerTop))
        .on_mouse_down(MouseButton::Left,
                       [weak](const MouseDownEvent&, EventContext& ecx) {
                           // Goes through dismiss and not close, because the backdrop, unlike the
                           // Close button, has no disabled state to hold it back during a job.
                           weak.update(ecx.app(), [](DesktopHome& h, Context<DesktopHome>& hcx) {
                               dismiss_reanalyze_modal(h, hcx);
                           });
                       })
        .child(std::move(card));
}

// Provider, key, model and downscale change together before the single redraw, so no render sees a
// new provider with the old key.
void select_reanalyze_model_option(DesktopHome& home, const ProviderChoice& option, Context<DesktopHome>& cx) {
    DesktopSettings& settings = home.settings;
    settings.provider = option.provider;
    const bool twelvelabs = option.provider == AnalysisProvider::TwelveLabs;
    // Only the copy in memory: the next save hands it to the credential store.
    settings.provider_api_key = twelvelabs ? settings.twelvelabs_api_key : settings.gemini_api_key;
    // Effort and TwelveLabs mode are stored apart, and an option that lacks one leaves the stored
    // value as it was. The earlier choice is thus still there when the user returns to that
    // provider.
    if (option.scan_effort) home.reanalysis.reanalyze_gemini_effort = *option.scan_effort;
    if (option.twelvelabs_model_mode) home.reanalysis.reanalyze_twelvelabs_model = *option.twelvelabs_model_mode;
    // Unlike shown_reanalyze_downscale, this overwrites the stored target: P240 becomes P360,
    // while P480 and P360 are kept. Going back to another provider does not bring P240 back.
    if (twelvelabs && home.reanalysis.reanalyze_downscale_target != ScanDownscaleTarget::P480 &&
        home.reanalysis.reanalyze_downscale_target != ScanDownscaleTarget::P360) {
        home.reanalysis.reanalyze_downscale_target = ScanDownscaleTarget::P360;
    }
    cx.notify();
}

// Stores the value without checking it against the provider; the lists offer only fitting sizes,
// and the display maps the rest.
void select_reanalyze_downscale_option(DesktopHome& home, ScanDownscaleTarget value, Context<DesktopHome>& cx) {
    home.reanalysis.reanalyze_downscale_target = value;
    cx.notify();
}

void select_reanalyze_fps_option(DesktopHome& home, ScanFpsTarget value, Context<DesktopHome>& cx) {
    home.reanalysis.reanalyze_fps_target = value;
    cx.notify();
}

// Does not look at the running flag, so callers that must respect a job check it first. Choices,
// notes and status text stay for the next opening; only the error is dropped. The popovers keep
// their open state outside the dialog and have to be closed here too.
void close_reanalyze_modal(DesktopHome& home, Context<DesktopHome>& cx) {
    home.reanalyze_modal_open = false;
    home.reanalysis.reanalysis_error.reset();
    home.open_popovers.close_all();
    cx.notify();
}

void dismiss_reanalyze_modal(DesktopHome& home, Context<DesktopHome>& cx) {
    if (home.reanalysis.reanalysis_running) return;
    close_reanalyze_modal(home, cx);
}

}  // namespace orvane::desktop
