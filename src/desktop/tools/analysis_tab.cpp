// The Tools page: the Video Analysis card (title, Reanalyze, the custom context box), the
// bulk analysis dialog's place and its scope count, the status lines and the Drone
// Management section.
#include "desktop/tools/analysis_tab.hpp"
#include "desktop/tools/custom_context.hpp"

#include "desktop/reanalysis/bulk_analyze_modal.hpp"

#include "desktop/home/background_jobs.hpp"
#include "desktop/tools/drone_management_data.hpp"
#include "desktop/home/home.hpp"
#include "desktop/scan/scan_texts.hpp"
#include "desktop/home/listeners.hpp"
#include "desktop/home/pages.hpp"
#include "desktop/runtime_log.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/text_input.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <atomic>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

// Exchange returns the value from before the call, so one caller sees false and writes the log
// line. The check sits on the render path, where a plain append would repeat with each frame.
void log_wrong_tab_once() {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
        append_runtime_log("desktop.tools",
                           "internal error: entered unreachable code: render_analysis_tab called for non-analysis tab");
    }
}

//! Drops the count worker's channel and tells that worker to stop.
void drop_scope_receiver(DesktopHome& home) {
    // The flag is shared with the worker, so it is set before this side lets go of its pointer;
    // after the reset the worker could no longer be told. Relaxed order is enough because the flag
    // guards no other data. It is null when no count was started, which makes a repeated call
    // harmless.
    if (home.reanalysis.campaign_scope_cancel)
        home.reanalysis.campaign_scope_cancel->store(true, std::memory_order_relaxed);
    home.reanalysis.campaign_scope_cancel.reset();
    home.reanalysis.campaign_scope_results.reset();
}

// Whether the chosen scope holds no video at all, judged from memory. A selected video counts as
// present when either its details or only its id is known. The caller passes the filtered count,
// as it has to be worked out from the rows.
bool scope_is_empty(const DesktopHome& home, std::size_t filtered_count) {
    switch (home.reanalysis.reanalyze_scope) {
        case ReanalyzeScope::SelectedVideo: return !home.selected_video_details && !home.selected_video_id;
        case ReanalyzeScope::AllVideos: return home.library_rows.empty();
        case ReanalyzeScope::FilteredVideos: return filtered_count == 0;
    }
    // Reached only by a value outside the enumerators, which is taken as empty so that no worker
    // starts for it.
    return true;
}

// Copies what the count needs out of `home` into a request that the worker then owns, so the
// thread does not read UI state while later frames change it. The caller must already have dropped
// the previous worker and recorded `key`.
void start_scope_count(DesktopHome& home, std::string key) {
    CampaignScopeCountRequest request;
    request.selected_details = home.selected_video_details;
    request.database = home.database.url;
    request.auth_token = home.database.auth_token;
    // The other two scopes both send the ids of the whole library; for SelectedVideo the scope, id
    // and details in the request tell the worker what was chosen.
    if (home.reanalysis.reanalyze_scope == ReanalyzeScope::FilteredVideos) {
        request.video_ids = home.collect_filtered_video_ids();
    } else {
        request.video_ids.reserve(home.library_rows.size());
        for (const auto& row : home.library_rows) request.video_ids.push_back(row.video_id);
    }
    // The key travels with the request so that an answer can be matched against the key wanted
    // when it arrives.
    request.key = std::move(key);
    request.selected_video_id = home.selected_video_id;
    request.scope = home.reanalysis.reanalyze_scope;
    request.cancel = std::make_shared<std::atomic<bool>>(false);
    // A second pointer to the flag is taken before the request is moved into the worker's closure;
    // afterwards `request.cancel` could not be read here.
    auto cancel = request.cancel;
    auto started = start_worker(home.reanalysis.campaign_scope_results,
                                [request = std::move(request)](Sender<CampaignScopeCount> sender) mutable {
                                    campaign_count_thread(std::move(request), std::move(sender));
                                });
    if (!started) {
        // No thread, no count: the label falls back to its plain text.
        append_runtime_log("desktop.tools", "campaign scope count not started: " + started.error());
        // The count stays unset and the recorded key is left in place, so the next frames do not
        // try the thread again. A new attempt comes when the key changes or the dialog is closed
        // and reopened.
        home.reanalysis.campaign_scope_counting = false;
        return;
    }
    // Kept only once the thread runs, so a stored flag belongs to a worker that was really
    // started.
    home.reanalysis.campaign_scope_cancel = std::move(cancel);
}

