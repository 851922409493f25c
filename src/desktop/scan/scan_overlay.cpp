/*
 * Turns the state of the scan and of the reanalysis into one floating overlay, drawn either as a
 * small pill or as a card with the scan form and the activity list. Each render first asks whether
 * anything is to be drawn, then condenses the view into a ScanOverlaySummary, and both forms draw
 * from that summary. The summary is computed afresh and only reads the view, so nothing is cached
 * between frames. Where a scan and a reanalysis run together, the scan decides title, colours and
 * labels, while the progress adds up both. The buttons change the overlay's state through handlers
 * holding a weak reference to the view.
 */
#include "desktop/scan/scan_overlay.hpp"

#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/scan/scan_texts.hpp"
#include "desktop/home/listeners.hpp"
#include "desktop/home/pages.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/paint.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"
#include "widgets/theme.hpp"
#include "widgets/tooltip.hpp"

#include <algorithm>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

constexpr float kCollapsedBarWidth = 220;
constexpr float kCollapsedHeight = 36;  // the pill's border box
constexpr float kOverlayMargin = 16;    // from the window's right and bottom edges
constexpr float kCardMaxWidth = 560;
constexpr float kCardPadding = 12;
constexpr float kCardGap = 12;
constexpr float kHeaderHeight = 22;
// Padding, header and gap above the card's scrolling body.
constexpr float kCardChrome = 2 * kCardPadding + kHeaderHeight + kCardGap + 2;
// What the body holds beside the issue list: the form and the section's other rows, or,
// while work runs, the progress, notice, current item and settings rows.
constexpr float kFormAndSectionRoom = 240;
// Smaller than the idle room because the scan form is not drawn while work runs.
constexpr float kBusySectionRoom = 150;

// The glyph is a view, so it must point at text that outlives the struct; phase_look gives it
// string literals.
struct PhaseLook {
    std::string_view glyph;
    Hsla color;
};

// Idle, Starting, Scanning and Stopping share the default look, a neutral colour without a glyph.
// An empty glyph is a valid result: the pill then leaves its glyph element out.
PhaseLook phase_look(ScanRunState phase) {
    switch (phase) {
        case ScanRunState::BackingOff: return {"", widgets::palette_color("yellow", 600)};
        case ScanRunState::FileError:
        case ScanRunState::Failed: return {"X", widgets::palette_color("red", 500)};
        case ScanRunState::Completed: return {"✓", widgets::palette_color("green", 500)};
        case ScanRunState::Stopped: return {"■", widgets::palette_color("neutral", 600)};
        default: return {"", widgets::palette_color("neutral", 700)};
    }
}

bool failed_phase(ScanRunState phase) { return phase == ScanRunState::FileError || phase == ScanRunState::Failed; }

// A history entry may have no details; its run id then stands in, so that the row and the issue
// title still name the job.
std::string entry_name(const ScanActivityEntry& entry) {
    return entry.details ? preferred_video_file_name(*entry.details) : entry.run_id;
}

// Keeps current_stage to two cases, some text or no value, so that a reader of the summary need
// not test for an empty string as well.
std::optional<std::string> scan_overlay_non_empty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// Builds the issue for an error known only as raw text. The hints are looked up in the raw text,
// not in the described message, as describing may reword it. The raw text is kept as detail only
// when it differs, so that the same sentence is not listed twice.
ScanIssue issue_of_error(std::string title, std::string_view raw) {
    ScanIssue issue;
    issue.title = std::move(title);
    issue.message = describe_provider_error(raw);
    if (raw != issue.message) issue.detail = std::string(raw);
    issue.hints = ffmpeg_failure_hints(raw);
    return issue;
}

}  // namespace

