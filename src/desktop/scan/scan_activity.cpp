// The activity section of the expanded scan overlay: what runs or ran last, its progress,
// the current item, the settings in use, every issue, and the stop and clear controls.
#include "desktop/home/home.hpp"
#include "desktop/home/listeners.hpp"
#include "desktop/scan/scan_overlay.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/paint.hpp"
#include "ui/text_system.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <functional>
#include <memory>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

// These sizes, in px, are used both to draw an issue row and to compute its height in advance. A
// size changed in only one of the two places would shift the rows against their spacers.
constexpr float kLineHeight = 18;
constexpr float kHintLineHeight = 16;
constexpr float kRowPadding = 8;
constexpr float kRowGap = 4;
constexpr float kRowBorder = 1;
// The room kept for the ring at the left of a row; it is taken off the text width, so a wider ring
// needs a larger value here.
constexpr float kRowRingWidth = 12;
constexpr float kRowColumnGap = 8;

// The fixed height and the truncation keep a title to one line, which is why scan_issue_row_height
// adds one kLineHeight for it without measuring.
Element scan_activity_line(std::string text, Hsla text_color) {
    return div().h(px(kLineHeight)).w_full().truncate().text_color(text_color).child(std::move(text));
}

//! A text of an issue row that wraps in the row's text column.
Element issue_paragraph(std::string text, Hsla text_color) {
    // Wraps freely; its line height must stay the one that wrapped_height multiplies by.
    return div().w_full().line_height(px(kLineHeight)).text_color(text_color).child(std::move(text));
}

//! The height of `content` wrapped in `width` px, in the style of a row's text (text_sm) or of
//! its hint lines (text_xs).
float wrapped_height(const Window& window, bool hint, std::string_view content, float width) {
    const float line = hint ? kHintLineHeight : kLineHeight;
    // Without a text system nothing can be measured, and the text counts as one line.
    if (window.text_system() == nullptr) return line;
    ResolvedTextStyle style;
    // The factors must follow the text sizes the row is drawn in. With a rem of 16 px a hint is
    // measured at 12 px and other text at 14 px.
    style.size = window.options().rem_size * (hint ? 0.75f : 0.875f);
    style.line_height = line;
    // Kept between calls so that measuring many rows reuses one buffer; it is cleared first
    // because the last text's lines are still in it.
    static thread_local std::vector<TextLine> lines;
    lines.clear();
    window.text_system()->layout_lines(style, content, width, lines);
    // An empty text still takes one line. Three lines of a message give 54 px, two lines of a hint
    // 32 px.
    return line * static_cast<float>(std::max<std::size_t>(1, lines.size()));
}

//! Row heights of the issue list, kept between frames: a scan only appends issues, so a frame
//! measures the new rows alone, and all of them again when the width changes.
struct IssueRowHeights {
    // No real width is negative, so the first frame finds a mismatch and measures every row.
    float text_width = -1;
    std::vector<float> heights;
    std::vector<std::size_t> keys;
};

// Covers the texts a row is built from, in a fixed order, so a changed text leads to a new
// measurement. The key is compared only within the running program and need not be stable beyond
// it.
std::size_t issue_key(const ScanIssue& issue) {
    std::size_t key = std::hash<std::string>{}(issue.message);
    // The product is taken before the exclusive or, so the order of the texts counts. The unsigned
    // product may wrap, which is well defined.
    const auto mix = [&](std::string_view s) { key = key * 1099511628211ull ^ std::hash<std::string_view>{}(s); };
    mix(issue.title);
    if (issue.detail) mix(*issue.detail);
    for (const std::string& hint : issue.hints) mix(hint);
    return key;
}