Element analysis_tab_text_line(std::string text, int shade) {
    return div().text_xs().whitespace_normal().text_color(neutral(shade)).child(std::move(text));
}

// The collapsible box inside the Video Analysis card. Its click handlers hold a weak handle to the
// home entity, so elements left over from a frame do not keep it alive.
Element render_custom_context_box(DesktopHome& home, Window& window, HomeContext& cx) {
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    const bool expanded = home.tools.custom_context_expanded;
    Element box = render_card_box(white())
                      .id("analysis-user-context")
                      .w_full()
                      .flex_col()
                      .p(rems(0.5f))
                      .gap(rems(0.5f))
                      .child(div()
                                 .w_full()
                                 .flex_row()
                                 .items_center()
                                 .child(div()
                                            .flex_1()
                                            .min_w(px(0))
                                            .text_size(rems(0.875f))
                                            .font_weight(700)
                                            .text_color(neutral(800))
                                            .child("Custom Context"))
                                 .child(widgets::Button("analysis-user-context-toggle")
                                            .label(expanded ? "Hide" : "Show")
                                            .outline()
                                            .compact()
                                            .on_click(on_home_click(weak, [](DesktopHome& h, HomeContext& hcx) {
                                                toggle_custom_context(h.tools, hcx);
                                            }))));
    // Collapsed, the box ends with a one-line hint; the editor and its Save button are not built.
    if (!expanded) {
        box.child(analysis_tab_text_line("Optional flight-specific context for future video analysis.", 600));
        return box;
    }
    HomeTextInput& input = home.inputs.user_context;
    // The comparison is exact, so a changed space or line break is enough to enable Save, and
    // typing the saved text back disables it again.
    const bool unchanged = input.state.text == home.tools.saved_custom_context;
    box.child(analysis_tab_text_line(
                  "Optional flight-specific context layered on top of the built-in prompts, such as equipment, "
                  "environment, or recurring route hints.",
                  600))
        .child(widgets::text_input(window, "analysis-user-context-input", input.state, input.options)
                   .w_full()
                   .h(px(custom_context_editor_height(window.viewport().height))))
        .child(div().w_full().flex_row().justify_end().child(
            widgets::Button("analysis-save-user-rules")
                .label("Save")
                .primary()
                .disabled(unchanged || home.tools.prompt_update_running)
                .on_click(
                    on_home_click(weak, [](DesktopHome& h, HomeContext& hcx) { save_user_custom_context(h, hcx); }))));
    return box;
}

// The card keeps its height in the scrolling column and is limited in width by the viewport. While
// a campaign runs, the button changes its label and is disabled, so the dialog cannot be toggled
// from here.
Element render_video_analysis_card(DesktopHome& home, Window& window, HomeContext& cx) {
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    const bool running = home.reanalysis.campaign_running();
    return render_card_box(neutral(100), neutral(300))
        .id("analysis-video-card")
        .w_full()
        .flex_shrink_0()
        .max_w(px(video_analysis_card_max_width(window.viewport().width)))
        .flex_col()
        .p(rems(0.75f))
        .gap(rems(0.5f))
        .child(div()
                   .w_full()
                   .flex_row()
                   .items_center()
                   .child(div().flex_1().min_w(px(0)).child(render_section_title("Video Analysis")))
                   .child(widgets::Button("analysis-reanalyze-campaign")
                              .icon("redo-thin.svg")
                              .label(running ? "Reanalyzing" : "Reanalyze")
                              .custom(build_blue_outline_button_colors())
                              .disabled(running)
                              .on_click(on_home_click(
                                  weak, [](DesktopHome& h, HomeContext& hcx) { toggle_bulk_analyze_modal(h, hcx); }))))
        .child(render_custom_context_box(home, window, cx));
}

}  // namespace

// The name is the first part of the scope key, so each scope needs a distinct one. SelectedVideo
// leaves the switch and shares the final return with values outside the enumerators.
std::string_view reanalyze_scope_name(ReanalyzeScope scope) {
    switch (scope) {
        case ReanalyzeScope::FilteredVideos: return "FilteredVideos";
        case ReanalyzeScope::AllVideos: return "AllVideos";
        case ReanalyzeScope::SelectedVideo: break;
    }
    return "SelectedVideo";
}

