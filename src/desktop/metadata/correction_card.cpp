/*
 * Builds the element tree of one correction card: a title row with a toggle, three summary lines
 * and, while expanded, the failure text, notes, difference box and event-kind table. The card
 * keeps no state of its own: the caller passes the set of expanded ids and the differences, both
 * looked up by correction id. A click on the toggle goes through a weak handle to the home entity,
 * changes the id set stored there and notifies, so the new state shows when the card is rendered
 * again.
 */
#include "desktop/metadata/correction_card.hpp"

#include "desktop/home/home.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"

#include <string>
#include <utility>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;
using processor::persistence::AnalysisCorrection;
using processor::persistence::EventKindDelta;

// Before and After cells share this fixed width, so the numbers line up under the header in each
// row.
constexpr float kCountCellWidth = 72;

//! A box inside the card: the card's border and corners on a darker fill.
Element inner_box() {
    // The box carries no id; callers chain their own, which includes the card's position.
    return div()
        .flex_col()
        .gap(px(4))
        .p(px(8))
        .border(1)
        .border_color(neutral(300))
        .rounded(rems(0.25f))
        .bg(neutral(200));
}

Element small_text(std::string text) { return div().text_xs().child(std::move(text)); }

//! A selectable line at 0.75 rem.
Element card_line(std::string_view name, std::size_t card, std::string text, Window& window, App& app) {
    // The card's position is part of the id, so the same line in two cards gets two different ids.
    return render_selectable_text_view(element_id(name, card), std::move(text), window, app).text_xs();
}

// Lays out the header and the data rows alike, which keeps the columns aligned. The kind cell
// takes the remaining width, and its zero minimum width lets a long name shrink instead of pushing
// the two count cells out.
Element count_row(std::string kind, std::string before, std::string after, bool bold) {
    const auto cell = [bold](std::string text) {
        Element e = div().text_xs().child(std::move(text));
        if (bold) e.font_bold();
        return e;
    };
    return div()
        .flex_row()
        .items_center()
        .gap(px(4))
        .child(cell(std::move(kind)).flex_1().min_w(px(0)))
        .child(cell(std::move(before)).w(px(kCountCellWidth)).flex_shrink_0())
        .child(cell(std::move(after)).w(px(kCountCellWidth)).flex_shrink_0());
}

}  // namespace

// Changes only the id set and requests no redraw, so the caller has to notify afterwards, as the
// card's click handler does.
void toggle_correction_details(DesktopHome& home, const std::string& correction_id) {
    if (auto it = home.video_corrections.expanded_correction_ids.find(correction_id);
        it != home.video_corrections.expanded_correction_ids.end()) {
        home.video_corrections.expanded_correction_ids.erase(it);
    } else {
        home.video_corrections.expanded_correction_ids.insert(correction_id);
    }
}

// The id nests the card's position and the row's, so row 0 of card 2 differs from row 0 of card 3.
// The position counts rendered rows, not places in the difference's full field list.
Element render_video_info_diff_row(std::size_t card, std::size_t position, const VideoInfoDiffRow& row,
                                   Window& window, App& app) {
    return div()
        .flex_row()
        .items_start()
        .gap(px(6))
        .child(div().text_xs().font_bold().flex_shrink_0().child(row.label))
        .child(render_selectable_text_view(element_id(element_id("videos-correction-diff", card), position),
                                           row.before + " -> " + row.after, window, app)
                   .text_xs()
                   .flex_1()
                   .min_w(px(0)));
}

Element render_event_kind_delta_row(const EventKindDelta& delta) {
    return count_row(delta.event_kind, std::to_string(delta.original_count), std::to_string(delta.reanalysis_count),
                     false);
}

