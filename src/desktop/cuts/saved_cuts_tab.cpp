// The Saved Cuts page: the list of saved cuts beside the preview of the draft's clips, the
// clip steppers, the cuts timeline and the export form.
#include "desktop/cuts/cut_export.hpp"
#include "desktop/cuts/cuts_page.hpp"
#include "desktop/home/frame.hpp"
#include "desktop/home/home.hpp"
#include "desktop/cuts/cuts_render.hpp"
#include "desktop/library/mode_bar.hpp"
#include "desktop/home/pages.hpp"
#include "desktop/preview/preview_player.hpp"
#include "desktop/helpers.hpp"
#include "desktop/library/source_check.hpp"
#include "desktop/media_paths.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"
#include "widgets/button.hpp"
#include "widgets/text_input.hpp"
#include "widgets/theme.hpp"

#include <cmath>
#include <filesystem>
#include <string>

namespace orvane::desktop {

using namespace orvane::ui;
using widgets::palette_color;

namespace {

using CutHandler = void (*)(DesktopHome&, Context<DesktopHome>&);

// Wraps a plain handler function as a click callback. The view and the function pointer are
// captured by value because the click comes after the render that built the button has returned;
// the handler gets the home and its context from the update made at click time.
ClickFn saved_cuts_tab_on_view(WeakEntity<DesktopHome> view, CutHandler handler) {
    return [view, handler](const ClickEvent&, EventContext& ecx) {
        view.update(ecx.app(), [handler](DesktopHome& h, Context<DesktopHome>& cx) { handler(h, cx); });
    };
}

Element page_button(std::string_view id, std::string_view tooltip, std::string_view icon, bool disabled,
                    WeakEntity<DesktopHome> view, CutHandler handler) {
    return widgets::Button(id).icon(icon).compact().tooltip(tooltip).disabled(disabled).on_click(
        saved_cuts_tab_on_view(view, handler));
}

Element input_box(Window& window, std::string_view id, HomeTextInput& input, bool disabled) {
    if (!disabled) return widgets::text_input(window, id, input.state, input.options).w_full();
    // Works on a copy, since the options belong to the input that outlives this render: setting
    // the flag there would leave the field disabled after the export ends. The text state is the
    // same object in both branches, so what was typed stays when the field is locked and unlocked.
    widgets::TextInputOptions options = input.options;
    options.disabled = true;
    return widgets::text_input(window, id, input.state, options).w_full();
}

// Gives the clip the draft points at, or null when no index is set or the index is past the end:
// index 3 with three clips gives null. The pointer leads into the draft's own vector, so it must
// not be kept across a change to the clips.
const processor::persistence::videos::saved_cuts::SavedCutClip* current_clip(const CutDraft& d) {
    return d.current_clip && *d.current_clip < d.clips.size() ? &d.clips[*d.current_clip] : nullptr;
}

std::uint32_t clip_side(const std::optional<std::int64_t>& v) {
    // The clamp runs on the signed value before the cast. A stored -5 becomes 0, where a bare cast
    // would wrap it to a huge unsigned number; an absent value also counts as 0, and a value above
    // the limit shows as the limit.
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v.value_or(0), 0, kMaxClipSideSeconds));
}