// Expanded draws even with nothing to report, since the card also holds the scan form. Collapsed
// needs a report, so a pill with nothing to say disappears although the state stays Collapsed.
bool scan_overlay_should_draw(const DesktopHome& home) {
    switch (home.scan.scan_overlay_state) {
        case ScanOverlayState::Hidden: return false;
        case ScanOverlayState::Expanded: return true;
        case ScanOverlayState::Collapsed: return scan_overlay_has_report(home);
    }
    // Reached only by a value outside the three enumerators; it gives every path a return value.
    return false;
}

// The fill lies over the track as an absolute child and its width is computed in pixels: a bar 220
// wide at fraction 0.25 gets a fill of 55. The clamp keeps the fill within the track for a
// fraction below 0 or above 1.
Element render_scan_progress_bar(float width, float fraction, Hsla fill) {
    return div()
        .relative()
        .w(px(width))
        .h(px(8))
        .flex_shrink_0()
        .rounded(rems(0.25f))
        .bg(widgets::palette_color("neutral", 300))
        .child(div()
                   .absolute()
                   .top(px(0))
                   .left(px(0))
                   .h(px(8))
                   .w(px(width * std::clamp(fraction, 0.0f, 1.0f)))
                   .rounded(rems(0.25f))
                   .bg(fill));
}

// A bit over half the window, held between 240 and 420: a window 400 high gives 220, raised to
// 240; 600 gives 330; 800 gives 440, cut to 420.
float scan_overlay_card_max_height(float window_height) {
    return std::min(std::max(0.55f * window_height, 240.0f), 420.0f);
}

