/*
 * Draws the bulk campaign card in two steps. build_bulk_analyze_view_data copies what the card
 * shows out of DesktopHome, and render_bulk_analyze_modal builds the elements from that snapshot
 * without reading the view again. Clicks return through a weak handle to handlers that write the
 * view's reanalysis state and ask for a redraw, so a change becomes visible with the next
 * snapshot. The scope, its filtered count and the reason that blocks Start all come from the same
 * snapshot, which keeps the texts and the button in step.
 */
#include "desktop/reanalysis/bulk_analyze_modal.hpp"

#include "desktop/reanalysis/reanalysis_campaign.hpp"
#include "desktop/filters/dropdown.hpp"
#include "desktop/reanalysis/reanalyze_modal.hpp"
#include "desktop/tools/analysis_tab.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/popover.hpp"
#include "widgets/theme.hpp"

#include <array>
#include <functional>
#include <utility>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

// The array order is the order of the buttons from left to right. A new scope has to be added here
// as well as in the switches below, since nothing derives this list from the enum.
constexpr std::array<ReanalyzeScope, 3> kScopes = {ReanalyzeScope::SelectedVideo, ReanalyzeScope::FilteredVideos,
                                                   ReanalyzeScope::AllVideos};
constexpr std::array<ReanalyzeMode, 2> kModes = {ReanalyzeMode::Shallow, ReanalyzeMode::DeepRerun};

// Only exactly one is singular: 1 gives "1 video", while 0 gives "0 videos".
std::string plural_videos(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " video" : " videos"); }

// Only the filtered scope carries a number, so 12 matches read "Filtered Videos (12)". AllVideos
// leaves the switch for the last return, which also gives a value outside the enumerators a label.
std::string scope_label(ReanalyzeScope scope, std::size_t filtered_count) {
    switch (scope) {
        case ReanalyzeScope::SelectedVideo: return "Selected Video";
        case ReanalyzeScope::FilteredVideos: return "Filtered Videos (" + std::to_string(filtered_count) + ")";
        case ReanalyzeScope::AllVideos: break;
    }
    return "All Videos";
}

// The returned view points at string literals, so it stays valid however long a caller keeps it.
std::string_view scope_description(ReanalyzeScope scope) {
    switch (scope) {
        case ReanalyzeScope::SelectedVideo: return "Reanalyze only the highlighted video in Video Library.";
        case ReanalyzeScope::FilteredVideos:
            return "Reanalyze every video currently included by the Video Library filters.";
        case ReanalyzeScope::AllVideos: break;
    }
    return "Reanalyze every video in the library, ignoring current filters.";
}

// The sentence under the scope buttons. Without a selected video the first case ends in "none" and
// does not fail; a filtered count of 1 reads "Includes 1 video matching ...".
std::string scope_line(const BulkAnalyzeViewData& data) {
    switch (data.scope) {
        case ReanalyzeScope::SelectedVideo:
            return "Active video in Video Library: " + data.active_video.value_or("none");
        case ReanalyzeScope::FilteredVideos:
            return "Includes " + plural_videos(data.filtered_count) + " matching the current Video Library filters.";
        case ReanalyzeScope::AllVideos: break;
    }
    return "Includes every video with a valid source path.";
}

//! The look of a scope or mode button: blue while chosen, white otherwise.
widgets::ButtonColors choice_colors(bool selected) {
    if (selected) {
        const Hsla fill = widgets::palette_color("blue", 100).opacity(0.7f);
        return {fill, neutral(900), widgets::palette_color("blue", 500).opacity(0.7f), fill, fill, false};
    }
    return {white(), neutral(800), neutral(300), neutral(100), neutral(200), false};
}

// Normal white space lets a long sentence wrap inside the card. The element is returned by value
// so that callers can still chain an id onto it.
Element text_line(std::string text, int shade = 600) {
    return div().text_xs().whitespace_normal().text_color(neutral(shade)).child(std::move(text));
}