// Builds the chip with a minus and a plus button for one side of the current clip. The label does
// more than name the chip: it selects the tooltip's side by comparison with "Before" and goes into
// the button ids, so renaming it in the caller changes both.
Element stepper(std::string_view label, std::uint32_t value, bool has_clip, WeakEntity<DesktopHome> view,
                void (*step)(DesktopHome&, int, Context<DesktopHome>&)) {
    const std::string tooltip = clip_side_tooltip(label == "Before", value);
    // Borrows the surrounding values by reference, which holds because it is only called before
    // stepper returns. The click callback made inside it lives longer and therefore copies the
    // view, the step function and the delta.
    auto button = [&](std::string_view direction, std::string_view text, bool disabled, int delta) {
        // The label and the direction are both hashed into the id, because the page shows two
        // steppers with the same two directions; without the label, the minus of Before and the
        // minus of After would share an id.
        return widgets::Button(element_id("cuts-preview-counter", hash_element_id_parts("cuts-preview-counter", label,
                                                                                        direction)))
            .label(text)
            .compact()
            .tooltip(tooltip)
            .disabled(disabled)
            .on_click([view, step, delta](const ClickEvent&, EventContext& ecx) {
                view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { step(h, delta, cx); });
            });
    };
    // Each button is disabled at its own end of the range, and both are without a clip. With a
    // clip at 0 seconds minus is disabled and plus works; at kMaxClipSideSeconds it is the other
    // way round. The value passed in is already clamped, so the comparisons see the number that is
    // displayed.
    return render_seconds_chip(label, value, !has_clip, button("dec", "-", !has_clip || value == 0, -1),
                               button("inc", "+", !has_clip || value >= kMaxClipSideSeconds, 1));
}