// Fills the summary in steps that build on each other: the history pass gives counts and pointers,
// these choose title, colours and current item, and the labels at the end read the issues and
// flags set before. Keep that order when adding a field.
ScanOverlaySummary build_scan_overlay_summary(const DesktopHome& home) {
    ScanOverlaySummary out;
    const bool scanning = home.scan.scan_running;
    const bool reanalysing = home.reanalysis.reanalysis_running;
    const DesktopSettings& s = home.settings;

    // One pass over the history: the counts and the first entries of each kind.
    std::size_t running = 0, completed = 0, failed = 0;
    // These point into activity_entries and hold only while that vector is unchanged, which is so
    // for the whole of this function. As the entries are ordered newest first, the first one met
    // of a kind is also its newest.
    const ScanActivityEntry* first_running = nullptr;
    const ScanActivityEntry* first_queued = nullptr;
    const ScanActivityEntry* first_finished = nullptr;
    // Queued and stopped entries are not counted, as no later step needs their number; only
    // whether one exists matters, and the pointers tell that.
    for (const ScanActivityEntry& entry : home.scan.activity_entries) {
        switch (entry.state) {
            case ActivityState::Running:
                ++running;
                if (!first_running) first_running = &entry;
                break;
            case ActivityState::Queued:
                if (!first_queued) first_queued = &entry;
                break;
            case ActivityState::Completed:
                ++completed;
                if (!first_finished) first_finished = &entry;
                break;
            case ActivityState::Failed:
                ++failed;
                if (!first_finished) first_finished = &entry;
                break;
            case ActivityState::Stopped:
                if (!first_finished) first_finished = &entry;
                break;
        }
    }
    // Any trace of a scan or a job counts here, also a start that still waits for the provider
    // keys. A scan_error of blanks counts too, although the trimmed error below then stays unset.
    out.has_activity = home.scan.scan_error.has_value() || scanning || home.scan.scan_start_waits_for_keys ||
                       home.scan.scan_total != 0 ||
                       !home.scan.activity_entries.empty() || !home.scan.scan_issues.empty() ||
                       home.scan.scan_stop_counts.has_value() || home.scan.scan_done_counts.has_value();
    out.busy = scanning || reanalysing;

    // The error text, when there is one worth showing.
    std::optional<std::string> error;
    // Blank text is treated as no error, so a title such as "File error: " never ends after its
    // colon.
    if (home.scan.scan_error) {
        std::string trimmed(trim(*home.scan.scan_error));
        if (!trimmed.empty()) error = std::move(trimmed);
    }
    const ScanRunState phase = home.scan.scan_phase;

    // Title.
    if (!scanning && reanalysing) {
        out.title = "Re-analysis in progress";
    } else if (!scanning && first_finished) {
        // With no work running, the newest finished job names the title whatever the scan's phase
        // is: a stopped job gives "Re-analysis stopped" even when the phase is Completed. The
        // phase decides the title only during a scan, or when nothing runs and the history has no
        // finished entry.
        switch (first_finished->state) {
            case ActivityState::Completed: out.title = "Re-analysis complete"; break;
            case ActivityState::Stopped: out.title = "Re-analysis stopped"; break;
            default: out.title = "Re-analysis failed"; break;
        }
    } else {
        switch (phase) {
            case ScanRunState::Starting: out.title = "Starting scan"; break;
            case ScanRunState::Scanning: out.title = "Scanning"; break;
            case ScanRunState::BackingOff: out.title = error ? *error : "Backing off"; break;
            case ScanRunState::FileError: out.title = error ? "File error: " + *error : "File error"; break;
            case ScanRunState::Stopping: out.title = "Stopping scan..."; break;
            case ScanRunState::Completed: out.title = "Scan completed"; break;
            case ScanRunState::Stopped: out.title = "Scan stopped"; break;
            case ScanRunState::Idle:
                out.title = std::string(trim(home.scan.scan_status));
                break;
            default: out.title = error ? "Scan failed: " + *error : "Scan failed"; break;
        }
    }

    // Glyph and colours; a folder scan that counted every file ends done despite its file errors.
    PhaseLook look = phase_look(phase);
    // All files counted means done: 5 of 5 in phase FileError gets the green check, while 3 of 5
    // keeps the red X. The total must not be 0, as 0 of 0 would otherwise pass the comparison.
    const bool completed_folder = s.scan_path_target == ScanPathTarget::Directory && !scanning &&
                                  home.scan.scan_total != 0 && home.scan.scan_processed >= home.scan.scan_total &&
                                  phase == ScanRunState::FileError;
    if (completed_folder) look = {"✓", widgets::palette_color("green", 500)};
    const bool counts_completed = phase == ScanRunState::Completed || completed_folder;
    // The first match wins: live work comes before the history, and the history before the look of
    // the scan's phase. The glyph stays empty while a scan or a job runs.
    if (scanning) {
        out.accent_color = look.color;
        out.ring_color = widgets::palette_color("blue", 500);
    } else if (running != 0) {
        out.accent_color = widgets::palette_color("yellow", 600);
        out.ring_color = widgets::palette_color("blue", 500);
    } else if (first_finished && first_finished->state == ActivityState::Stopped) {
        out.glyph = "■";
        out.accent_color = out.ring_color = widgets::palette_color("neutral", 600);
    } else if (completed != 0) {
        out.glyph = "✓";
        out.accent_color = out.ring_color = widgets::palette_color("green", 500);
    } else if (failed != 0) {
        out.accent_color = out.ring_color = widgets::palette_color("red", 500);
    } else if (!home.scan.activity_entries.empty()) {
        out.accent_color = out.ring_color = widgets::palette_color("neutral", 600);
    } else {
        out.glyph = std::string(look.glyph);
        out.accent_color = out.ring_color = look.color;
    }

    // Current item: the scan's file, else the running (or, while busy, the queued) job.
    const ScanActivityEntry* current_entry = first_running ? first_running : (reanalysing ? first_queued : nullptr);
    // Two separate questions: whether a file was reported at all, which picks the label, and
    // whether its name has visible text, which picks the name. A scan without a file yet shows the
    // scan path as "Queued".
    const bool file_present = home.scan.scan_current_file.has_value();
    const bool file_named = file_present && !trim(*home.scan.scan_current_file).empty();
    if (file_named || scanning) {
        out.current_name = file_named ? *home.scan.scan_current_file : s.scan_path;
        out.current_label = file_present ? "Analyzing" : "Queued";
        out.current_stage = scan_overlay_non_empty(
            pipeline_stage_label(std::nullopt, home.scan.scan_stage, home.scan.scan_current_detail));
        // The completed test comes before the failed one, because a fully counted folder scan is
        // still in phase FileError; the other way round it would get kind 3 instead of 1.
        if (scanning) {
            out.current_kind = 0;
        } else if (counts_completed) {
            out.current_kind = 1;
        } else {
            out.current_kind = failed_phase(phase) ? 3 : 2;
        }
        out.current_color =
            !scanning && !counts_completed && failed_phase(phase) ? widgets::palette_color("red", 600) : look.color;
    } else if (current_entry) {
        // Reached only when no scan runs and no file of an earlier scan is named; otherwise that
        // file keeps the place of the current item.
        const ScanActivityEntry& entry = *current_entry;
        out.current_name = entry_name(entry);
        out.current_stage = scan_overlay_non_empty(pipeline_stage_label(entry.stage_text, entry.stage, std::nullopt));
        switch (entry.state) {
            case ActivityState::Queued: out.current_label = "Queued"; out.current_kind = 2; break;
            case ActivityState::Running: out.current_label = "Re-analyzing"; out.current_kind = 0; break;
            case ActivityState::Completed: out.current_label = "Re-analyzed"; out.current_kind = 1; break;
            case ActivityState::Failed: out.current_label = "Re-analysis failed"; out.current_kind = 3; break;
            case ActivityState::Stopped: out.current_label = "Re-analysis stopped"; out.current_kind = 2; break;
        }
        out.current_color = entry.state == ActivityState::Failed ? widgets::palette_color("red", 600)
                                                                 : widgets::palette_color("yellow", 600);
    }

    // Progress over the scan and the reanalysis work.
    std::uint64_t total = 0, processed = 0;
    if (scanning) {
        // At least 1, so that a scan that has not yet counted its files shows "0/1" and not "0/0".
        total = std::max<std::uint64_t>(home.scan.scan_total, 1);
        processed = std::min(total, home.scan.scan_processed);
    }
    if (reanalysing) {
        // The campaign is added to the scan's numbers: a scan at 3 of 10 and a campaign at 2 of 5
        // give "5/15" and a fraction of one third. Without a campaign total, a current job counts
        // as one item with nothing done.
        const ReanalyzeCampaign& campaign = home.reanalysis.reanalyze_campaign;
        if (campaign.total != 0) {
            total += campaign.total;
            processed += std::min(campaign.total, campaign.completed);
        } else if (current_entry) {
            total += 1;
        }
    }
    out.total = total;
    out.progress_text = std::to_string(processed) + "/" + std::to_string(total);
    out.fraction = total == 0 ? 0.0f : static_cast<float>(std::min(total, processed)) / static_cast<float>(total);
    out.active = scanning || total != 0 || reanalysing;

    // Stop notice.
    if (phase == ScanRunState::Stopping && scanning) {
        // One notice at most, chosen in order: a pending stop comes before the counts of ended
        // work. The scan's counts are left out once a finished job exists, because the title then
        // names the reanalysis and the counts would seem to belong to it.
        out.stop_notice = "Stop requested. Scan will stop after current video.";
    } else if (reanalysing && home.reanalysis.reanalyze_campaign.cancel_requested) {
        out.stop_notice = "Stop requested. Campaign will stop after current video.";
    } else if (!scanning && !first_finished && phase == ScanRunState::Stopped && home.scan.scan_stop_counts) {
        // The counts of the stopped scan the title names.
        out.stop_notice = *home.scan.scan_stop_counts;
    } else if (!scanning && !reanalysing && !first_finished &&
               (phase == ScanRunState::Completed || phase == ScanRunState::FileError) && home.scan.scan_done_counts) {
        // What the finished scan did with each file, also when it had nothing to analyse.
        out.stop_notice = *home.scan.scan_done_counts;
    } else if (!scanning && !reanalysing && first_finished && first_finished->state == ActivityState::Stopped &&
               home.reanalysis.campaign_stop_counts) {
        out.stop_notice = *home.reanalysis.campaign_stop_counts;
    }

    // Issues: the scan's own failure, its failed files, then the failed jobs newest first.
    if (error && phase == ScanRunState::Failed) {
        // A failed scan lists its own error beside the file issues. A file error is listed this
        // way only when there are no file issues, which would otherwise stand in the list together
        // with it.
        out.issues.push_back(issue_of_error("Scan failed", *error));
    } else if (error && phase == ScanRunState::FileError && home.scan.scan_issues.empty()) {
        out.issues.push_back(issue_of_error("Scan issue", *error));
    }
    // The exact final size: the issue already added, if any, plus one for each failed file and
    // each failed job. One scan error, two files and one job make 4.
    out.issues.reserve(out.issues.size() + home.scan.scan_issues.size() + failed);
    for (const ScanFileIssue& file : home.scan.scan_issues) {
        // The values follow the field order of ScanIssue. Title and message are both strings, so
        // swapping those fields there would still compile and show the texts in the wrong places.
        ScanIssue issue{file.file, file.message, file.hints, std::nullopt};
        if (file.raw_message != file.message) issue.detail = file.raw_message;
        out.issues.push_back(std::move(issue));
    }
    if (failed != 0) {
        for (const ScanActivityEntry& entry : home.scan.activity_entries) {
            if (entry.state != ActivityState::Failed) continue;
            // A failed job without an error text falls back to its stage text, so that its row
            // still has something to say.
            out.issues.push_back(issue_of_error(entry_name(entry), entry.error ? *entry.error : entry.stage_text));
        }
    }

    // Section label and the settings line of the running work.
    if (scanning) {
        out.section_label = "Analyzing";
        // Read from the settings as they are at this frame, not from the request the scan was
        // started with.
        out.summary = s.scan_path + " · target " +
                      (s.scan_path_target == ScanPathTarget::File ? "file" : "directory") + " · " +
                      provider_model_id(s.provider, s.scan_twelvelabs_model_mode, s.scan_effort_mode) + " · " +
                      std::string(scan_downscale_label(s.scan_downscale_target)) + " · " +
                      std::string(scan_fps_label(s.scan_fps_target));
    } else if (reanalysing) {
        out.section_label = "Re-analyzing";
        // A current job is named by its own label; between jobs the line names the model in its
        // place.
        if (current_entry) {
            const std::string choices = reanalysis_choice_labels(home);
            out.summary = "Reanalyze · " + current_entry->label + (choices.empty() ? "" : " · " + choices);
        } else if (auto choices = reanalysis_model_and_choice_labels(home)) {
            out.summary = "Reanalyze · " + *choices;
        }
    } else {
        // Depends on the issue list, so it must come after the issues are gathered.
        out.section_label = out.issues.empty() ? "Recent activity" : "Recent issues";
    }

    if (scanning) {
        out.top_label = "Analyzing";
    } else if (reanalysing) {
        out.top_label = "Re-analyzing";
    } else {
        out.top_label = out.has_activity ? "Activity" : "Add Videos";
    }
    return out;
}