// Joins everything whose change should cause a new count: scope, filtered ids in their order,
// selected id and library size. With rows a and b passing the filter, b selected and 12 rows in
// the library, the key is "FilteredVideos|a,b|b|12". With no selection the third part is empty but
// its bars remain.
std::string campaign_scope_key(const DesktopHome& home) {
    std::string key(reanalyze_scope_name(home.reanalysis.reanalyze_scope));
    key += '|';
    bool first = true;
    for (const auto* row : home.filtered_videos()) {
        if (!first) key += ',';
        first = false;
        key += row->video_id;
    }
    key += '|';
    if (home.selected_video_id) key += *home.selected_video_id;
    key += '|';
    key += std::to_string(home.library_rows.size());
    return key;
}

// Called on each render of the tab. It first takes in what the worker sent, then either clears
// everything because the dialog is closed, or compares the key and starts a new count if it
// changed.
void update_campaign_scope_count(DesktopHome& home) {
    if (home.reanalysis.campaign_scope_results) {
        auto drained = drain_ready_messages(*home.reanalysis.campaign_scope_results);
        for (auto& answer : drained.messages) {
            // An answer for an earlier filter, selection or scope is skipped, so it can neither
            // replace the count nor end the counting state of the current key.
            if (!home.reanalysis.campaign_scope_key || answer.key != *home.reanalysis.campaign_scope_key) continue;
            home.reanalysis.campaign_scope_count = answer.count;
            home.reanalysis.campaign_scope_counting = false;
        }
        // Checked after the messages, so an answer sent just before the worker ended is still
        // kept. A worker that ends without answering also ends the counting state, leaving the
        // count unset.
        if (drained.disconnected) {
            drop_scope_receiver(home);
            home.reanalysis.campaign_scope_counting = false;
        }
    }
    // Forgetting the key as well as the count makes a reopened dialog count afresh, even if
    // nothing in the scope changed.
    if (!home.reanalysis.bulk_analyze_open) {
        home.reanalysis.campaign_scope_count.reset();
        home.reanalysis.campaign_scope_key.reset();
        home.reanalysis.campaign_scope_counting = false;
        drop_scope_receiver(home);
        return;
    }
    std::string key = campaign_scope_key(home);
    // Without this return each frame would cancel the running count and start another. An unset
    // key equals no string, so the first frame after opening goes on.
    if (home.reanalysis.campaign_scope_key == key) return;
    home.reanalysis.campaign_scope_key = key;
    home.reanalysis.campaign_scope_counting = true;
    home.reanalysis.campaign_scope_count.reset();
    // The old worker is cancelled and its channel dropped before the new one takes their place in
    // `home`.
    drop_scope_receiver(home);
    // These cases are settled here as 0 without starting a thread.
    if (home.reanalysis.campaign_running() || scope_is_empty(home, home.filtered_videos().size())) {
        home.reanalysis.campaign_scope_count = 0;
        home.reanalysis.campaign_scope_counting = false;
        return;
    }
    start_scope_count(home, std::move(key));
}

// Calls the overload that takes the counting state and the count, not itself.
std::string campaign_start_label(const DesktopHome& home) {
    return campaign_start_label(home.reanalysis.campaign_scope_counting, home.reanalysis.campaign_scope_count);
}

// Supplies the filtered count for the overload with two parameters.
std::optional<std::string> campaign_start_disabled_reason(const DesktopHome& home) {
    return campaign_start_disabled_reason(home, home.filtered_videos().size());
}

// The downscale values to offer and the one to preselect, which is the stored value made to fit
// the provider. For TwelveLabs a stored 1 stays 1, while 0 or 5 becomes 2. For the others 0 stays
// 0, and a value past the last label is lowered to that label's index.
BulkDownscaleChoices bulk_downscale_choices(AnalysisProvider provider, std::size_t stored) {
    if (provider == AnalysisProvider::TwelveLabs) return {{1, 2}, stored == 1 || stored == 2 ? stored : 2};
    return {{0, 1, 2, 3, 4, 5}, std::min<std::size_t>(stored, kDownscaleChoiceLabels.size() - 1)};
}