// Builds the left column: pager, count, the rows of one page, and the controls for the selected
// cut. The page index is used as the draft holds it, counted from zero, and is not corrected here,
// so code that shortens the list has to keep the index within the page count.
Element render_list_column(DesktopHome& home, Window& window, WeakEntity<DesktopHome> view) {
    CutDraft& d = home.cuts.cut_draft;
    const std::size_t n = d.saved_cuts.size();
    const std::size_t pages = saved_cuts_page_count(n);
    const std::size_t page = d.saved_cuts_page;
    const bool running = d.export_running;

    // The zero minimum height lets this flex child become shorter than its rows, which makes it
    // scroll; otherwise long lists would push the controls below out of the card. The scroll
    // handle is obtained from the window by name, so the name has to stay the same between
    // renders.
    Element rows = div()
                       .id("cuts-table-list")
                       .flex_col()
                       .gap(rems(0.25f))
                       .flex_1()
                       .min_h(px(0))
                       .overflow_y_scroll()
                       .track_scroll(window.scroll_handle("cuts-table-list-scroll"));
    const std::size_t begin = page * kSavedCutsPageSize;
    // Testing the start first guarantees that the end computed next lies beyond it. If the page
    // size were 10, 23 cuts on page index 2 would give the range 20 to 23, which is three rows.
    if (begin < n) {
        const std::size_t end = std::min(n, begin + kSavedCutsPageSize);
        for (std::size_t i = begin; i < end; ++i) {
            // The index passed on is the position in the whole list, not the position on the page.
            rows.child(render_saved_cut_row(view, d.saved_cuts[i], i, d.active_cut_id));
        }
    } else {
        rows.child(render_kind_badge_title("\u2702", "No saved cuts yet."));
    }

    // The name field stays editable during an export, while the three buttons beside it are
    // locked. Edit and remove also need a saved cut id, which Add Cut does not. Edit looks
    // selected only while there is such an id and the strip has not been dismissed.
    Element controls = div()
                           .flex_col()
                           .w_full()
                           .gap(rems(0.5f))
                           .child(div()
                                      .flex_row()
                                      .w_full()
                                      .items_center()
                                      .gap(rems(0.5f))
                                      .child(div().flex_1().min_w(px(0)).child(
                                          input_box(window, "cuts-name-input", home.inputs.cut_name, false)))
                                      .child(widgets::Button("cuts-new")
                                                 .label("Add Cut")
                                                 .compact()
                                                 .custom(build_blue_outline_button_colors())
                                                 .disabled(running)
                                                 .on_click(saved_cuts_tab_on_view(view, &start_new_cut)))
                                      .child(widgets::Button("cuts-activate-catch-target")
                                                 .label("Edit")
                                                 .compact()
                                                 .tooltip("Use this cut for new snippets")
                                                 .selected(d.saved_cut_id && !d.strip_dismissed)
                                                 .disabled(!d.saved_cut_id || running)
                                                 .on_click(saved_cuts_tab_on_view(view, &activate_saved_cut)))
                                      .child(div().w(px(34)).flex_shrink_0().child(
                                          widgets::Button("cuts-remove")
                                              .icon("trash.svg")
                                              .compact()
                                              .tooltip("Remove cut")
                                              .custom(build_red_outline_button_colors())
                                              .disabled(!d.saved_cut_id || running)
                                              .on_click([view, id = d.saved_cut_id.value_or(std::string())](
                                                            const ClickEvent&, EventContext& ecx) {
                                                  // The id was copied into the click callback at
                                                  // render time, so the click removes the cut the
                                                  // button was drawn for, even if the draft has moved
                                                  // on since. The fallback in that capture is only
                                                  // reached without a saved id, when the button is
                                                  // disabled.
                                                  view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
                                                      remove_saved_cut(h, id, cx);
                                                  });
                                              }))));
    // Status and error are tested separately, so both lines can appear at once.
    if (d.cuts_status) {
        controls.child(div().id("cuts-status").w_full().min_w(px(0)).text_xs().text_color(neutral(600)).whitespace_normal().child(
            *d.cuts_status));
    }
    if (d.cuts_error) {
        // Wrapped in the column, so that a long error is read whole rather than clipped.
        controls.child(div()
                           .id("cuts-error")
                           .w_full()
                           .min_w(px(0))
                           .text_xs()
                           .text_color(palette_color("red", 600))
                           .whitespace_normal()
                           .child(*d.cuts_error));
    }

    // The column keeps its 280 pixels, so changes of the window's width go to the right column.
    // The caption adds one to the zero-based index: index 2 of 3 pages reads "Page 3/3". The
    // forward buttons compare page + 1 with the count instead of subtracting one from the count,
    // which would wrap around for an unsigned count of zero.
    return div()
        .id("cuts-list-column")
        .flex_col()
        .w(px(280))
        .h_full()
        .flex_shrink_0()
        .gap(rems(0.5f))
        .overflow_hidden()
        .child(div().flex_row().w_full().items_center().justify_between().child(render_section_title("Saved Cuts")))
        .child(render_card_box(white())
                   .id("cuts-list-card")
                   .flex_col()
                   .flex_1()
                   .min_h(px(0))
                   .p(rems(0.75f))
                   .gap(rems(0.5f))
                   .overflow_hidden()
                   .child(div()
                              .flex_row()
                              .w_full()
                              .items_center()
                              .justify_between()
                              .gap(rems(0.5f))
                              .child(render_caption_string("Page " + std::to_string(page + 1) + "/" +
                                                           std::to_string(pages)))
                              .child(div()
                                         .flex_row()
                                         .items_center()
                                         .gap(rems(0.25f))
                                         .child(page_button("cuts-page-first", "First page", "page-first.svg",
                                                            page == 0, view, &show_first_saved_cuts_page))
                                         .child(page_button("cuts-page-prev", "Previous page", "page-previous.svg",
                                                            page == 0, view, &show_previous_saved_cuts_page))
                                         .child(page_button("cuts-page-next", "Next page", "page-next.svg",
                                                            page + 1 >= pages, view, &show_next_saved_cuts_page))
                                         .child(page_button("cuts-page-last", "Last page", "page-last.svg",
                                                            page + 1 >= pages, view, &show_last_saved_cuts_page))))
                   .child(div()
                              .flex_col()
                              .flex_1()
                              .min_h(px(0))
                              .min_w(px(0))
                              .h_full()
                              .gap(rems(0.75f))
                              .overflow_hidden()
                              .child(render_card_box(neutral(200), neutral(300))
                                         .id("cuts-list-header")
                                         .flex_row()
                                         .w_full()
                                         .items_center()
                                         .justify_between()
                                         .p(rems(0.25f))
                                         .gap(rems(0.5f))
                                         .child(div()
                                                    .text_size(rems(0.875f))
                                                    .font_bold()
                                                    .child("Cuts (" + std::to_string(n) + ")")))
                              .child(std::move(rows)))
                   .child(std::move(controls)));
}

