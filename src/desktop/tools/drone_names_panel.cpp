// The Drone Management section of the Tools page: the header with its counts and toolbar, the
// drone names, the editor with its assigned names, the detected names with their filter, the
// auto-assign threshold and the detail line.
#include "desktop/tools/drone_management_data.hpp"
#include "desktop/tools/drone_name_draft.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/listeners.hpp"
#include "desktop/tools/analysis_tab.hpp"
#include "desktop/tools/drone_name_rows.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"
#include "widgets/button.hpp"
#include "widgets/list.hpp"
#include "widgets/slider.hpp"
#include "widgets/text_input.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

// Only a count of exactly one drops the "s", so zero reads "0 drones". The noun must form its
// plural with a plain "s".
std::string drone_names_panel_counted(std::size_t n, std::string_view noun) {
    return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

// The fixed height of 28 px is part of the sum that drone_list_height subtracts, so the two have
// to change together.
Element header_text(std::string text) {
    return div().h(px(28)).flex_row().items_center().text_size(rems(0.875f)).font_weight(600).text_color(
        neutral(800)).child(std::move(text));
}

Element empty_text(std::string text) { return div().text_xs().text_color(neutral(500)).child(std::move(text)); }

//! The white, bordered frame of a list of the section, `height` px high.
Element list_frame(Element list, float height, float padding_rem) {
    // The frame has a fixed height and the list inside fills it, so a long list scrolls within the
    // frame instead of stretching its panel.
    return render_card_box(white()).w_full().h(px(height)).min_h(px(0)).p(rems(padding_rem)).child(std::move(list));
}

//! A list box of the section holding all its rows, scrolling.
Element list_box(Window& window, std::string_view id, std::vector<Element> rows, float height, float padding_rem) {
    // Every row is already built when it arrives here, which suits the assigned names; the two
    // lists that may be long use virtual_list inside list_frame instead.
    return list_frame(widgets::scroll_list(window, id, std::move(rows)).w_full().h_full().gap(rems(0.25f)), height,
                      padding_rem);
}

//! The rows' heights in the lists that build only the rows in view.
constexpr float kDetectedRowHeight = 34.0f;
// Drone and suggestion rows are taller than detected rows because they carry a second line of text
// under the name.
constexpr float kDroneRowHeight = 42.0f;

// The callers add the widths. The drone panel starts at 320 px and may shrink to 220, while the
// other two share the remaining width from a basis of zero, with minimums of 300 and 260. The 8 px
// gap between children counts towards the 82 px taken off in drone_list_height.
Element panel(float height) { return div().h(px(height)).flex_col().gap(px(8)).overflow_hidden(); }

// The job flag and the undo and redo stacks are read while the toolbar is built, so the buttons
// change state only when the section is rendered again. A running group job disables undo, redo
// and a second Auto-Group request, but leaves Add Drone enabled.
Element toolbar(DesktopHome& home, const WeakEntity<DesktopHome>& weak) {
    const bool busy = home.tools.drone_group_job_running;
    return div()
        .flex_shrink_0()
        .flex_row()
        .items_center()
        .gap(rems(0.5f))
        .child(widgets::Button("filter-name-new-left")
                   .label("Add Drone")
                   .compact()
                   .on_click(on_home_click(
                       weak, [](DesktopHome& h, Context<DesktopHome>& cx) { start_new_drone_name_draft(h, cx); })))
        .child(widgets::Button("tools-drone-name-undo")
                   .icon("undo-thin.svg")
                   .label("Undo")
                   .compact()
                   .tooltip("Undo drone name edit")
                   .disabled(home.tools.drone_name_undo_stack.empty() || busy)
                   .on_click(on_home_click(
                       weak, [](DesktopHome& h, Context<DesktopHome>& cx) { undo_drone_name_edit(h, cx); })))
        .child(widgets::Button("tools-drone-name-redo")
                   .icon("redo-thin.svg")
                   .label("Redo")
                   .compact()
                   .tooltip("Redo drone name edit")
                   .disabled(home.tools.drone_name_redo_stack.empty() || busy)
                   .on_click(on_home_click(
                       weak, [](DesktopHome& h, Context<DesktopHome>& cx) { redo_drone_name_edit(h, cx); })))
        .child(widgets::Button("filter-name-suggest")
                   .icon("ai-spark-thin.svg")
                   .label(busy ? "Working..." : "Auto-Group")
                   .compact()
                   .disabled(busy)
                   .on_click(on_home_click(
                       weak, [](DesktopHome& h, Context<DesktopHome>& cx) { request_drone_name_suggestions(h, cx); })));
}

}  // namespace

