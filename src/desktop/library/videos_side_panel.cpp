/*
 * Draws the side panel's preview area for the selected video: an error line, the badges and
 * actions, the player with its poster, the box for an unreachable source and the status texts
 * under it. Each render reads its state afresh from DesktopHome, which the click and key handlers
 * here change before calling cx.notify() to have it redrawn. The poster comes from a native
 * preview snapshot or the selected video's thumbnail. Arrow keys are turned into an event index by
 * a pure function and then handed to the event replay.
 */
#include "desktop/library/videos_side_panel.hpp"
#include "desktop/video_timeline/video_timeline.hpp"

#include "desktop/event_dedupe.hpp"
#include "desktop/home/home.hpp"
#include "desktop/preview/preview_player.hpp"
#include "desktop/library/video_badges.hpp"
#include "desktop/library/videos_tab.hpp"
#include "desktop/preview/native_coordination.hpp"
#include "desktop/library/video_actions.hpp"
#include "desktop/media_paths.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"

#include <algorithm>

namespace orvane::desktop {

using namespace orvane::ui;
using widgets::palette_color;

namespace {

constexpr float kMessageLineHeight = 44;  // with the column's gap, the layout's 52 px
// Used for the left, right and top offsets, and twice in the height limit so that the same gap
// remains below the box.
constexpr float kSourceBoxInset = 12;

// Prefers the row of the selected run and otherwise falls back to the first row of the same video;
// null when nothing is selected or the video is not among the loaded rows. The pointer leads into
// home.library_rows, so it must not be kept across a change to that list.
const core::service::ProcessedFileRow* selected_row(const DesktopHome& home) {
    if (!home.selected_video_id) return nullptr;
    const core::service::ProcessedFileRow* first = nullptr;
    for (const auto& row : home.library_rows) {
        if (row.video_id != *home.selected_video_id) continue;
        if (home.selected_run_id && row.run_id == *home.selected_run_id) return &row;
        if (first == nullptr) first = &row;
    }
    return first;
}

//! The selected video's thumbnail as the table resolves it: from the details when loaded, else
//! from its library row.
ThumbnailLookup selected_thumbnail(const DesktopHome& home) {
    const ThumbnailLookups& lookups = home.videos.thumbnail_lookups;
    // Loaded details settle the matter even when they carry no thumbnail: the library row is then
    // not consulted.
    if (const auto& details = home.selected_video_details) {
        return lookups.video(
            details->thumbnail_uri ? std::optional<std::string_view>(*details->thumbnail_uri) : std::nullopt,
            details_thumbnail_request(&*details));
    }
    if (const auto* row = selected_row(home)) {
        return lookups.video(row->thumbnail_uri ? std::optional<std::string_view>(*row->thumbnail_uri) : std::nullopt,
                             video_row_thumbnail_request(*row));
    }
    // Reached when nothing is selected, or when the selected video has neither details nor a
    // loaded row.
    return {ThumbnailLookup::Absent{}};
}

// Any source other than Explicit is reported as automatic, so a newly added source kind would
// count as automatic too.
std::optional<BadgeLocation> badge_location(const core::service::VideoDetails& details) {
    if (!details.location) return std::nullopt;
    return BadgeLocation{details.location->latitude, details.location->longitude,
                         details.location->source != core::service::locations::VideoLocationSource::Explicit};
}

// The height is fixed and overflow is clipped, so a long message cannot push the player down or
// change the layout's sums.
Element render_message_line(std::string text) {
    return div()
        .id("videos-preview-message")
        .flex_row()
        .items_center()
        .flex_shrink_0()
        .w_full()
        .h(px(kMessageLineHeight))
        .px(px(10))
        .rounded(rems(0.25f))
        .border(1)
        .border_color(palette_color("red", 200))
        .bg(palette_color("red", 50))
        .text_xs()
        .text_color(palette_color("red", 700))
        .overflow_hidden()
        .child(div().min_w(px(0)).child(std::move(text)));
}

// The badge strip exists only with a selection, while the actions are rendered either way.
Element render_panel_header(DesktopHome& home, Window& window, Context<DesktopHome>& cx) {
    Element header = div().id("videos-panel-header").flex_col().flex_shrink_0().gap(px(6));
    if (home.selected_video_id) {
        const auto& details = home.selected_video_details;
        // Wraps to a second line in a narrow panel rather than cutting the last badge.
        Element strip = div().id("videos-badges").flex_row().flex_wrap().items_center().gap(px(8));
        // Missing details switch the strip to placeholders, so a video that is still loading is
        // not labelled as having no VTX type or location. The media profile is kept apart from the
        // details, in home.videos.
        header.child(render_video_row_badges(std::move(strip), details ? details->vtx_type : std::nullopt,
                                             !details.has_value(), home.videos.selected_source_profile,
                                             details ? badge_location(*details) : std::nullopt, cx.weak_entity()));
    }
    return std::move(header).child(render_video_actions(home, window, cx));
}

// Does not shrink, so a short panel clips the text at the area's edge instead of squeezing it.
Element panel_text(std::string_view id, std::string text, Hsla color) {
    return div().id(id).flex_shrink_0().text_xs().text_color(color).child(std::move(text));
}

//! The box over the player that says its source is unreachable. Over a short player it
//! scrolls, so that its buttons stay in reach.
Element render_source_box(const DesktopHome& home, const WeakEntity<DesktopHome>& view, float max_height,
                          Window& window) {
    const auto& notice = home.source_check.source_unavailable_notice;
    // The caller passes the player's height less both insets: a 200 px player leaves 200 - 24 =
    // 176 px. A player under 24 px would give a negative height, hence the clamp to 0. The body
    // text is the notice's hint or, without a notice, the library's source error.
    Element box = div()
                      .id("videos-source-error")
                      .absolute()
                      .left(px(kSourceBoxInset))
                      .right(px(kSourceBoxInset))
                      .top(px(kSourceBoxInset))
                      .max_h(px(std::max(max_height, 0.0f)))
                      .flex_col()
                      .gap(px(6))
                      .p(px(10))
                      .rounded(px(6))
                      .border(1)
                      .border_color(palette_color("red", 300))
                      .bg(white())
                      .shadow(BoxShadow{black().opacity(0.12f), {0, 2}, 8, 0})
                      .overflow_x_hidden()
                      .overflow_y_scroll()
                      .track_scroll(window.scroll_handle("videos-source-error-scroll"))
                      .child(div()
                                 .id("videos-source-error-title")
                                 .flex_shrink_0()
                                 .flex_row()
                                 .items_center()
                                 .gap(px(6))
                                 .text_size(rems(0.875f))
                                 .font_semibold()
                                 .text_color(palette_color("red", 700))
                                 .child(div()
                                            .flex_row()
                                            .items_center()
                                            .justify_center()
                                            .flex_shrink_0()
                                            .size(px(16))
                                            .rounded_full()
                                            .bg(palette_color("red", 600))
                                            .text_color(white())
                                            .text_size(px(11))
                                            .font_bold()
                                            .child("!"))
                                 .child("Video source unavailable"))
                      .child(panel_text("videos-source-error-body",
                                        notice ? notice->hint : home.library_source_error.value_or(std::string()),
                                        neutral(700)));
    // The details text and both buttons belong to a notice. A box raised only by
    // library_source_error ends here, with its title and body.
    if (!notice) return box;
    if (home.source_check.source_error_details_expanded) {
        box.child(div()
                      .id("videos-source-error-details-text")
                      .flex_shrink_0()
                      .p(px(6))
                      .rounded(px(4))
                      .bg(neutral(50))
                      .border(1)
                      .border_color(neutral(200))
                      .text_xs()
                      .text_color(neutral(600))
                      .child(notice->details));
    }
    // Turns a plain handler function into a click listener. The listener copies the view and the
    // function pointer, so it stays valid after this render returns. It does not notify by itself;
    // the handlers used here do.
    const auto on_view = [view](void (*handler)(DesktopHome&, Context<DesktopHome>&)) {
        return [view, handler](const ClickEvent&, EventContext& ecx) {
            view.update(ecx.app(), [handler](DesktopHome& home, Context<DesktopHome>& cx) { handler(home, cx); });
        };
    };
    return std::move(box).child(
        div()
            .flex_row()
            .flex_shrink_0()
            .gap(px(6))
            .child(widgets::Button("videos-source-error-details")
                       .label(home.source_check.source_error_details_expanded ? "Hide details" : "Details")
                       .custom(build_neutral_outline_button_colors())
                       .compact()
                       .on_click(on_view(&toggle_source_error_details)))
            .child(widgets::Button("videos-source-error-go-offline")
                       .label("Go offline")
                       .custom(build_blue_outline_button_colors())
                       .compact()
                       .tooltip("Keep using cached visuals without touching source files")
                       .on_click(on_view(&go_offline))));
}

}  // namespace

// The order decides the text: no selection comes first, then a source check in progress, and the
// last message covers a selected video with neither.
std::string_view videos_preview_empty_message(const DesktopHome& home) {
    if (!home.selected_video_id) return kNoPreviewMessage;
    if (home.source_check.source_check_pending_path) return "Loading preview...";
    return kNoSelectedVideoPicture;
}

// Even when the native preview may show, the player has to wait for the selected video's details
// to load.
bool preview_player_permission(const DesktopHome& home) {
    return native_preview_may_show(home) && home.selected_video_details.has_value();
}

// Gathers two candidates, a snapshot of the native preview and the selected video's thumbnail, and
// gives a poster only if the combined lookup ends in a file. A pending or absent lookup gives
// nullopt.
std::optional<ImageSource> preview_poster_image(const DesktopHome& home, const Window& window) {
    std::optional<std::string> snapshot;
    // A snapshot is looked up by path and start time, which exist only once the source is ready;
    // until then the thumbnail is the sole candidate.
    if (const PreviewSource* ready = home.preview_source.ready()) {
        snapshot = find_native_preview_snapshot(window, PreviewSnapshotRequest{ready->path, ready->start_seconds});
    }
    // The view points into `snapshot`, which must stay alive across this call.
    const ThumbnailLookup poster = image_source_if_exists(
        selected_thumbnail(home), snapshot ? std::optional<std::string_view>(*snapshot) : std::nullopt);
    if (const auto* file = poster.file()) return ImageSource{file->string(), 0, {}};
    return std::nullopt;
}

// Switches to offline mode and clears the state of the online attempt: notice, errors, preview
// source, running check and debounce. Clearing both the notice and library_source_error is what
// makes the source box disappear on the next render.
void go_offline(DesktopHome& home, Context<DesktopHome>& cx) {
    if (const auto& notice = home.source_check.source_unavailable_notice) {
        // The notice is reset further down, so its hint, video and path have to be copied first.
        // Without a notice the three offline fields keep their earlier values.
        home.source_check.offline_source_hint = notice->hint;
        home.source_check.offline_source_video_id = notice->video_id;
        home.source_check.offline_source_path = notice->path;
    }
    home.offline_mode = true;
    home.source_check.source_unavailable_notice.reset();
    home.source_check.source_error_details_expanded = false;
    home.library_source_error.reset();
    home.library_preview_error.reset();
    // Drops a ready source as well, after which the poster can only come from the thumbnail.
    home.preview_source = PreviewSourceState{};
    // A check still running answers a path that is no longer pending, so its result is dropped.
    home.source_check.source_check_pending_path.reset();
    // Key and time are cleared as a pair, so neither is left describing a preview from before the
    // switch.
    home.source_check.preview_debounce_key.reset();
    home.source_check.preview_debounce_at.reset();
    cx.notify();
}

// go_offline also clears this flag, so a box shown after that starts with its details folded.
void toggle_source_error_details(DesktopHome& home, Context<DesktopHome>& cx) {
    home.source_check.source_error_details_expanded = !home.source_check.source_error_details_expanded;
    cx.notify();
}

// Pure index arithmetic without wrap-around: left at the first event and right at the last one
// return the same index again. An empty timeline or another key gives nullopt.
std::optional<std::size_t> timeline_key_target(std::string_view key, std::optional<std::size_t> focus,
                                               std::size_t count) {
    if (count == 0 || (key != "left" && key != "right")) return std::nullopt;
    // With no event focused yet, both keys start at the first one.
    if (!focus) return 0;
    const std::size_t last = count - 1;
    // The test for 0 keeps the unsigned subtraction from wrapping. The focus may be stale after
    // the list has shrunk: with focus 9 and 5 events, left gives min(8, 4) = 4, and right below
    // likewise gives 4. With focus 2 they give 1 and 3.
    if (key == "left") return *focus == 0 ? 0 : std::min(*focus - 1, last);
    return std::min(*focus + 1, last);
}

// Returns true only if a replay was started; in every other case the key is reported as not
// handled.
bool on_videos_timeline_key_down(DesktopHome& home, Window& window, std::string_view key, Context<DesktopHome>& cx) {
    if (key != "left" && key != "right") return false;
    // A focused text field needs the arrow keys for its cursor.
    if (home.is_text_input_focused(window.focused())) return false;
    // An open dialog covers the timeline, so the keys must not move the replay behind it.
    if (home.reanalyze_modal_open || home.details_modal_open || home.map_modal_open) return false;
    // Counts the events left after deduplication, so the target indexes that shorter list and not
    // home.timeline_events. If 10 events collapse to 6, the last target is 5.
    const std::size_t count =
        dedupe_timeline_events_in_window(home.timeline_events, home.settings.timeline_event_dedupe_window_seconds)
            .size();
    const auto target = timeline_key_target(key, home.timeline_focus, count);
    if (!target) return false;
    const TimelineScrollAlign align = key == "left" ? TimelineScrollAlign::Start : TimelineScrollAlign::End;
    // Also called when the target equals the current focus, so pressing right on the last event
    // asks for its replay again. A replay that does not start causes no redraw.
    if (!start_event_replay(home, *target, align, window, cx)) return false;
    cx.notify();
    return true;
}

// Stacks the parts from top to bottom in a column of fixed height, with the sizes taken from
// `layout`. Whatever does not fit is clipped.
Element render_videos_preview_area(DesktopHome& home, Window& window, Context<DesktopHome>& cx,
                                   const VideosPageLayout& layout) {
    const WeakEntity<DesktopHome> view = cx.weak_entity();
    const bool selected = home.selected_video_id.has_value();
    const bool details = home.selected_video_details.has_value();
    // Either signal raises the box, but only the notice brings details and buttons with it.
    const bool source_box = home.library_source_error || home.source_check.source_unavailable_notice;

    Element area = div()
                       .id("videos-preview-area")
                       .flex_col()
                       .gap(px(8))
                       .w_full()
                       .h(px(layout.preview_height))
                       .flex_shrink_0()
                       .overflow_hidden();
    if (home.library_preview_error) area.child(render_message_line(*home.library_preview_error));
    area.child(render_panel_header(home, window, cx));

    // Stores the deadline without notifying, so recording a hover does not by itself ask for
    // another render.
    PreviewHoverDeadlineFn hover = [view](ui::Clock::time_point until, App& app) {
        view.update(app, [until](DesktopHome& h, Context<DesktopHome>&) { h.preview.preview_hover_until = until; });
    };
    // Relative, because the source box is positioned absolutely against it.
    Element player_box = div()
                             .id("videos-player-box")
                             .relative()
                             .flex_shrink_0()
                             .w(px(layout.preview_width))
                             .h(px(layout.video_height))
                             .child(render_preview_player(hover, home.preview_source,
                                                          preview_poster_image(home, window),
                                                          preview_player_permission(home), window,
                                                          home.settings.video_preview_volume, layout.video_height,
                                                          videos_preview_empty_message(home)));
    // The box sits over the player, which shows only its poster while the source is unreachable.
    if (source_box) player_box.child(render_source_box(home, view, layout.video_height - 2 * kSourceBoxInset, window));
    area.child(std::move(player_box));

    // Not shown under the source box, nor while details are already present, so reloading them
    // does not bring the line back.
    if (!source_box && home.selected_video_loading && !details) {
        area.child(panel_text("videos-details-loading", "Loading video details...", neutral(500)));
    }
    // Shown even alongside the source box, unlike the loading line.
    if (home.details_error) area.child(panel_text("videos-details-error", *home.details_error, palette_color("red", 600)));
    if (!selected && !details) area.child(panel_text("videos-select-prompt", "Select a video row.", neutral(500)));
    return area;
}

}  // namespace orvane::desktop