//! A short input of the export row with its name before it.
Element labelled_field(std::string_view label, Element input) {
    // The inputs ask for full width, so the 88 pixel box is what decides their size. The unwrapped
    // label and the ban on shrinking keep name and field whole when the row gets narrow; the file
    // name input gives way instead.
    return div()
        .flex_row()
        .items_center()
        .gap(rems(0.375f))
        .flex_shrink_0()
        .child(div().text_xs().text_color(neutral(600)).whitespace_nowrap().child(std::string(label)))
        .child(div().w(px(88)).child(std::move(input)));
}

// Builds the export form. A running export locks the folder field, the folder chooser and the
// export button, while file name, height and FPS stay editable. The export button depends on the
// draft having clips, not on a saved cut id.
Element render_export_card(DesktopHome& home, Window& window, WeakEntity<DesktopHome> view) {
    const CutDraft& d = home.cuts.cut_draft;
    const bool running = d.export_running;
    return render_card_box(white())
        .id("cuts-export-card")
        .flex_col()
        .w_full()
        .min_w(px(0))
        .p(rems(0.75f))
        .gap(rems(0.5f))
        .child(render_section_title("Export"))
        .child(div()
                   .flex_row()
                   .w_full()
                   .items_center()
                   .gap(rems(0.5f))
                   .child(div().flex_1().min_w(px(280)).child(
                       input_box(window, "cuts-export-folder-input", home.inputs.export_folder, running)))
                   .child(widgets::Button("cuts-export-choose-directory")
                              .label("Choose...")
                              .disabled(running)
                              .on_click(saved_cuts_tab_on_view(view, &start_choose_export_folder))))
        .child(
            div()
                .flex_row()
                .w_full()
                .items_center()
                .gap(rems(0.5f))
                .child(div().flex_1().min_w(px(0)).child(
                    input_box(window, "cuts-export-file-input", home.inputs.output_file_name, false)))
                .child(labelled_field("Height",
                                      input_box(window, "cuts-export-height-input", home.inputs.export_height, false)))
                .child(labelled_field("FPS", input_box(window, "cuts-export-fps-input", home.inputs.export_fps, false)))
                .child(widgets::Button("cuts-export")
                           .label(running ? "Exporting..." : "Export")
                           .custom(build_blue_outline_button_colors())
                           .disabled(running || d.clips.empty())
                           .on_click(saved_cuts_tab_on_view(view, &export_saved_cut))));
}

// Looks up the still for the current clip in the thumbnail cache. Without a clip, or when the
// lookup has no file, the player is given no still. The path is turned into a string of its own
// here, because the file pointer comes from the local lookup result.
std::optional<ImageSource> preview_still(const DesktopHome& home) {
    const auto* clip = current_clip(home.cuts.cut_draft);
    if (!clip) return std::nullopt;
    const ThumbnailLookup lookup = cached_clip_thumbnail_path(
        clip->source_video_id, clip->source_run_id ? std::optional<std::string_view>(*clip->source_run_id) : std::nullopt,
        clip->source_path, clip->start_offset_seconds);
    if (const auto* file = lookup.file()) return ImageSource{file->string(), 0, {}};
    return std::nullopt;
}

//! What the page's preview shows: only the current clip's recording from that clip's start,
//! never what another page or an earlier cut pointed the shared preview at.
struct CutsPreview {
    PreviewSourceState source;
    // A view, not a string: the struct is returned by value, so the text has to outlive the
    // function that sets it. The messages used here are literals, which do.
    std::string_view empty_message = "Play a clip to preview it here.";
};