Element render_correction_card(std::size_t position, const AnalysisCorrection& correction,
                               const std::map<std::string, VideoInfoDiff>& diffs,
                               const std::set<std::string>& expanded, const WeakEntity<DesktopHome>& weak,
                               Window& window, App& app) {
    // Expansion follows the correction id while element ids follow the position, so an expanded
    // correction stays expanded when its place in the list changes.
    const bool open = expanded.contains(correction.correction_id);
    const std::size_t p = position;

    Element card = div()
                       .id(element_id("videos-correction-card", p))
                       .flex_col()
                       .gap(px(4))
                       .p(px(8))
                       .border(1)
                       .border_color(neutral(300))
                       .rounded(rems(0.25f))
                       .bg(neutral(100));

    // The title shows a 1-based number, so position 0 reads "1. " followed by the correction id.
    card.child(div()
                   .flex_row()
                   .items_center()
                   .justify_between()
                   .gap(px(8))
                   .child(div()
                              .id(element_id("videos-correction-title", p))
                              .text_sm()
                              .font_bold()
                              .min_w(px(0))
                              .child(std::to_string(p + 1) + ". " + correction.correction_id))
                   .child(widgets::Button(element_id("videos-correction-details-toggle", p))
                              .label(open ? "Hide details" : "Show details")
                              .compact()
                              .on_click([weak, id = correction.correction_id](const ClickEvent&, EventContext& ecx) {
                                  // The handler runs after this render, so it owns a copy of the
                                  // id and a weak handle instead of references to the arguments.
                                  // The notify is needed because the toggle itself only edits the
                                  // set.
                                  weak.update(ecx.app(), [&](DesktopHome& home, Context<DesktopHome>& cx) {
                                      toggle_correction_details(home, id);
                                      cx.notify();
                                  });
                              })));

    // These lines stay visible in a collapsed card. A correction without a reanalysis run id shows
    // "after=-".
    card.child(card_line("videos-correction-status", p,
                         "status=" + correction.status + " \u00B7 created=" + correction.created_at, window, app))
        .child(card_line("videos-correction-before", p, "before=" + correction.original_run_id, window, app))
        .child(card_line("videos-correction-after", p, "after=" + correction.reanalysis_run_id.value_or("-"), window,
                         app));
    // A collapsed card ends here, so none of the detail elements below are built for it.
    if (!open) return card;

    if (correction.error_text) {
        // Trimming keeps a text of blanks from producing an empty red box. The view points into
        // the correction, so the text is copied into a string before the element takes it.
        const std::string_view error = trim(*correction.error_text);
        if (!error.empty()) {
            const Hsla red = widgets::palette_color("red", 600);
            card.child(inner_box()
                           .id(element_id("videos-correction-failure", p))
                           .child(small_text("Failure details").font_bold().text_color(red))
                           .child(small_text(std::string(error)).text_color(red)));
        }
    }
    // For the three notes, presence alone decides whether a line appears, and the text is shown
    // untrimmed.
    if (correction.wrong_notes) {
        card.child(card_line("videos-correction-wrong", p, "wrong: " + *correction.wrong_notes, window, app));
    }
    if (correction.expected_notes) {
        card.child(card_line("videos-correction-expected", p, "expected: " + *correction.expected_notes, window, app));
    }
    if (correction.rules_hints) {
        card.child(card_line("videos-correction-rules", p, "rules: " + *correction.rules_hints, window, app));
    }

    // A correction without an entry in the map gets no difference box at all, whereas an entry
    // without changed rows still shows its heading.
    if (auto it = diffs.find(correction.correction_id); it != diffs.end()) {
        const VideoInfoDiff& diff = it->second;
        Element box = inner_box().id(element_id("videos-correction-diff-box", p));
        // Both numbers come from the stored difference: 9 rows with a changed count of 2 read "(2
        // changed / 9 fields)", though unchanged rows are not listed.
        box.child(small_text("Video info diff (" + std::to_string(diff.changed_count) + " changed / " +
                             std::to_string(diff.rows.size()) + " fields)")
                      .font_bold());
        // Numbers only the rendered rows, for their ids: if rows 1 and 4 of the difference
        // changed, they get 0 and 1.
        std::size_t changed = 0;
        for (const VideoInfoDiffRow& row : diff.rows) {
            if (row.changed) box.child(render_video_info_diff_row(p, changed++, row, window, app));
        }
        card.child(std::move(box));
    }

    // Unlike the difference box, this one is part of every expanded card; without counts it holds
    // a placeholder instead of the table header.
    Element kinds = inner_box().id(element_id("videos-correction-kinds", p));
    kinds.child(small_text("Event-kind counts (before vs after)").font_bold());
    if (correction.event_kind_deltas.empty()) {
        kinds.child(small_text("No event-kind counts available.").text_color(neutral(700)));
    } else {
        kinds.child(count_row("Event kind", "Before", "After", true));
        for (const EventKindDelta& delta : correction.event_kind_deltas) kinds.child(render_event_kind_delta_row(delta));
    }
    card.child(std::move(kinds));
    return card;
}

}  // namespace orvane::desktop