// The viewport less 360 pixels, held between 320 and 720: a height of 900 gives 540, 600 gives 320
// rather than 240, and 1200 gives 720 rather than 840.
float custom_context_editor_height(float viewport_height) { return std::clamp(viewport_height - 360.0f, 320.0f, 720.0f); }

// The page's padding of 1 rem on either side, so that the right margin matches the left one.
float video_analysis_card_max_width(float viewport_width) { return std::min(viewport_width - 32.0f, 1520.0f); }

// Opening switches to the Analysis tab and starts from the selected video, whatever scope was
// chosen before. Closing only clears the flag; a count still running is cancelled when
// `update_campaign_scope_count` next runs and finds the dialog closed.
void toggle_bulk_analyze_modal(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    if (home.reanalysis.bulk_analyze_open) {
        home.reanalysis.bulk_analyze_open = false;
    } else {
        home.set_home_tab(HomeTab::Analysis);
        home.reanalysis.bulk_analyze_open = true;
        home.reanalysis.reanalyze_scope = ReanalyzeScope::SelectedVideo;
    }
    // Messages of an earlier attempt are cleared on opening and on closing alike.
    home.reanalysis.campaign_error.reset();
    home.tools.analysis_status_detail.reset();
    cx.notify();
}

Element render_analysis_tab(DesktopHome& home, Window& window, HomeContext& cx) {
    if (home.active_tab != HomeTab::Analysis) {
        log_wrong_tab_once();
        return page_column();
    }
    // The frame asked for its next poll before the page was built; a count started here needs one.
    const bool poll_scheduled = home.wants_next_frame_poll(window);
    // Runs before the dialog is built, so the start label and the disabled reason below use this
    // frame's count.
    update_campaign_scope_count(home);
    if (!poll_scheduled && home.reanalysis.campaign_scope_counting) home.schedule_next_frame_poll(window, cx);

    // Scrolls when its cards are taller than the page (a status line, the bulk card, the
    // custom context editor), instead of drawing them over each other.
    Element column = div()
                         .id("analysis-column")
                         .w_full()
                         .flex_1()
                         .min_h(px(0))
                         .flex_col()
                         .items_start()
                         .gap(rems(0.75f))
                         .overflow_y_scroll()
                         .child(render_video_analysis_card(home, window, cx));
    if (home.reanalysis.bulk_analyze_open) {
        (void)adopt_offered_provider(home.settings);
        // The view data is built after the provider call above, so it reads the settings as that
        // call left them. The column is moved in and the returned element takes its place; the
        // lines below are added to that one.
        column = render_bulk_analyze_modal(build_bulk_analyze_view_data(home), std::move(column), window, cx);
        if (auto reason = campaign_start_disabled_reason(home)) {
            column.child(div().id("analysis-start-disabled").text_xs().text_color(neutral(600)).child(
                "Start disabled: " + *reason));
        }
    }
    // The text is compared exactly, so any other status, even a rewording of this one, is shown as
    // a line.
    if (home.tools.analysis_status != "Prompt profile ready") {
        column.child(div().id("analysis-status").text_xs().text_color(neutral(700)).child(home.tools.analysis_status));
    }
    if (home.tools.analysis_status_detail) {
        column.child(div()
                         .id("analysis-status-detail")
                         .w_full()
                         .text_xs()
                         .whitespace_normal()
                         .text_color(widgets::palette_color("red", 600))
                         .child(*home.tools.analysis_status_detail));
    }
    if (home.reanalysis.campaign_error) {
        column.child(div()
                         .id("analysis-campaign-error")
                         .w_full()
                         .text_xs()
                         .whitespace_normal()
                         .text_color(widgets::palette_color("red", 600))
                         .child(*home.reanalysis.campaign_error));
    }
    // The section's data is gathered anew on each render and shared as const, so whatever holds on
    // to it sees one unchanging snapshot.
    column.child(render_drone_management_section(
        home, window, cx, std::make_shared<const DroneManagementData>(build_drone_management_data(home))));

    // The column is moved into the page last, once all its children are added. The padding here is
    // the 1 rem per side that `video_analysis_card_max_width` subtracts, so the two must change
    // together.
    return page_column()
        .id("analysis-page")
        .p(rems(1))
        .gap(rems(0.75f))
        .bg_vertical_gradient(white(), neutral(100))
        .child(std::move(column));
}

}  // namespace orvane::desktop
