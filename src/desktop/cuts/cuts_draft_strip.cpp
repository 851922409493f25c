/*
 * Builds the strip that shows the cuts draft below the page, and tells the pages beforehand how
 * much height it will take. Sizes come from one of two fixed tables, and both the reported height
 * and the drawn card go through the same height sum, so they agree without a layout pass.
 * Rendering copies the draft's state into a view, binds the buttons to handlers on the home
 * entity, then draws either a one-line card or a header over a scrolling row of clip cards. Cards
 * far outside the row's viewport are replaced by empty slots of the same size.
 */
#include "desktop/cuts/cuts_draft_strip.hpp"

#include "desktop/helpers.hpp"
#include "desktop/cuts/cuts_page.hpp"
#include "desktop/home/home.hpp"
#include "desktop/cuts/cuts_render.hpp"
#include "desktop/home/pages.hpp"
#include "desktop/home/text_keys.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;
using processor::persistence::videos::saved_cuts::SavedCutClip;
using widgets::palette_color;

// A cap above the tallest card: the roomy expanded one is 2 + 24 + 37 + 4 + 122 = 189. If sizes
// grow past 194, the card is clipped while the reported height keeps growing, so raise both
// together.
constexpr float kExpandedMaxHeight = 194;
constexpr float kClipRowHeight = 122;
constexpr float kClipCardHeight = 118;
// The 8 stands for the row's gap of half a rem, at 16 pixels to the rem. A different gap in the
// row needs the same change here, or the drawn range drifts further off with each clip scrolled
// past.
constexpr float kClipStride = kCutClipSlotWidth + 8;  // card and row gap

// The strip's sizes, fixed so that the pages know the room left above it before layout.
struct StripSizes {
    float margin_y;   // above and below the card
    float padding;    // inside the card
    float header;     // the expanded header row
};
constexpr StripSizes kRoomy{16, 12, 37};
constexpr StripSizes kCompact{8, 8, 24};
constexpr float kCardBorder = 1;
constexpr float kHeaderGap = 4;
constexpr float kButtonRow = 24;  // a compact button

// Border and padding count twice, for top and bottom; the outer margin is left to the caller.
// Collapsed this gives 50 roomy and 42 compact, expanded 189 and 168.
float card_height(const StripSizes& z, bool collapsed) {
    const float content = collapsed ? kButtonRow : z.header + kHeaderGap + kClipRowHeight;
    return 2 * kCardBorder + 2 * z.padding + content;
}

// The clip indices [first, last) that can show in the clips row, with a card of margin each side.
std::pair<std::size_t, std::size_t> drawn_clip_range(const CutsDraftStripView& view) {
    const std::size_t n = view.clips.size();
    // Without a handle, or before the row has been laid out and has a width, the visible part is
    // unknown, so all clips are drawn.
    if (!view.scroll) return {0, n};
    const float viewport = view.scroll->viewport_size().width;
    if (!(viewport > 0)) return {0, n};
    // Scrolling right moves the content by a negative offset, so the distance is its absolute
    // value.
    const float scrolled = std::abs(view.scroll->offset().x);
    // Clamping at zero comes before the cast, because converting a negative float to an unsigned
    // type is undefined. Scrolled 2.5 strides in a viewport 3 strides wide, first is 2 - 1 = 1 and
    // last is 6 + 1 = 7; a draft of 5 clips then gives [1, 5).
    const auto first = static_cast<std::size_t>(std::max(0.0f, std::floor(scrolled / kClipStride) - 1));
    const auto last = static_cast<std::size_t>(std::max(0.0f, std::ceil((scrolled + viewport) / kClipStride) + 1));
    // Both ends are capped, so a scroll offset left over from a longer draft cannot index past the
    // clips.
    return {std::min(first, n), std::min(last, n)};
}

//! The clip's length in seconds, 0 for a reversed or unreadable range.
double clip_length(const SavedCutClip& clip) {
    const double length = clip.end_offset_seconds - clip.start_offset_seconds;
    // The finite check comes first, so a NaN or infinite offset counts as 0 and cannot spoil the
    // total.
    return std::isfinite(length) ? std::max(length, 0.0) : 0.0;
}

// A ghost button showing the layout glyph of the bottom pane.
Element glyph_button(std::string_view id, std::string_view tooltip, bool filled, ClickFn on_click) {
    Element button = widgets::Button(id).ghost().compact().tooltip(tooltip).on_click(std::move(on_click)).render();
    button.child(render_layout_glyph(2, filled));
    return button;
}