namespace {


// An empty tooltip text means that none is attached. The button is 22 px high, the same as the
// card's header row, so a change to one needs a look at the other.
Element icon_button(std::string_view id, Element glyph, std::string_view tooltip, ClickFn click) {
    Element button = div()
                         .id(id)
                         .flex_row()
                         .items_center()
                         .justify_center()
                         .w(px(26))
                         .h(px(22))
                         .flex_shrink_0()
                         .rounded(rems(0.25f))
                         .cursor_pointer()
                         .hover([](Element& e) { e.bg(widgets::palette_color("neutral", 100)); })
                         .child(std::move(glyph))
                         .on_click(std::move(click));
    if (!tooltip.empty()) {
        // The text is copied into the closure, since the tooltip is built later, when the view
        // passed in may no longer be valid.
        button.tooltip([text = std::string(tooltip)] { return widgets::tooltip_box(text); });
    }
    return button;
}

//! Where the overlay sits: the bottom-right corner, 1 rem in.
Element overlay_frame() {
    return div()
        .id("scan-overlay")
        .absolute()
        .right(px(kOverlayMargin))
        .bottom(px(kOverlayMargin))
        .occlude()
        .bg(white())
        .border(1)
        .border_color(widgets::palette_color("neutral", 300))
        .rounded(rems(0.5f))
        .shadow(BoxShadow{rgba(0x00000026), {0, 4}, 16, 0});
}

Element render_collapsed(const ScanOverlaySummary& summary, const WeakEntity<DesktopHome>& weak) {
    // Puts the pill's single line together, for example "Scanning (3/10) · " and then the settings
    // line. The count is left out when the total is 0, and the settings line when it is absent or
    // blank.
    std::string line = summary.title;
    if (summary.total != 0) line = summary.title + " (" + summary.progress_text + ")";
    if (summary.summary && !trim(*summary.summary).empty()) line += " · " + *summary.summary;

    // Two less than the pill's height, as the frame adds a border of 1 px above and below; the
    // outcome is the 36 px that scan_overlay_dock_height reckons with.
    Element row = div().flex_row().items_center().gap(rems(0.5f)).h(px(kCollapsedHeight - 2)).px(rems(0.75f)).text_sm();
    if (!summary.glyph.empty()) {
        row.child(div().font_bold().text_color(summary.accent_color).child(summary.glyph));
    }
    row.child(div()
                  .font_semibold()
                  .text_color(widgets::palette_color("neutral", 800))
                  .whitespace_nowrap()
                  .child(summary.top_label))
        .child(render_scan_progress_bar(kCollapsedBarWidth, summary.fraction, summary.ring_color))
        .child(div()
                   .id("scan-overlay-line")
                   .max_w(px(360))
                   .truncate()
                   .text_color(widgets::palette_color("neutral", 700))
                   .child(std::move(line)))
        .child(icon_button("scan-overlay-expand", render_layout_glyph(2, true), "Expand activity",
                           on_home_click(weak, expand_scan_overlay)));
    // Only an idle overlay can be closed; while work runs the pill offers nothing but expanding.
    // The card's header follows the same rule.
    if (!summary.busy) {
        row.child(icon_button("scan-overlay-dismiss-collapsed", render_icon_image("x.svg", 16), "",
                              on_home_click(weak, close_scan_overlay)));
    }
    return overlay_frame().rounded_full().child(std::move(row));
}

}  // namespace