// Returns the box with heading and intro already inside. Children are appended in order, so
// whatever a caller adds later lands below the intro.
Element bulk_analyze_modal_section(std::string_view id, std::string_view heading, std::string_view intro) {
    return render_card_box(neutral(200), neutral(300))
        .id(id)
        .flex_col()
        .p(rems(0.5f))
        .gap(rems(0.25f))
        .child(div().text_xs().font_bold().text_color(neutral(700)).child(std::string(heading)))
        .child(text_line(std::string(intro)));
}

Element centred_row() { return div().flex_row().items_center().gap(rems(0.5f)); }

// Makes a click handler out of a plain function and one fixed argument. The closure copies the
// value and the function pointer and holds the view only weakly, so a button neither keeps the
// view alive nor refers to locals of the render call.
template <class T>
ClickFn bulk_analyze_modal_on_view(const WeakEntity<DesktopHome>& home, T value,
                                   void (*handler)(DesktopHome&, T, Context<DesktopHome>&)) {
    return [home, value, handler](const ClickEvent&, EventContext& ecx) {
        home.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { handler(h, value, cx); });
    };
}

//! One of the card's dropdowns, open while its popover id is in the open set.
Element bulk_dropdown(std::string_view prefix, const WeakEntity<DesktopHome>& weak, bool open, std::string label,
                      bool disabled, float trigger_width, std::function<Element()> content, Window& window, App& app) {
    // The popover id and the trigger id both come from the prefix. The popover id has to equal the
    // one build_bulk_analyze_view_data looks up in open_popovers; with a different prefix the open
    // flag would describe another popover.
    widgets::Popover popover = dropdown_trigger(dropdown_popover_id(prefix), weak, open)
                                   .anchor(widgets::PopoverAnchor::BottomLeft)
                                   .trigger(widgets::Button(dropdown_trigger_id(prefix))
                                                .label(label)
                                                .compact()
                                                .disabled(disabled)
                                                .render()
                                                .w(px(trigger_width))
                                                .justify_start());
    // The list is attached only while open, so a closed dropdown never runs its content builder.
    // The result of the call is dropped because the same popover object is rendered on the next
    // line.
    if (open) (void)std::move(popover).content([content = std::move(content)](Window&, App&) { return content(); });
    return std::move(popover).render(window, app);
}

}  // namespace

// Counting wins over a count that is already there: counting with a count of 12 still reads
// "(counting...)". The count is tested for presence and not for value, so 0 reads "Start
// re-analysis (0 videos)".
std::string campaign_start_label(bool counting, std::optional<std::uint64_t> count) {
    if (counting) return "Start re-analysis (counting...)";
    if (count) return "Start re-analysis (" + plural_videos(*count) + ")";
    return "Start re-analysis";
}

// Returning none is what enables Start, through can_start(). The count is a parameter so that this
// check uses the same number as the scope button and the scope line.
std::optional<std::string> campaign_start_disabled_reason(const DesktopHome& home, std::size_t filtered_count) {
    // A running job comes first, whatever the scope. A single job from the dialog also sets
    // reanalysis_running, so it blocks Start with the same text, and an active campaign blocks it
    // even when neither flag is set.
    if (home.reanalysis.reanalysis_running || home.reanalysis.campaign_preparing ||
        home.reanalysis.reanalyze_campaign.active()) {
        return "Campaign is running";
    }
    switch (home.reanalysis.reanalyze_scope) {
        case ReanalyzeScope::SelectedVideo:
            // Either the loaded details or the bare id is enough, so a selection whose details are
            // not there does not block Start.
            if (!home.selected_video_details && !home.selected_video_id) return "Select a video in Video Library";
            break;
        // This looks at the library rows and not at the filtered count: filters that hide every
        // video do not block the All Videos scope.
        case ReanalyzeScope::AllVideos:
            if (home.library_rows.empty()) return "No videos in library";
            break;
        case ReanalyzeScope::FilteredVideos:
            if (filtered_count == 0) return "No videos match the current Video Library filters";
            break;
    }
    return std::nullopt;
}