const std::vector<float>& issue_row_heights(Window& window, const std::vector<ScanIssue>& issues, float text_width) {
    // The cache lives in the window's element state under this id, and the returned reference
    // points into it, so the caller uses it while building the frame and does not keep it.
    IssueRowHeights& cache = window.element_state<IssueRowHeights>("scan-overlay-issue-heights");
    // Another width can wrap each text differently, so all the heights are dropped together.
    if (cache.text_width != text_width) {
        cache = {};
        cache.text_width = text_width;
    }
    // New rows get -1, which marks them as not measured. When the list has become shorter, the
    // surplus entries are cut off.
    cache.heights.resize(issues.size(), -1);
    cache.keys.resize(issues.size(), 0);
    for (std::size_t i = 0; i < issues.size(); ++i) {
        const std::size_t key = issue_key(issues[i]);
        // The key is needed besides the height: after the history is cleared, a new issue can take
        // index 0, where the height of an older one may still be stored.
        if (cache.heights[i] >= 0 && cache.keys[i] == key) continue;
        cache.heights[i] = scan_issue_row_height(issues[i], window, text_width);
        cache.keys[i] = key;
    }
    return cache.heights;
}

//! The issues in a scrolling list of at most `max_height` px that builds only the rows in
//! view; rows keep their own heights, and spacers stand for the rows above and below.
Element render_issue_list(Window& window, const std::vector<ScanIssue>& issues, float max_height, float text_width) {
    const std::vector<float>& heights = issue_row_heights(window, issues, text_width);
    // Holds the top of each row and, as one more entry, the end of the last. Rows of 54 and 72 px
    // give 0, 58 and 134, with the gap of 4 px after each.
    std::vector<float> tops;
    tops.reserve(issues.size() + 1);
    float total = 0;
    for (const float height : heights) {
        tops.push_back(total);
        total += height + kRowGap;
    }
    tops.push_back(total);
    // The list is made at least as tall as its first row, even if max_height is less. With a total
    // of 134 and a first row of 58, a limit of 40 gives 58 and a limit of 100 gives 100.
    const float first = issues.empty() ? 0 : heights.front() + kRowGap;
    const float height = std::min(total, std::max(first, max_height));

    ScrollHandle handle = window.scroll_handle("scan-overlay-issues");
    // The stored offset can lie past the end once the list has become shorter. With a total of 134
    // and a height of 100, an offset of 60 is brought back to 34.
    const float offset = std::clamp(handle.offset().y, 0.0f, std::max(0.0f, total - height));
    const auto row_at = [&](float y) {
        // Finds the first top beyond y and steps back one, to the row that contains y. For tops 0,
        // 58 and 134 a y of 60 gives row 1. The first top is 0 and y is not negative, so the step
        // back cannot pass below 0.
        return static_cast<std::size_t>(std::upper_bound(tops.begin(), tops.end(), y) - tops.begin()) - 1;
    };
    // At the very end row_at returns the number of rows, and the limit keeps both bounds inside
    // `tops`.
    const std::size_t begin = std::min(row_at(offset), issues.size());
    // One past the row at the lower edge, so a row that is only partly in view is built too.
    const std::size_t end = std::min(row_at(offset + height) + 1, issues.size());

    // The toolkit keeps a gutter for the bar once the rows overflow.
    Element list = div()
                       .id("scan-overlay-issues")
                       .flex_col()
                       .w_full()
                       .h(px(height))
                       .flex_shrink_0()
                       .overflow_y_scroll()
                       .track_scroll(handle);
    // Stands for the rows above and puts the first built row at its own top.
    if (tops[begin] > 0) list.child(div().w_full().h(px(tops[begin])).flex_shrink_0());
    for (std::size_t i = begin; i < end; ++i) {
        // The gap is padding inside the wrapper, which makes it exactly as tall as the step
        // between two tops. The index is the one in the whole list, so a row keeps its id while
        // scrolling.
        list.child(div().w_full().flex_shrink_0().pb(px(kRowGap)).child(
            render_scan_issue_row(issues[i], i, text_width)));
    }
    // With the spacer above and the rows between, this brings the content to `total`, so the
    // scroll range does not depend on which rows were built.
    if (total > tops[end]) list.child(div().w_full().h(px(total - tops[end])).flex_shrink_0());
    return list;
}

}  // namespace

// The scroll bar's width is taken off even when no bar shows, so the text does not wrap anew when
// the rows begin to overflow. Besides the bar, 38 px go: 18 for padding and border, 12 for the
// ring and 8 for the gap. The floor of 40 px keeps the width positive in a very narrow list.
float scan_issue_text_width(float list_width) {
    return std::max(40.0f, list_width - scrollbar_thickness - 2 * (kRowPadding + kRowBorder) - kRowRingWidth -
                               kRowColumnGap);
}