// Three drones and one assigned name read "3 drones · 1 assigned name".
std::string drone_management_summary(const DroneManagementData& data) {
    return drone_names_panel_counted(data.drone_count, "drone") + " \u00b7 " +
           drone_names_panel_counted(data.assigned_name_count, "assigned name");
}

// The panels take the viewport height less 360 px, held between 420 and 760. A viewport of 1000
// gives 640, one of 700 gives 340 and is raised to 420, and one of 1200 gives 840 and is cut to
// 760.
float drone_panel_height(float viewport_height) { return std::clamp(viewport_height - 360.0f, 420.0f, 760.0f); }

// The 82 px are what stands above the list in each panel: a 38 px top row, the 28 px header and
// two 8 px gaps. The drone panel has an empty 38 px box as its top row, so the three lists start
// level. A panel of 640 leaves 558 for the list, and results run from 338 to 678.
float drone_list_height(float viewport_height) { return std::max(drone_panel_height(viewport_height) - 82.0f, 320.0f); }

// Reads the home state and the prepared data into one element tree. The two virtual lists get
// callbacks that build rows on demand, so whatever those callbacks use is captured as a copy or a
// shared pointer, not as a reference to home or to a local. The shared data is dereferenced at
// once and must not be null.
Element render_drone_management_section(DesktopHome& home, Window& window, Context<DesktopHome>& cx,
                                        std::shared_ptr<const DroneManagementData> shared_data) {
    // This reference is for use within the function; the row callbacks hold the shared pointer
    // itself, which keeps the names and maps alive for them.
    const DroneManagementData& data = *shared_data;
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    const float height = drone_panel_height(window.viewport().height);
    const float list_height = drone_list_height(window.viewport().height);
    // Trimming lets a name typed with spaces around it still highlight its row, as the rows
    // compare it exactly. It is kept as an owned string so that it can be copied into the row
    // data.
    const std::string input_name(trim(home.inputs.drone_name.state.text));

    // Drone names, then the suggestions no drone name took; only the rows in view are built,
    // from copies the list owns.
    Element drone_list = div();
    // A suggestion result may be present and hold no groups; that counts as having no suggestions,
    // so the hint can still appear.
    const bool any_suggestion = home.tools.drone_name_suggestions && !home.tools.drone_name_suggestions->groups.empty();
    if (home.tools.drone_name_groups.empty() && !any_suggestion) {
        std::vector<Element> empty;
        empty.push_back(empty_text("No drone names yet. Create one from Detected."));
        drone_list = widgets::scroll_list(window, "filter-drone-names-scroll", std::move(empty)).w_full().h_full();
    } else {
        struct DroneRows {
            std::vector<core::filter_canonicalization::CanonicalFilterGroup> groups;
            std::vector<processor::filter_canonicalization::FilterCanonicalizationGroupSuggestion> suggestions;
            std::vector<std::size_t> suggestion_indices;  // of the suggestions that get a row
            std::shared_ptr<const DroneManagementData> data;
            std::string input_name;
        };
        // The callback shares this block by pointer, so copying the callback does not copy the
        // groups and suggestions.
        auto rows = std::make_shared<DroneRows>();
        // Copied in their original order, because a row's index is also the key for its additions
        // and confidence in the shared data.
        rows->groups = home.tools.drone_name_groups;
        if (home.tools.drone_name_suggestions) {
            const auto& suggestions = home.tools.drone_name_suggestions->groups;
            for (std::size_t i = 0; i < suggestions.size(); ++i) {
                const bool matched = i < data.suggestion_matches.size() && data.suggestion_matches[i];
                // These are the same two tests that render_drone_suggestion_row makes. The virtual
                // list needs its row count before building anything, so a suggestion that would
                // yield no row has to be left out here; otherwise it would appear as a blank slot.
                if (!matched && !suggestion_row_names(suggestions[i], data.alias_owner).empty()) {
                    rows->suggestion_indices.push_back(i);
                }
            }
            // The whole list is copied, not just the suggestions that get a row, so that the
            // stored indices stay valid both here and in suggestion_matches.
            if (!rows->suggestion_indices.empty()) rows->suggestions = suggestions;
        }
        rows->data = shared_data;
        rows->input_name = input_name;
        // The virtual list uses one fixed height per item, so the gap between rows is part of it:
        // with a rem size of 16, 42 + 4 gives 46 px.
        const float item = kDroneRowHeight + 0.25f * window.options().rem_size;
        // Drone names come first and suggestions follow. With 5 groups and suggestion indices {1,
        // 3} there are 7 rows.
        const std::size_t count = rows->groups.size() + rows->suggestion_indices.size();
        drone_list = widgets::virtual_list(window, "filter-drone-names-scroll", count, item,
                                           [weak, rows, item](std::size_t begin, std::size_t end) {
                                               std::vector<Element> built;
                                               built.reserve(end - begin);
                                               const std::size_t g = rows->groups.size();
                                               // The range is half open, and i counts over both
                                               // kinds of row together.
                                               for (std::size_t i = begin; i < end; ++i) {
                                                   std::optional<Element> row;
                                                   if (i < g) {
                                                       row = render_drone_name_row(weak, rows->groups[i], i,
                                                                                   *rows->data, rows->input_name);
                                                   } else {
                                                       // Subtracting the group count gives the place in the
                                                       // index list, and the value found there is the
                                                       // original suggestion index. With 5 groups and
                                                       // indices {1, 3}, row 6 reads entry 1 and draws
                                                       // suggestion 3.
                                                       const std::size_t s = rows->suggestion_indices[i - g];
                                                       row = render_drone_suggestion_row(
                                                           weak, rows->suggestions[s], s, *rows->data, rows->input_name);
                                                   }
                                                   // A slot is added even when no row comes back, so
                                                   // the callback returns end - begin elements and
                                                   // later rows keep their positions.
                                                   Element slot = div().h(px(item)).w_full();
                                                   // The row keeps its own 42 px inside the taller
                                                   // slot, and the space left over forms the gap to the
                                                   // next row.
                                                   if (row) slot.child(std::move(row->h(px(kDroneRowHeight)).flex_shrink_0()));
                                                   built.push_back(std::move(slot));
                                               }
                                               return built;
                                           })
                         .w_full()
                         .h_full();
    }
    // The assigned names are all built at once. An empty draft gets a hint in place of rows, while
    // the count in the header still shows 0.
    std::vector<Element> assigned_rows;
    if (data.draft_list.empty()) {
        assigned_rows.push_back(empty_text("Choose detected names."));
    } else {
        for (std::size_t i = 0; i < data.draft_list.size(); ++i) {
            assigned_rows.push_back(
                render_draft_name_row(weak, data.draft_list[i], i, home.tools.selected_draft_name, data));
        }
    }
    // The detected names can run to thousands: only the rows in view are built.
    const std::optional<std::string> selected_detected = home.tools.selected_detected_name;
    // Same rule as for the drone rows: with a rem size of 16 the pitch is 34 + 4 = 38 px.
    const float detected_item = kDetectedRowHeight + 0.25f * window.options().rem_size;
    Element detected_list = widgets::virtual_list(
        window, "filter-detected-names-scroll", data.unassigned_names.size(), detected_item,
        [weak, shared_data, selected_detected, detected_item](std::size_t begin, std::size_t end) {
            std::vector<Element> rows;
            rows.reserve(end - begin);
            for (std::size_t i = begin; i < end; ++i) {
                // The index is the name's position in the full unassigned list, not in the visible
                // range, so a row keeps the same element id while the list scrolls.
                Element row = render_detected_name_row(weak, shared_data->unassigned_names[i], i, selected_detected,
                                                       *shared_data);
                row.h(px(kDetectedRowHeight)).flex_shrink_0();
                rows.push_back(div().h(px(detected_item)).w_full().child(std::move(row)));
            }
            return rows;
        });

    HomeTextInput& name_input = home.inputs.drone_name;
    HomeTextInput& filter_input = home.inputs.filter_names;
    // The height of 38 px matches the top rows of the other two panels and stays the same with or
    // without the clear button, so the lists remain aligned.
    Element filter_row = div().h(px(38)).w_full().flex_row().items_center().gap(rems(0.5f)).child(
        widgets::text_input(window, "filter-detected-search", filter_input.state, filter_input.options).flex_1().min_w(px(0)));
    // A filter holding only whitespace counts as empty and gets no clear button.
    if (!trim(filter_input.state.text).empty()) {
        filter_row.child(widgets::Button("filter-detected-search-clear")
                             .label("\u232b")
                             .ghost()
                             .compact()
                             .tooltip("Clear name filter")
                             .on_click(on_home_click(weak, [](DesktopHome& h, Context<DesktopHome>& hcx) {
                                 clear_detected_name_filter(h, hcx);
                             })));
    }

    // Each panel keeps a usable width; the page scrolls rather than squeezing them in height.
    Element panels =
        div()
            .w_full()
            .flex_shrink_0()
            .flex_row()
            .items_start()
            .gap(rems(0.75f))
            .child(panel(height)
                       .flex_basis(px(320))
                       .min_w(px(220))
                       .child(div().h(px(38)))
                       .child(header_text("Drone names (" + std::to_string(data.drone_count) + ")"))
                       .child(list_frame(std::move(drone_list), list_height, 0.25f)))
            .child(panel(height)
                       .flex_1()
                       .flex_basis(px(0))
                       .min_w(px(300))
                       .child(div().h(px(38)).w_full().flex_row().items_center().gap(rems(0.5f))
                                  .child(div().text_size(rems(0.875f)).font_weight(600).text_color(neutral(800)).child("Name:"))
                                  .child(widgets::text_input(window, "filter-drone-name-input", name_input.state,
                                                             name_input.options)
                                             .flex_1()
                                             .min_w(px(0))))
                       .child(header_text("Assigned OSD names (" + std::to_string(data.draft_list.size()) + ")"))
                       .child(list_box(window, "filter-assigned-names-scroll", std::move(assigned_rows), list_height, 0.5f)))
            .child(panel(height)
                       .flex_1()
                       .flex_basis(px(0))
                       .min_w(px(260))
                       .child(std::move(filter_row))
                       .child(header_text("Detected OSD names (" + std::to_string(data.unassigned_names.size()) + ")"))
                       .child(list_frame(std::move(detected_list.w_full().h_full()), list_height, 0.25f)));

    const HomeSlider& slider = home.tools.drone_name_confidence;
    // The threshold is a fraction shown as a whole percentage, so 0.85 reads 85%. The label uses
    // this stored threshold while the slider draws its own value, so code that sets one must keep
    // the other in step.
    const long percent = std::lround(static_cast<double>(home.tools.drone_name_auto_select_threshold) * 100.0);
    // The order of the children is the order on screen: title row, status, error, the three
    // panels, then the threshold. The flexible empty box in the title row takes up the spare width
    // and pushes the toolbar to the right edge.
    Element section =
        render_card_box(neutral(100), neutral(300))
            .id("analysis-drone-management")
            .w_full()
            .max_w(px(video_analysis_card_max_width(window.viewport().width)))
            .flex_shrink_0()
            .flex_col()
            .p(rems(0.75f))
            .gap(rems(0.5f))
            .overflow_hidden()
            .child(div()
                       .w_full()
                       .flex_row()
                       .items_center()
                       .gap(rems(0.5f))
                       .child(render_section_title("Drone Management"))
                       .child(div()
                                  .id("filter-drone-summary")
                                  .text_xs()
                                  .text_color(neutral(500))
                                  .child(drone_management_summary(data)))
                       .child(div().flex_1())
                       .child(toolbar(home, weak)))
            // The status and a refusal sit above the lists, in view beside the name field
            // whatever the window's height.
            .when(!home.tools.drone_management_status.empty(),
                  [&](Element& e) {
                      // The status and the error are tested separately, so both can show at once,
                      // with the status on top.
                      e.child(div()
                                  .id("filter-drone-management-status")
                                  .w_full()
                                  .text_xs()
                                  .whitespace_normal()
                                  .text_color(neutral(700))
                                  .child(home.tools.drone_management_status));
                  })
            .when(home.tools.drone_management_error.has_value(),
                  [&](Element& e) {
                      // The optional is dereferenced inside the lambda, so building the chain does
                      // not read it when there is no error.
                      e.child(div()
                                  .id("filter-drone-management-error")
                                  .w_full()
                                  .text_xs()
                                  .whitespace_normal()
                                  .text_color(widgets::palette_color("red", 600))
                                  .child(*home.tools.drone_management_error));
                  })
            .child(std::move(panels))
            .child(div()
                       .w_full()
                       .flex_row()
                       .items_center()
                       .gap(rems(0.5f))
                       .child(div()
                                  .id("filter-auto-assign-label")
                                  .text_size(rems(0.875f))
                                  .font_weight(600)
                                  .text_color(neutral(800))
                                  .child("AI auto-assign " + std::to_string(percent) + "%"))
                       .child(div().w(px(220)).flex_shrink_0().child(widgets::slider(
                           "filter-auto-assign-threshold", slider.range, slider.value, slider.on_change))));
    return section;
}

}  // namespace orvane::desktop