// The pill's height, its margin to the window's bottom edge and half a margin of space above it:
// 36 + 16 + 8 = 60.
float scan_overlay_dock_height(const DesktopHome& home) {
    if (home.scan.scan_overlay_state != ScanOverlayState::Collapsed || !scan_overlay_should_draw(home)) return 0;
    return kCollapsedHeight + kOverlayMargin + kOverlayMargin / 2;
}

// The view is not const here because drawing the idle card may change the chosen provider in the
// settings. No value is returned when the overlay is not to be drawn.
std::optional<Element> render_scan_overlay(DesktopHome& home, Window& window, HomeContext& cx) {
    if (!scan_overlay_should_draw(home)) return std::nullopt;
    // Taken before the provider may be adopted below. That does no harm: adoption happens only
    // when nothing is busy, and the summary then has no settings line.
    const ScanOverlaySummary summary = build_scan_overlay_summary(home);
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    if (home.scan.scan_overlay_state == ScanOverlayState::Collapsed) return render_collapsed(summary, weak);

    const Bounds viewport = window.viewport();
    const float max_height = scan_overlay_card_max_height(viewport.height);
    // The 32 is one overlay margin on either side, so a viewport 500 wide gives a card of 468. The
    // outer maximum keeps the width from going negative in a very narrow window.
    const float width = std::max(0.0f, std::min(kCardMaxWidth, viewport.width - 32.0f));

    Element header = div()
                         .flex_row()
                         .items_center()
                         .gap(rems(0.5f))
                         .w_full()
                         .h(px(kHeaderHeight))
                         .flex_shrink_0()
                         .child(div()
                                    .id("scan-overlay-top-label")
                                    .flex_1()
                                    .text_sm()
                                    .font_semibold()
                                    .text_color(widgets::palette_color("neutral", 800))
                                    .child(summary.top_label))
                         .child(icon_button("scan-overlay-collapse", render_layout_glyph(2, false), "Collapse activity",
                                            on_home_click(weak, collapse_scan_overlay)));
    if (!summary.busy) {
        header.child(icon_button("scan-overlay-close", render_icon_image("x.svg", 16), "",
                                 on_home_click(weak, close_scan_overlay)));
    }

    // The header stays put; everything below it scrolls within what the card leaves.
    const float body_room = std::max(0.0f, max_height - kCardChrome);
    // In a window 800 high the card may take 420 and its body 360, which leaves the list 120
    // beside the form or 210 while work runs. At 600 the body has 270 and the idle list would get
    // 30; it is raised to 120, and the body scrolls for the rest.
    Element body = div()
                       .id("scan-overlay-body")
                       .flex_col()
                       .gap(rems(0.75f))
                       .w_full()
                       .flex_shrink_0()
                       .max_h(px(body_room))
                       .overflow_y_scroll()
                       .track_scroll(window.scroll_handle("scan-overlay-body"));
    if (!summary.busy) {
        // The model list offers only configured providers; the choice shown and used is one of them.
        (void)adopt_offered_provider(home.settings);
        // The inputs are built after the provider was adopted, so the form's options match the
        // provider that is now set.
        body.child(render_scan_setup_form(home, build_scan_setup_form_inputs(home), window, cx).flex_shrink_0());
    }
    if (summary.has_activity) {
        // A long issue list scrolls by itself, so only its visible rows are built.
        const float list_room = std::max(120.0f, body_room - (summary.busy ? kBusySectionRoom : kFormAndSectionRoom));
        // The body keeps a gutter for its own bar when it overflows.
        const float list_width = width - 2 * kCardPadding - scrollbar_thickness;
        body.child(render_scan_activity_list(home, summary, window, cx, list_room, list_width).flex_shrink_0());
    }

    // The padding, gap and border used here are the ones kCardChrome sums up with the header: 24 +
    // 22 + 12 + 2 = 60. Change them together, or the body's height limit no longer fits the card.
    return overlay_frame()
        .flex_col()
        .gap(px(kCardGap))
        .w(px(width))
        .max_h(px(max_height))
        .overflow_hidden()
        .p(px(kCardPadding))
        .child(std::move(header))
        .child(std::move(body));
}

// Uses the reanalysis' own size and frame rate choices, which are kept apart from those of the
// scan.
std::string reanalysis_choice_labels(const DesktopHome& home) {
    return std::string(scan_downscale_label(home.reanalysis.reanalyze_downscale_target)) + " · " +
           std::string(scan_fps_label(home.reanalysis.reanalyze_fps_target));
}

// The provider is the one shared with the scan, while model and effort come from the reanalysis
// state. This returns a text every time, never an empty optional.
std::optional<std::string> reanalysis_model_and_choice_labels(const DesktopHome& home) {
    return provider_model_id(home.settings.provider, home.reanalysis.reanalyze_twelvelabs_model,
                             home.reanalysis.reanalyze_gemini_effort) +
           " · " + reanalysis_choice_labels(home);
}

}  // namespace orvane::desktop