// The prefix is part of the wrapped text; scan_issue_row_height measures it with the same words,
// and the two must change together.
Element render_issue_hint_line(std::string_view hint) {
    return div()
        .w_full()
        .text_xs()
        .line_height(px(kHintLineHeight))
        .text_color(widgets::palette_color("neutral", 600))
        .child("Suggestion: " + std::string(hint));
}

float scan_issue_row_height(const ScanIssue& issue, const Window& window, float text_width) {
    // Padding, border and title make 36 px. With a message of two lines, a detail of one and a
    // single hint of one line, the row is 36 + 36 + 18 + 16 = 106 px tall.
    float height =
        2 * kRowPadding + 2 * kRowBorder + kLineHeight + wrapped_height(window, false, issue.message, text_width);
    if (issue.detail) height += wrapped_height(window, false, *issue.detail, text_width);
    // Each hint is measured by itself, since each is drawn as its own paragraph.
    for (const std::string& hint : issue.hints) height += wrapped_height(window, true, "Suggestion: " + hint, text_width);
    return height;
}

Element render_scan_issue_row(const ScanIssue& issue, std::size_t index, float text_width) {
    // The column is as wide as the heights were measured for, so the rows are as tall as the
    // list placed them.
    Element texts = div()
                        .flex_col()
                        .w(px(text_width))
                        .flex_shrink_0()
                        .child(scan_activity_line(issue.title, widgets::palette_color("neutral", 800)))
                        .child(issue_paragraph(issue.message, widgets::palette_color("red", 600)));
    // The same optional parts as in scan_issue_row_height; a part added here without its height
    // there would make the row taller than its place in the list.
    if (issue.detail) texts.child(issue_paragraph(*issue.detail, widgets::palette_color("neutral", 600)));
    for (const std::string& hint : issue.hints) texts.child(render_issue_hint_line(hint));
    // Padding, border and column gap come from the shared constants, as the row's height and its
    // text width were computed from them.
    return div()
        .id("scan-overlay-issue-row", index)
        .flex_row()
        .items_start()
        .gap(px(kRowColumnGap))
        .w_full()
        .p(px(kRowPadding))
        .border(kRowBorder)
        .border_color(widgets::palette_color("neutral", 300))
        .rounded(rems(0.25f))
        .text_sm()
        .child(div().pt(px(3)).child(render_progress_ring(3, widgets::palette_color("red", 600), 0)))
        .child(std::move(texts));
}