// Tries the cases in a fixed order: the shared preview if it fits the clip, then a known missing
// file, then a pending check. If none applies, the source stays in its default state and the
// message is the one that asks for a clip to be played.
CutsPreview cuts_preview(const DesktopHome& home) {
    CutsPreview out;
    const auto* clip = current_clip(home.cuts.cut_draft);
    if (!clip) {
        // No clip to play: the selected video's own preview may show, nothing else.
        const PreviewSource* ready = home.preview_source.ready();
        const auto& details = home.selected_video_details;
        // Only the video's own path is trimmed before the comparison, so the preview's path has to
        // be stored trimmed already, or the two would not match.
        if (ready && details && details->input_path && ready->path == trim(*details->input_path)) {
            out.source = home.preview_source;
        }
        return out;
    }
    const std::string path(trim(clip->source_path));
    const double start = clip->start_offset_seconds;
    // The preview's start is compared in whole seconds, so the clip's start is rounded down: 12.9
    // becomes 12. Negative, infinite and NaN starts are replaced by 0 before the conversion. Code
    // that opens the preview for a clip has to round the same way, otherwise the equality below
    // fails and the preview stays empty.
    const std::uint64_t start_second =
        std::isfinite(start) && start >= 0 ? saturating_u64(std::floor(start)).value_or(0) : 0;
    const PreviewSource* ready = home.preview_source.ready();
    // Both path and start must agree. The same recording opened at 30 is not shown for a clip that
    // starts at 12. A match also wins over a recorded missing status for the path, since that is
    // tested only afterwards.
    if (ready && ready->path == path && ready->start_seconds == start_second) {
        out.source = home.preview_source;
    } else if (const auto status = home.source_check.unavailable_sources.status(path); status && !status->present) {
        // Reached only when a status is recorded and says the file is absent; a path with no
        // status yet falls through to the pending check. The hint after the message depends on
        // whether the file is on a network share.
        out.source = PreviewSourceState::unavailable(std::string(kVideoSourceUnavailable) + " " +
                                                     std::string(source_unavailable_hint(status->network_share)));
    } else if (home.source_check.source_check_pending_path == path && !(ready && ready->path == path)) {
        // A check of this clip's file, not a recheck of the same file shown from another start.
        out.empty_message = "Loading preview...";
    }
    return out;
}

}  // namespace

