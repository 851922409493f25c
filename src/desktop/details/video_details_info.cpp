/*
 * Builds the body of the Details dialog from a loaded run: four cards appended to the caller's
 * container in a fixed order. Most rows are plain texts made here from the run's fields, while the
 * drone and VTX rows are popover triggers that read the selected video from the home state. The
 * caller therefore has to pass the details held in that same state, or the rows would describe two
 * different runs. The small text functions decide what a missing or blank value looks like and
 * touch no state.
 */
#include "desktop/details/video_details_info.hpp"

#include "desktop/chart_helpers.hpp"
#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/metadata/correction_card.hpp"
#include "desktop/metadata/video_metadata_popover.hpp"
#include "desktop/home/text_keys.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;
using core::service::EventKeyCount;
using core::service::VideoDetails;
using core::service::VideoMetricRange;

// An upper size, not a fixed one: the box around the trigger may shrink to the room the row has.
constexpr float kMetadataTriggerWidth = 230;

Element card(std::string_view id) {
    return div()
        .id(id)
        .flex_col()
        .gap(px(4))
        .p(px(10))
        .border(1)
        .border_color(neutral(300))
        .rounded(rems(0.25f))
        .bg(neutral(200));
}

Element card_title(std::string text) {
    return div().text_sm().font_family(kHeadingFamily).font_bold().child(std::move(text));
}

Element empty_line(std::string_view text) { return div().text_sm().text_color(neutral(600)).child(std::string(text)); }

Element error_line(std::string text, std::string_view id) {
    return div().id(id).text_xs().text_color(widgets::palette_color("red", 600)).child(std::move(text));
}

// Label and value are joined into one string before they get here, so a selection can cover both.
Element info_row(std::string_view id, std::string text, Window& window, App& app) {
    return render_selectable_text_view(id, std::move(text), window, app);
}

// The drone and VTX rows take no value from `d`; they look it up in `home`, because their popovers
// edit the selected video.
Element info_card(const VideoDetails& d, DesktopHome& home, Window& window, Context<DesktopHome>& cx) {
    App& app = cx.app();
    Element info = card("videos-details-info");
    // A summary that is absent shows as "-", whereas one stored as an empty string leaves nothing
    // after the label.
    info.child(render_section_title("Info"))
        .child(info_row("videos-details-info-path", "Path: " + preferred_video_file_name(d), window, app))
        .child(info_row("videos-details-info-file", "File: " + d.input_file_name, window, app))
        .child(info_row("videos-details-info-video-id", "Video ID: " + d.video_id, window, app))
        .child(info_row("videos-details-info-run-id", "Run ID: " + d.run_id, window, app))
        .child(info_row("videos-details-info-run-time", "Run time: " + format_utc_timestamp(d.run_ts), window, app))
        .child(info_row("videos-details-info-duration",
                        "Video duration: " + format_optional_clock_duration(d.video_duration_seconds), window, app))
        .child(info_row("videos-details-info-last-seen", "Last seen: " + format_utc_timestamp(d.last_seen_at), window,
                        app))
        .child(render_metadata_value_row(home, "videos-details-info-drone", "Drone",
                                         MetadataTarget{MetadataTarget::DroneName{}}, window, cx))
        .child(render_metadata_value_row(home, "videos-details-info-vtx", "VTX",
                                         MetadataTarget{MetadataTarget::VtxType{}}, window, cx))
        .child(info_row("videos-details-info-summary", "Summary: " + d.video_summary.value_or("-"), window, app))
        .child(info_row("videos-details-info-events", "Timeline events: " + std::to_string(d.event_count), window,
                        app))
        .child(info_row("videos-details-info-range",
                        "Timeline range: " + format_utc_timestamp(d.start_ts) + " - " + format_utc_timestamp(d.end_ts),
                        window, app));
    return info;
}

// The view holds references into the home state, so it is read here and not kept. An error
// replaces the note and the "no records" line, but corrections already in the list are still drawn
// below it.
Element corrections_card(const CorrectionsView& view, const WeakEntity<DesktopHome>& weak, Window& window, App& app) {
    Element box = card("videos-details-corrections");
    box.child(card_title("Corrections (" + std::to_string(view.corrections.size()) + ")"));
    if (view.error) {
        box.child(error_line(*view.error, "videos-details-corrections-error"));
    } else {
        // The note does not depend on there being corrections: with an empty list it appears above
        // the "no records" line.
        if (view.diff_note && !view.diff_note->empty()) {
            box.child(error_line(*view.diff_note, "videos-details-corrections-note"));
        }
        if (view.corrections.empty()) {
            box.child(div()
                          .id("videos-details-corrections-empty")
                          .text_xs()
                          .text_color(neutral(600))
                          .child("No correction records for this video yet."));
            return box;
        }
    }
    // The diffs and the expanded set are passed whole to each card, along with its position in the
    // list.
    for (std::size_t i = 0; i < view.corrections.size(); ++i) {
        box.child(render_correction_card(i, view.corrections[i], view.diffs, view.expanded, weak, window, app));
    }
    return box;
}

}  // namespace