BulkAnalyzeViewData build_bulk_analyze_view_data(const DesktopHome& home) {
    BulkAnalyzeViewData data;
    // Computed first because the disabled reason below needs it. The filter result is counted once
    // here and the number reused, so the drawing code does not filter again.
    data.filtered_count = home.filtered_videos().size();
    data.start_label =
        campaign_start_label(home.reanalysis.campaign_scope_counting, home.reanalysis.campaign_scope_count);
    data.start_disabled_reason = campaign_start_disabled_reason(home, data.filtered_count);
    data.campaign_running = home.reanalysis.reanalysis_running || home.reanalysis.campaign_preparing;
    data.scope = home.reanalysis.reanalyze_scope;
    data.mode = home.reanalysis.reanalyze_mode;
    // The file name is preferred and the id is the fallback. With neither, active_video stays
    // empty and scope_line writes "none".
    if (home.selected_video_details) {
        data.active_video = home.selected_video_details->input_file_name;
    } else {
        data.active_video = home.selected_video_id;
    }
    // The provider comes from the settings, while the effort, model, downscale and frame rate come
    // from the reanalysis state. The downscale choices depend on the provider, so a new provider
    // changes them on the next snapshot.
    data.provider = home.settings.provider;
    data.gemini_effort = home.reanalysis.reanalyze_gemini_effort;
    data.twelvelabs_model = home.reanalysis.reanalyze_twelvelabs_model;
    // The shown downscale is worked out from the provider and the stored target. The stored target
    // is left as it is, since the view is const here.
    data.downscale_shown = shown_reanalyze_downscale(data.provider, home.reanalysis.reanalyze_downscale_target);
    data.fps = home.reanalysis.reanalyze_fps_target;
    data.downscale_choices = reanalyze_downscale_choices(data.provider);
    data.fps_choices = reanalyze_fps_choices();
    data.model_choices = provider_choices(ProviderKeys::of(home.settings));
    // These ids belong to the prefixes handed to bulk_dropdown, for example
    // "analysis-reanalyze-model" for the first. Rename them together, or the dropdown loses its
    // open state.
    data.model_open = home.open_popovers.is_open("analysis-reanalyze-model-popover");
    data.downscale_open = home.open_popovers.is_open("analysis-reanalyze-downscale-popover");
    data.fps_open = home.open_popovers.is_open("analysis-reanalyze-fps-popover");
    return data;
}

// The element id is built from the numeric value of the enum and not from the place in kScopes, so
// reordering the buttons keeps their ids while reordering the enumerators changes them.
Element build_reanalyze_scope_row(const WeakEntity<DesktopHome>& home, ReanalyzeScope scope, bool selected,
                                  std::size_t filtered_count) {
    return widgets::Button(element_id("analysis-reanalyze-scope", static_cast<std::uint64_t>(scope)))
        .label(scope_label(scope, filtered_count))
        .compact()
        .custom(choice_colors(selected))
        .selected(selected)
        .tooltip(scope_description(scope))
        .on_click(bulk_analyze_modal_on_view<ReanalyzeScope>(home, scope, &select_reanalyze_scope))
        .render();
}

// The ids are fixed, 0 for Shallow and 1 for anything else, so they do not depend on the enum's
// numeric values.
Element build_reanalyze_mode_row(const WeakEntity<DesktopHome>& home, ReanalyzeMode mode, bool selected) {
    return widgets::Button(element_id("analysis-reanalyze-mode", mode == ReanalyzeMode::Shallow ? 0 : 1))
        .label(mode == ReanalyzeMode::Shallow ? "Shallow" : "Deep rerun")
        .compact()
        .custom(choice_colors(selected))
        .selected(selected)
        .on_click(bulk_analyze_modal_on_view<ReanalyzeMode>(home, mode, &select_reanalyze_mode))
        .render();
}

// Fixes the id prefix for a single row. It is the prefix build_bulk_model_option_list passes, so
// change both together.
Element build_bulk_model_option_row(const WeakEntity<DesktopHome>& home, std::size_t position,
                                    const ProviderChoice& option, bool selected) {
    return build_reanalyze_model_option_row(home, "analysis-reanalyze-model-option", position, option, selected);
}