// Renders the whole page from the draft. The callbacks built here capture the weak view and plain
// values, never the home reference, because they run after this function has returned.
ui::Element render_saved_cuts_tab(DesktopHome& home, ui::Window& window, HomeContext& cx) {
    const WeakEntity<DesktopHome> view = cx.weak_entity();
    // Has to come before the draft is read: the clip pointer, the layout and the preview below are
    // all taken from the draft as this call leaves it.
    sync_active_saved_cut(home, cx);
    CutDraft& d = home.cuts.cut_draft;

    const Size viewport = page_viewport(home, window);
    const SavedCutsPageLayout layout = saved_cuts_page_layout(viewport.width, viewport.height, d.split_ratio);
    const auto* clip = current_clip(d);

    // Given to the player so that it can report how long the hover lasts. It only stores the
    // deadline and requests no redraw itself.
    PreviewHoverDeadlineFn hover = [view](ui::Clock::time_point until, App& app) {
        view.update(app, [&](DesktopHome& h, Context<DesktopHome>&) { h.preview.preview_hover_until = until; });
    };
    const CutsPreview preview = cuts_preview(home);
    // The height comes from the layout and the pane may not shrink, so a column that is too short
    // scrolls instead of squeezing the picture. The native preview is allowed only if this page's
    // own source is ready and the window permits it; a ready shared preview that belongs to
    // something else does not count.
    Element upper = render_card_box(white())
                        .id("cuts-preview-pane")
                        .flex_col()
                        .w_full()
                        .h(px(layout.upper))
                        .min_h(px(180))
                        .flex_shrink_0()
                        .overflow_hidden()
                        .p(rems(0.75f))
                        .gap(rems(0.5f))
                        .child(render_preview_player(hover, preview.source, preview_still(home),
                                                     preview.source.ready() && home.native_preview_may_show(window),
                                                     window, home.settings.video_preview_volume, layout.preview,
                                                     preview.empty_message));

    // Takes the share from the heights being drawn, so that a drag starts where the handle is
    // seen: 300 of 500 available pixels gives 0.6. The stored ratio stands in when nothing is
    // available, which avoids a division by zero.
    const float share = layout.available > 0 ? layout.upper / layout.available : d.split_ratio;
    // The share and the extent are fixed at render time and handed over on mouse down, so the drag
    // begins with the geometry that was on screen.
    Element handle = render_split_handle("cuts-split-handle", d.split_drag.has_value(), neutral_split_handle_look(),
                                         [view, share, extent = layout.available](float pointer_y, App& app) {
                                             view.update(app, [&](DesktopHome& h, Context<DesktopHome>& hcx) {
                                                 on_cuts_split_handle_mouse_down(h, pointer_y, share, extent, hcx);
                                             });
                                         });

    // The lower pane fills the rest of the column and is never lower than what it holds: where
    // the column has no room for it, the column scrolls.
    Element lower = div()
                        .id("cuts-timeline-pane")
                        .flex_col()
                        .w_full()
                        .min_h(px(std::max(layout.lower, 128.0f)))
                        .flex_grow()
                        .flex_shrink_0()
                        .gap(rems(0.5f))
                        .child(div()
                                   .flex_row()
                                   .w_full()
                                   .items_center()
                                   .justify_between()
                                   .gap(rems(0.5f))
                                   .child(render_section_title("Timeline"))
                                   .child(div()
                                              .flex_row()
                                              .items_center()
                                              .gap(rems(0.5f))
                                              .child(stepper("Before", clip ? clip_side(clip->before_seconds) : 0,
                                                             clip != nullptr, view, &step_clip_before_seconds))
                                              .child(stepper("After", clip ? clip_side(clip->after_seconds) : 0,
                                                             clip != nullptr, view, &step_clip_after_seconds))))
                        .child(render_cuts_timeline(home, window, cx))
                        .child(render_export_card(home, window, view));

    // Stacks the upper pane, the handle and the lower pane in one scrolling column. The upper pane
    // is at least 180 pixels high and the lower one at least 128, even if the layout gives it 90;
    // when the sum exceeds the column, the scroll takes up the rest.
    Element right = render_card_box(neutral(100))
                        .id("cuts-right-column")
                        .flex_col()
                        .w_full()
                        .h_full()
                        .flex_1()
                        .min_w(px(0))
                        .min_h(px(0))
                        .p(rems(0.75f))
                        .gap(rems(0.25f))
                        .overflow_y_scroll()
                        .track_scroll(window.scroll_handle("cuts-right-column-scroll"))
                        .child(std::move(upper))
                        .child(std::move(handle))
                        .child(std::move(lower));
    // The move and release handlers go on the whole column, not on the handle, so a drag goes on
    // when the pointer slips off the narrow handle.
    right = track_split_drag(std::move(right), view, &on_cuts_split_handle_mouse_move, &on_cuts_split_handle_mouse_up);

    const FocusHandle focus = home.focus_handle;
    Element page = page_column()
                       .id("cuts-page")
                       .relative()
                       .track_focus(focus)
                       .on_key_down([view](const KeyDownEvent& event, EventContext& ecx) {
                           // Set by the callback through a reference, so it is only meaningful
                           // because the update finishes before the test below. It starts as
                           // false, which lets the key pass on if the handler does not claim it.
                           bool used = false;
                           view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& hcx) {
                               used = on_saved_cuts_key_down(h, ecx.window(), event.keystroke.key, hcx);
                           });
                           // Only a key the page has used is stopped; others continue to the
                           // elements around it.
                           if (used) ecx.stop_propagation();
                       })
                       .child(div()
                                  .flex_row()
                                  .items_start()
                                  .size_full()
                                  .min_w(px(0))
                                  .min_h(px(0))
                                  .p(rems(0.75f))
                                  .gap(rems(0.75f))
                                  .child(render_list_column(home, window, view))
                                  .child(std::move(right)));
    // Added after the two columns so that the dragged clip is drawn over them.
    if (auto overlay = render_cut_drag_overlay(home, window, cx)) page.child(std::move(*overlay));
    // Wraps the finished page, overlay included, so a clip drag is followed across both columns.
    // The page is moved from here, so children must be added before this line.
    return track_cut_clip_drag(std::move(page), view, window);
}

}  // namespace orvane::desktop