Element close_button(std::string_view id, ClickFn on_click) {
    Element button = widgets::Button(id).ghost().compact().tooltip("Close cuts draft").on_click(std::move(on_click)).render();
    button.child(render_icon_image("x.svg", 16));
    return button;
}

const StripSizes& sizes_for(bool compact) { return compact ? kCompact : kRoomy; }

// The frame shared by both forms. The height is set outright and may not shrink, so the card keeps
// the size that the pages have already subtracted.
Element strip_card(const StripSizes& z, bool collapsed) {
    return div()
        .bg(white())
        .w_full()
        .h(px(card_height(z, collapsed)))
        .flex_shrink_0()
        .border(kCardBorder)
        .border_color(neutral(400))
        .rounded(rems(0.25f))
        .p(px(z.padding));
}

Element collapsed_card(const CutsDraftStripView& view, const CutsDraftStripActions& actions) {
    const std::string text =
        "Cuts Draft · " + cuts_draft_title_name(view.name) + " (" + cuts_draft_summary(view.clips) + ")";
    return strip_card(sizes_for(view.compact), true)
        .id("cuts-strip-card")
        .flex_row()
        .items_center()
        .gap(rems(0.75f))
        .child(div()
                   .id("cuts-strip-title")
                   .text_size(rems(0.75f))
                   .font_bold()
                   .text_color(neutral(700))
                   .truncate()
                   .child(text))
        .child(glyph_button("cuts-strip-expand", "Expand cuts draft", true, actions.expand))
        .child(close_button("cuts-strip-dismiss-collapsed", actions.dismiss));
}

Element expanded_card(const CutsDraftStripView& view, const CutsDraftStripActions& actions) {
    const StripSizes& z = sizes_for(view.compact);
    // The title over the summary; in a low window side by side, on the header's one line.
    Element titles = div().flex_1().min_w(px(0));
    if (view.compact) {
        titles.flex_row().items_baseline().gap(rems(0.5f));
    } else {
        titles.flex_col().gap(rems(0.125f));
    }
    // The title may shrink to nothing and is truncated, while the summary neither wraps nor
    // shrinks, so a long name gives way before the clip count and length do.
    titles.child(div()
                     .id("cuts-strip-title")
                     .text_size(rems(0.875f))
                     .font_bold()
                     .text_color(neutral(700))
                     .truncate()
                     .min_w(px(0))
                     .child("Cuts Draft · " + cuts_draft_title_name(view.name)))
        .child(div()
                   .id("cuts-strip-summary")
                   .text_size(rems(0.75f))
                   .line_height(px(17))
                   .text_color(neutral(600))
                   .whitespace_nowrap()
                   .flex_shrink_0()
                   .child(cuts_draft_summary(view.clips)));
    Element header = div()
                         .flex_row()
                         .w_full()
                         .h(px(z.header))
                         .flex_shrink_0()
                         .items_center()
                         .gap(rems(0.5f))
                         .child(std::move(titles))
                         .child(widgets::Button("cuts-strip-new").label("New Cut").compact().on_click(actions.new_cut))
                         .child(glyph_button("cuts-strip-collapse", "Collapse cuts draft", false, actions.collapse))
                         .child(close_button("cuts-strip-close", actions.dismiss));

    Element clips = div()
                        .id("cuts-strip-clips")
                        .flex_row()
                        .w_full()
                        .h(px(kClipRowHeight))
                        .flex_shrink_0()
                        .items_center()
                        .gap(rems(0.5f))
                        .overflow_x_scroll();
    if (view.scroll) clips.track_scroll(*view.scroll);
    const auto [first, last] = drawn_clip_range(view);
    // An empty card callback ends the loop at once and leaves the row empty; calling it would
    // throw.
    for (std::size_t i = 0; i < view.clips.size() && actions.clip_card; ++i) {
        Element slot = div().id(element_id("cuts-draft-strip", i)).flex_shrink_0();
        // An undrawn clip still gets a slot of full card size. Leaving it out would shorten the
        // row's content, shift the later cards and change the scroll range while the user scrolls.
        if (i < first || i >= last) {
            slot.w(px(kCutClipSlotWidth)).h(px(kClipCardHeight));
            clips.child(std::move(slot));
            continue;
        }
        const bool playing = view.playing_clip && *view.playing_clip == i;
        slot.child(actions.clip_card(i, playing));
        clips.child(std::move(slot));
    }
    return strip_card(z, false)
        .id("cuts-strip-card")
        .flex_col()
        .gap(px(kHeaderGap))
        .max_h(px(kExpandedMaxHeight))
        .overflow_hidden()
        .child(std::move(header))
        .child(std::move(clips));
}