// The width of 260 equals the trigger width given in render_bulk_analyze_modal, which lines the
// open list up with its button.
Element build_bulk_model_option_list(const WeakEntity<DesktopHome>& home, const BulkAnalyzeViewData& data) {
    return build_reanalyze_model_option_list(home, "analysis-reanalyze-model-option", data.model_choices,
                                             data.provider, data.gemini_effort, data.twelvelabs_model)
        .w(px(260));
}

// Shares its prefix with the downscale list below, which keeps the ids of a single row and of the
// list in one family.
Element build_bulk_downscale_option_row(const WeakEntity<DesktopHome>& home, std::size_t position,
                                        ScanDownscaleTarget value, bool selected) {
    return build_reanalyze_downscale_option_row(home, "analysis-reanalyze-downscale-option", position, value, selected);
}

// Marks data.downscale_shown as chosen, the same value the trigger's label uses, so list and
// button agree. Its width of 140 matches the trigger as well.
Element build_bulk_downscale_option_list(const WeakEntity<DesktopHome>& home, const BulkAnalyzeViewData& data) {
    return build_reanalyze_downscale_option_list(home, "analysis-reanalyze-downscale-option", data.downscale_choices,
                                                 data.downscale_shown)
        .w(px(140));
}

Element build_bulk_fps_option_row(const WeakEntity<DesktopHome>& home, std::size_t position, ScanFpsTarget value,
                                  bool selected) {
    return build_reanalyze_fps_option_row(home, "analysis-reanalyze-fps-option", position, value, selected);
}

// Also 140 wide, like the trigger of the frame rate dropdown.
Element build_bulk_fps_option_list(const WeakEntity<DesktopHome>& home, const BulkAnalyzeViewData& data) {
    return build_reanalyze_fps_option_list(home, "analysis-reanalyze-fps-option", data.fps_choices, data.fps)
        .w(px(140));
}