// Underscores become spaces before the white space is squeezed, so a doubled one leaves a single
// gap: "power__loop" turns into "power  loop" and then "power loop". In the other order the two
// spaces would stay.
std::string event_count_label(std::string_view event_key) {
    std::string spaced(trim(event_key));
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    std::string label = orvane::collapse_whitespace(spaced);
    // Falls back to the key exactly as passed in, not the trimmed copy, so the row still has
    // something that identifies it.
    if (label.empty()) return std::string(event_key);
    return label;
}

// The unit comes from the metric's name alone, so both bounds of a range are shown in the same
// unit.
std::string metric_bound_text(std::string_view metric_name, std::optional<double> value) {
    if (!value) return "-";
    const MetricUnit unit = metric_unit_for_name(metric_name);
    if (unit == MetricUnit::None) return format_axis_value(*value);
    return format_metric_value(unit, *value);
}

// Trimming only decides whether there is a name; a name with outer spaces is returned with them.
std::string drone_trigger_text(const std::optional<std::string>& drone_name) {
    if (drone_name && !trim(*drone_name).empty()) return *drone_name;
    return "Select drone";
}

// Unlike the drone text, this tells two empty cases apart: no stored value gives the prompt
// "Select VTX", while a stored blank gives "-".
std::string vtx_trigger_text(const std::optional<std::string>& vtx_type) {
    if (!vtx_type) return "Select VTX";
    if (trim(*vtx_type).empty()) return "-";
    return camera_kind_label(*vtx_type);
}

// Works without loaded details too: both triggers then show their prompts, as for a value that was
// never set.
Element render_metadata_value_row(DesktopHome& home, std::string_view id, std::string_view label,
                                  MetadataTarget target, Window& window, Context<DesktopHome>& cx) {
    const auto& details = home.selected_video_details;
    MetadataPopoverArgs trigger;
    trigger.key = metadata_popover_id(target);
    // The key and the label are taken from `target` before it is moved into the trigger below;
    // after that move it must not be read.
    if (std::holds_alternative<MetadataTarget::DroneName>(target.value)) {
        trigger.label = drone_trigger_text(details ? details->drone_name : std::nullopt);
    } else {
        trigger.label = vtx_trigger_text(details ? details->vtx_type : std::nullopt);
    }
    trigger.target = std::move(target);
    trigger.begin_on_press = true;
    trigger.full_width_trigger = true;
    trigger.editable = true;
    // The fixed label width makes the triggers of the Drone and VTX rows start at the same x
    // position.
    return div()
        .id(id)
        .flex_row()
        .items_center()
        .gap(px(8))
        .child(div().w(px(48)).flex_shrink_0().text_sm().text_color(neutral(700)).child(std::string(label)))
        .child(div()
                   .w(px(kMetadataTriggerWidth))
                   .max_w(full())
                   .min_w(px(0))
                   .child(render_video_metadata_popover(home, window, cx, trigger)));
}

// The id is built from the row's position rather than its key, so two rows with the same key still
// get different ids.
Element render_event_count_row(const EventKeyCount& count, std::size_t position, Window& window, App& app) {
    return render_selectable_text_view(element_id("videos-details-event-count-label", position),
                                       event_count_label(count.event_key) + ": " + std::to_string(count.count), window,
                                       app);
}

// Each bound is formatted on its own, so a range may be half open: with no minimum and a maximum,
// the text after the label starts with "- - ".
Element render_metric_range_row(const VideoMetricRange& range, std::size_t position, Window& window, App& app) {
    return render_selectable_text_view(element_id("videos-details-metric-range", position),
                                       osd_metric_label(range.metric_name) + ": " +
                                           metric_bound_text(range.metric_name, range.min_value) + " - " +
                                           metric_bound_text(range.metric_name, range.max_value),
                                       window, app);
}

// Takes the container by value and hands it back, so the caller has to use the returned element;
// the one it moved in is spent.
Element render_video_details_info(Element container, const VideoDetails& details, DesktopHome& home, Window& window,
                                  Context<DesktopHome>& cx, const CorrectionsView& corrections) {
    App& app = cx.app();
    container.child(info_card(details, home, window, cx));

    Element counts = card("videos-details-event-counts");
    // The number in the title is how many kinds of maneuver are listed, not their sum: two entries
    // with counts 3 and 5 give "(2)".
    counts.child(card_title("Maneuver counts (" + std::to_string(details.event_counts.size()) + ")"));
    if (details.event_counts.empty()) counts.child(empty_line("No maneuver counts for this run."));
    for (std::size_t i = 0; i < details.event_counts.size(); ++i) {
        counts.child(render_event_count_row(details.event_counts[i], i, window, app));
    }
    container.child(std::move(counts));

    Element metrics = card("videos-details-metrics");
    metrics.child(card_title("Metrics (" + std::to_string(details.metric_ranges.size()) + ")"));
    // The card stays in place when there is nothing to list, so the title with "(0)" and this line
    // show that the run has no metrics.
    if (details.metric_ranges.empty()) metrics.child(empty_line("No metrics for this run."));
    for (std::size_t i = 0; i < details.metric_ranges.size(); ++i) {
        metrics.child(render_metric_range_row(details.metric_ranges[i], i, window, app));
    }
    container.child(std::move(metrics));

    // Gets a weak handle instead of `home`, since the cards' handlers may run after this render.
    container.child(corrections_card(corrections, cx.weak_entity(), window, app));
    return container;
}

}  // namespace orvane::desktop