using StripHandler = void (*)(DesktopHome&, HomeContext&);

// Turns a plain handler into a click callback. The closure keeps a weak handle, so a button does
// not own the home entity, and the handler runs inside the entity's update.
ClickFn on_view(const WeakEntity<DesktopHome>& home, StripHandler handler) {
    return [home, handler](const ClickEvent&, EventContext& ecx) {
        home.update(ecx.app(), [handler](DesktopHome& h, HomeContext& cx) { handler(h, cx); });
    };
}

}  // namespace

std::string cuts_draft_title_name(std::string_view name) {
    // Trimming serves just for the test; a name with visible text is returned with its outer
    // spaces intact.
    return trim(name).empty() ? std::string("Cut") : std::string(name);
}

double cuts_draft_total_seconds(std::span<const SavedCutClip> clips) {
    double total = 0;
    for (const SavedCutClip& clip : clips) total += clip_length(clip);
    return total;
}

std::string cuts_draft_summary(std::span<const SavedCutClip> clips) {
    return std::to_string(clips.size()) + (clips.size() == 1 ? " clip · " : " clips · ") +
           format_optional_clock_duration(cuts_draft_total_seconds(clips));
}

// Adds the outer margins to the card: expanded 189 + 32 = 221 roomy and 168 + 16 = 184 compact,
// collapsed 82 and 58.
float cuts_draft_strip_height(bool shown, bool collapsed, bool compact) {
    if (!shown) return 0;
    const StripSizes& z = sizes_for(compact);
    return 2 * z.margin_y + card_height(z, collapsed);
}

float cuts_draft_strip_height(const CutDraft& draft, float viewport_height) {
    // This condition must stay the opposite of the early return in the render functions, or pages
    // would reserve room for no strip or lose room to one. A viewport exactly at the limit is
    // still roomy.
    return cuts_draft_strip_height(!draft.clips.empty() && !draft.strip_dismissed, draft.strip_collapsed,
                                   viewport_height < kCutsDraftStripCompactBelow);
}

std::optional<Element> render_cuts_draft_strip_view(const CutsDraftStripView& view, const CutsDraftStripActions& actions) {
    if (view.clips.empty() || view.dismissed) return std::nullopt;
    // Docked below the page: the page ends where the strip begins, so it covers no control.
    // Its height is fixed, and the pages size themselves from the room above it.
    const StripSizes& z = sizes_for(view.compact);
    return div()
        .id("cuts-strip")
        .w_full()
        .h(px(cuts_draft_strip_height(true, view.collapsed, view.compact)))
        .flex_shrink_0()
        .px(rems(1))
        .py(px(z.margin_y))
        .child(view.collapsed ? collapsed_card(view, actions) : expanded_card(view, actions));
}

std::optional<Element> render_cuts_draft_strip(DesktopHome& home, Window& window, HomeContext& cx) {
    const auto& clips = home.cuts.cut_draft.clips;
    // Repeats the view's own check so that a hidden strip costs no scroll handle or callbacks.
    if (clips.empty() || home.cuts.cut_draft.strip_dismissed) return std::nullopt;
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    // Filled by position: the collapsed and dismissed flags are both bool, so swapping them would
    // still compile. The name and clips are views into the draft, which must stay unchanged until
    // the strip is built.
    CutsDraftStripView view{home.cuts.cut_draft.name,
                            clips,
                            home.cuts.cut_draft.strip_collapsed,
                            home.cuts.cut_draft.strip_dismissed,
                            home.cuts.cut_draft.playing_clip,
                            window.scroll_handle("cuts-strip-clips-scroll"),
                            window.viewport().height < kCutsDraftStripCompactBelow};
    App& app = cx.app();
    const bool offline = home.offline_mode;
    // Also positional, with four callbacks of one type in the order expand, collapse, dismiss, new
    // cut.
    CutsDraftStripActions actions{on_view(weak, &expand_cuts_draft_strip), on_view(weak, &collapse_cuts_draft_strip),
                                  on_view(weak, &dismiss_cuts_draft_strip), on_view(weak, &start_new_cut),
                                  [&](std::size_t index, bool playing) {
                                      CutClipCardOptions options;
                                      options.selected = playing;
                                      options.offline = offline;
                                      options.unavailable_sources = &home.source_check.unavailable_sources;
                                      return render_cut_clip_card(weak, clips[index], "cuts-draft-strip", index,
                                                                  options, window, app);
                                  }};
    return render_cuts_draft_strip_view(view, actions);
}

}  // namespace orvane::desktop