// Takes the parent by value, appends one card and hands the parent back, so the caller must go on
// with the returned element. Each section is finished before it is moved into the card at the end.
Element render_bulk_analyze_modal(const BulkAnalyzeViewData& data, Element parent, Window& window,
                                  Context<DesktopHome>& cx) {
    const WeakEntity<DesktopHome> weak = cx.weak_entity();

    Element scope = bulk_analyze_modal_section("analysis-reanalyze-scope-section", "Scope",
                                               "Choose which videos to include in this campaign.");
    Element scope_buttons = centred_row();
    for (const ReanalyzeScope value : kScopes) {
        scope_buttons.child(build_reanalyze_scope_row(weak, value, value == data.scope, data.filtered_count));
    }
    scope.child(std::move(scope_buttons)).child(text_line(scope_line(data)).id("analysis-reanalyze-scope-line"));

    Element mode = bulk_analyze_modal_section("analysis-reanalyze-mode-section", "Mode",
                                              "Choose processing depth for this campaign.");
    Element mode_buttons = centred_row();
    for (const ReanalyzeMode value : kModes) mode_buttons.child(build_reanalyze_mode_row(weak, value, value == data.mode));
    mode.child(std::move(mode_buttons))
        .child(text_line(data.mode == ReanalyzeMode::Shallow
                             ? "Best for fast prompt/taxonomy fixes when core visual extraction is mostly correct."
                             : "Reprocesses videos with full AI video analysis for deeper fixes.")
                   .id("analysis-reanalyze-mode-line"));
    // Only a deep rerun shows these dropdowns. For Shallow, reanalysis_model_override returns no
    // model, so a model choice would have no effect there.
    if (data.mode == ReanalyzeMode::DeepRerun) {
        const bool locked = data.campaign_running;
        // The content closures copy the weak handle and the view data. The popover may keep a
        // closure after this function has returned, when a reference to data could dangle.
        mode.child(centred_row()
                       .id("analysis-reanalyze-model-row")
                       .child(text_line("Model"))
                       .child(bulk_dropdown(
                           "analysis-reanalyze-model", weak, data.model_open,
                           reanalyze_model_trigger_label(data.provider, data.gemini_effort, data.twelvelabs_model),
                           locked, 260, [weak, data] { return build_bulk_model_option_list(weak, data); }, window,
                           cx.app())));
        // Wrapping lets the frame rate controls drop to a second line when the card is too narrow
        // for both pairs.
        mode.child(centred_row()
                       .id("analysis-reanalyze-media-row")
                       .flex_wrap()
                       .child(text_line("Downscale"))
                       .child(bulk_dropdown("analysis-reanalyze-downscale", weak, data.downscale_open,
                                            std::string(reanalyze_downscale_label(data.downscale_shown)), locked, 140,
                                            [weak, data] { return build_bulk_downscale_option_list(weak, data); },
                                            window, cx.app()))
                       .child(text_line("FPS"))
                       .child(bulk_dropdown("analysis-reanalyze-fps", weak, data.fps_open,
                                            std::string(reanalyze_fps_label(data.fps)), locked, 140,
                                            [weak, data] { return build_bulk_fps_option_list(weak, data); }, window,
                                            cx.app())));
    }

    Element actions =
        bulk_analyze_modal_section("analysis-reanalyze-actions-section", "Actions",
                "Start keeps you here and shows active progress in the shared scan overlay.")
            .child(centred_row()
                       .child(widgets::Button("analysis-start-reanalyze-campaign")
                                  .label(data.start_label)
                                  .compact()
                                  .custom(build_blue_outline_button_colors())
                                  .disabled(!data.can_start())
                                  .on_click([weak](const ClickEvent&, EventContext& ecx) {
                                      // The click passes nothing from the drawn snapshot: the
                                      // campaign starts from the view as it is at the moment of
                                      // the click.
                                      weak.update(ecx.app(), [](DesktopHome& h, Context<DesktopHome>& hcx) {
                                          start_reanalyze_campaign(h, hcx);
                                      });
                                  }))
                       .child(widgets::Button("analysis-cancel-reanalyze-campaign")
                                  .label("Cancel")
                                  .compact()
                                  .custom(build_neutral_outline_button_colors())
                                  .on_click([weak](const ClickEvent&, EventContext& ecx) {
                                      // Cancel is not tied to can_start(), so the card can be
                                      // closed while a campaign runs. Closing it does not stop
                                      // that campaign.
                                      weak.update(ecx.app(), [](DesktopHome& h, Context<DesktopHome>& hcx) {
                                          close_bulk_analyze_modal(h, hcx);
                                      });
                                  })));

    // The card fills its column up to a maximum computed from the current viewport width, so it
    // follows a window resize on the next render. Shrinking is off, so the column cannot squeeze
    // it.
    Element card = render_card_box(neutral(100))
                       .id("analysis-bulk-analyze-modal")
                       .flex_col()
                       .w_full()
                       .flex_shrink_0()
                       .max_w(px(video_analysis_card_max_width(window.viewport().width)))
                       .p(rems(0.5f))
                       .gap(rems(0.5f))
                       .child(render_section_title("Video Library Bulk Analyze"))
                       .child(text_line("Set scope and mode, then start. Campaign runs in the shared scan overlay."))
                       .child(std::move(scope))
                       .child(std::move(mode))
                       .child(std::move(actions));
    parent.child(std::move(card));
    return parent;
}

// Writing the field alone would leave the old button highlighted until something else redraws;
// notify asks for that redraw.
void select_reanalyze_scope(DesktopHome& home, ReanalyzeScope scope, Context<DesktopHome>& cx) {
    home.reanalysis.reanalyze_scope = scope;
    cx.notify();
}

// The redraw also adds or removes the dropdown rows, because they exist only for a deep rerun. The
// model, downscale and frame rate choices are kept when the mode changes back and forth.
void select_reanalyze_mode(DesktopHome& home, ReanalyzeMode mode, Context<DesktopHome>& cx) {
    home.reanalysis.reanalyze_mode = mode;
    cx.notify();
}

void close_bulk_analyze_modal(DesktopHome& home, Context<DesktopHome>& cx) {
    home.reanalysis.bulk_analyze_open = false;
    cx.notify();
}

}  // namespace orvane::desktop