// Draws from the prepared summary, while `home` is read only for which buttons to show and whether
// they are enabled. The caller must give the list's real width, from which the text column is
// derived.
Element render_scan_activity_list(const DesktopHome& home, const ScanOverlaySummary& summary, Window& window,
                                  HomeContext& cx, float max_list_height, float list_width) {
    // The click handlers get a weak handle, so a button does not keep the main view alive.
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    Element section = div().id("scan-activity").flex_col().gap(rems(0.5f)).w_full().text_sm();

    Element header = div()
                         .flex_row()
                         .items_center()
                         .gap(rems(0.5f))
                         .w_full()
                         .child(div()
                                    .text_xs()
                                    .font_bold()
                                    .text_color(widgets::palette_color("neutral", 700))
                                    .whitespace_nowrap()
                                    .child(summary.section_label))
                         .child(div()
                                    .id("scan-activity-title")
                                    .flex_1()
                                    .min_w(px(0))
                                    .truncate()
                                    .text_color(widgets::palette_color("neutral", 800))
                                    .child(summary.title));
    // A scan takes precedence, so the header has at most one Stop button. It is disabled once
    // stop_scan has set the Stopping phase, which prevents a second request.
    if (home.scan.scan_running) {
        header.child(widgets::Button("video-library-stop-scan-activity")
                         .label("Stop")
                         .compact()
                         .custom(build_red_outline_button_colors())
                         .disabled(home.scan.scan_phase == ScanRunState::Stopping)
                         .on_click(on_home_click(weak, stop_scan)));
    } else if (home.reanalysis.reanalysis_running && home.reanalysis.reanalyze_campaign.total != 0) {
        // Shown only for a campaign; a single reanalysis has a total of 0 and gets no button here.
        // It is disabled as soon as cancel_reanalyze_campaign has noted the request.
        header.child(widgets::Button("video-library-cancel-reanalyze-campaign")
                         .label("Stop")
                         .compact()
                         .custom(build_red_outline_button_colors())
                         .disabled(home.reanalysis.reanalyze_campaign.cancel_requested)
                         .on_click(on_home_click(weak, cancel_reanalyze_campaign)));
    }
    section.child(std::move(header));

    // Without active work the progress row is left out altogether, and the title stands alone
    // above the rest.
    if (summary.active) {
        Element progress = div().id("scan-activity-progress").flex_row().items_center().gap(rems(0.5f));
        // An empty glyph would still take up a flex gap, so no child is added for it.
        if (!summary.glyph.empty()) {
            progress.child(div().font_bold().text_color(summary.accent_color).child(summary.glyph));
        }
        progress.child(render_scan_progress_bar(summary.bar_width, summary.fraction, summary.ring_color))
            .child(div().text_color(widgets::palette_color("neutral", 700)).child(summary.progress_text));
        section.child(std::move(progress));
    }
    if (summary.stop_notice) {
        section.child(div()
                          .id("scan-activity-stop-notice")
                          .text_color(widgets::palette_color("neutral", 600))
                          .child(*summary.stop_notice));
    }
    // The label decides whether the item box is drawn at all; the name and the stage appear only
    // inside it.
    if (summary.current_label) {
        Element texts =
            div()
                .flex_col()
                .flex_1()
                .min_w(px(0))
                .child(div().text_xs().text_color(widgets::palette_color("neutral", 600)).child(*summary.current_label))
                .child(div().truncate().text_color(widgets::palette_color("neutral", 800)).child(summary.current_name));
        // The stage adds a third line to the box, so the box's height varies with it.
        if (summary.current_stage) {
            texts.child(div()
                            .truncate()
                            .text_xs()
                            .text_color(widgets::palette_color("neutral", 600))
                            .child(*summary.current_stage));
        }
        section.child(div()
                          .id("scan-overlay-primary-current-item")
                          .flex_row()
                          .items_center()
                          .gap(rems(0.5f))
                          .w_full()
                          .p(rems(0.5f))
                          .bg(widgets::palette_color("neutral", 100))
                          .border(1)
                          .border_color(widgets::palette_color("neutral", 300))
                          .rounded(rems(0.25f))
                          .child(render_progress_ring(summary.current_kind, summary.current_color, 0))
                          .child(std::move(texts)));
    }
    // Set in one truncated line, so long settings do not push the issues down.
    if (summary.summary) {
        section.child(div()
                          .id("scan-activity-summary")
                          .truncate()
                          .text_color(widgets::palette_color("neutral", 600))
                          .child("Using " + *summary.summary));
    }
    if (!summary.issues.empty()) {
        // Counts all issues, whereas the list below builds only the rows in view.
        section.child(div()
                          .id("scan-activity-issues-heading")
                          .font_semibold()
                          .text_color(widgets::palette_color("neutral", 800))
                          .child("Issues (" + std::to_string(summary.issues.size()) + ")"));
        // The same text width serves to measure and to draw the rows; it is derived once here and
        // passed down.
        section.child(render_issue_list(window, summary.issues, max_list_height, scan_issue_text_width(list_width)));
    }
    // The condition under which clear_activity_history acts, so the button is not offered while
    // the handler would refuse.
    if (!home.scan.scan_running && !home.reanalysis.reanalysis_running) {
        section.child(div().flex_row().justify_end().w_full().child(
            widgets::Button("video-library-clear-activity-history")
                .label("Clear history")
                .compact()
                .custom(build_neutral_outline_button_colors())
                .on_click(on_home_click(weak, clear_activity_history))));
    }
    return section;
}

}  // namespace orvane::desktop
