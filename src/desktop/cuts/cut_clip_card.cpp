// The clip card of the cuts timeline, the drag copy and the cuts draft strip.
#include "desktop/cuts/cuts_page.hpp"
#include "desktop/cuts/cut_actions.hpp"
#include "desktop/home/home.hpp"
#include "desktop/cuts/cuts_render.hpp"
#include "desktop/media_paths.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/popover.hpp"
#include "widgets/theme.hpp"

#include <filesystem>

namespace orvane::desktop {

using namespace orvane::ui;
using widgets::palette_color;

// The id comes from the prefix and the clip id, not from the index, so a card keeps its identity
// when a drag moves its clip. render_cut_clip_card builds its id from the same hash and the same
// "cut-clip-card" name; change both together.
ElementId cut_clip_card_id(std::string_view prefix, std::string_view clip_id) {
    return element_id("cut-clip-card", cut_clip_card_hash(prefix, clip_id));
}

// The mouse-down half of a card interaction: it selects the clip and records where the pointer
// went down, which is the starting point for a later drag. Nothing plays here; click_cut_clip_card
// does that once the button is released. An index past the end, possible when the clips changed
// after the card was drawn, leaves the draft as it is.
void press_cut_clip_card(DesktopHome& home, std::size_t index, Point position, Context<DesktopHome>& cx) {
    if (index < home.cuts.cut_draft.clips.size()) {
        home.cuts.cut_draft.current_clip = index;
        // A pending reveal is dropped because the user has just picked a card that is already on
        // screen.
        home.cuts.cut_draft.reveal_kind = CutRevealKind::None;
        press_cut_clip(home.cuts, index, position);
    }
    cx.notify();
}

// The release half of the interaction. It selects the clip again, then starts playback as a user's
// choice, so the preview may switch to the clip's video.
void click_cut_clip_card(DesktopHome& home, std::size_t index, Context<DesktopHome>& cx) {
    // This check has to come first: the release that ends a drag can also arrive as a click, and
    // without it dropping a card would select and play the clip at this index.
    if (cut_clip_clicks_suppressed(home.cuts, cx.app().now())) return;
    if (index < home.cuts.cut_draft.clips.size()) {
        home.cuts.cut_draft.current_clip = index;
        home.cuts.cut_draft.reveal_kind = CutRevealKind::None;
    }
    play_cut_draft_clip(home, index, CutRevealKind::None, true, cx);
    cx.notify();
}

// The menu's content for one card. The card's hash goes into the button id so that Remove buttons
// of different cards keep separate ids.
Element render_cut_clip_menu(WeakEntity<DesktopHome> view, std::size_t index, std::uint64_t card_hash) {
    return div()
        .flex_col()
        .min_w(px(132))
        .gap(rems(0.25f))
        .child(widgets::Button(element_id("cut-strip-remove", card_hash))
                   .label("Remove")
                   .compact()
                   .custom(build_red_outline_button_colors())
                   .on_click([view, index](const ClickEvent&, EventContext& ecx) {
                       // Stops the click from travelling on to an enclosing handler; the card's
                       // own click handler would select and play the clip that is being removed.
                       ecx.stop_propagation();
                       view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
                           // The index is the clip's position when the card was drawn. By its
                           // declaration, remove_cut_clip turns to the current clip when it cannot
                           // use the index.
                           remove_cut_clip(h, index, cx);
                           cx.notify();
                       });
                   }));
}

// Builds one card from a clip and the options, which decide on the menu, the selected look, the
// faded ghost and the drop markers. The handlers capture the view, index and hash by value and
// never the clip or prefix, because those references are only good during this call while the
// handlers run later.
Element render_cut_clip_card(WeakEntity<DesktopHome> view, const processor::persistence::videos::saved_cuts::SavedCutClip& clip,
                             std::string_view prefix, std::size_t index, const CutClipCardOptions& options,
                             Window& window, App& app) {
    const std::uint64_t hash = cut_clip_card_hash(prefix, clip.clip_id);
    const CutClipCardTexts texts = cut_clip_card_texts(clip);

    std::string label = "Frame";
    std::optional<std::string> image;
    // The start offset is part of the lookup, so a clip given a new start asks for a different
    // picture.
    const ThumbnailLookup lookup =
        cached_clip_thumbnail_path(clip.source_video_id,
                                   clip.source_run_id ? std::optional<std::string_view>(*clip.source_run_id) : std::nullopt,
                                   clip.source_path, clip.start_offset_seconds);
    // "Loading" is shown only while a picture can still arrive: the lookup is pending, the app is
    // online and the source is not known to be missing. In the other cases without a file the tile
    // keeps the plain "Frame" label.
    if (const auto* file = lookup.file()) {
        image = file->string();
    } else if (lookup.is<ThumbnailLookup::Pending>() && !options.offline &&
               !source_known_missing(options.unavailable_sources, clip.source_path)) {
        label = "Loading";
    }
    Element thumb = render_thumbnail_tile(std::move(image), std::move(label)).border().border_color(neutral(300));

    // The zero minimum width lets the title shrink below its text width, so a long title is cut
    // short instead of pushing the menu button out of the card.
    Element title_row = div()
                            .flex_row()
                            .w_full()
                            .items_start()
                            .justify_between()
                            .gap(rems(0.25f))
                            .child(div()
                                       .flex_1()
                                       .min_w(px(0))
                                       .truncate()
                                       .text_size(rems(0.75f))
                                       .font_weight(500)
                                       .text_color(neutral(900))
                                       .child(texts.title));
    if (options.show_menu) {
        title_row.child(widgets::Popover(element_id("cut-strip-menu", hash))
                            .anchor(widgets::PopoverAnchor::BottomLeft)
                            .trigger(widgets::Button(element_id("cut-strip-menu-trigger", hash))
                                         .label("\u22EE")
                                         .ghost()
                                         .compact())
                            .content([view, index, hash](Window&, App&) { return render_cut_clip_menu(view, index, hash); })
                            .render(window, app));
    }

    const Hsla tint = make_blue_tint_color();
    // The width must stay equal to kCutClipSlotWidth, since cut_timeline_slot divides pointer
    // positions by it; a card of another width would put drops in the wrong slot. The relative
    // position makes the card the frame for the absolutely placed drop markers.
    Element card = div()
                       .id(element_id("cut-clip-card", hash))
                       .flex_row()
                       .w(px(kCutClipSlotWidth))
                       .h(px(118))
                       .flex_shrink_0()
                       .p(rems(0.375f))
                       .rounded(rems(0.25f))
                       .cursor_pointer()
                       .relative()
                       .when(options.selected,
                             [&](Element& e) {
                                 // The hover closure takes its own copy of the tint, so it does
                                 // not depend on this function's local.
                                 e.bg(tint.opacity(0.18f))
                                     .border()
                                     .border_color(palette_color("blue", 600).opacity(0.45f))
                                     .hover([tint](Element& h) { h.bg(tint.opacity(0.24f)); });
                             })
                       .when(!options.selected,
                             [](Element& e) { e.bg(white()).hover([](Element& h) { h.bg(neutral(100)); }); })
                       .when(options.ghost, [](Element& e) { e.opacity(0.18f); })
                       .on_mouse_down(MouseButton::Left,
                                      [view, index](const MouseDownEvent& event, EventContext& ecx) {
                                          // Passes on the pointer position as well as the index,
                                          // because drag detection measures travel from this
                                          // point.
                                          view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
                                              press_cut_clip_card(h, index, event.position, cx);
                                          });
                                      })
                       .on_click([view, index](const ClickEvent&, EventContext& ecx) {
                           ecx.stop_propagation();
                           view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
                               click_cut_clip_card(h, index, cx);
                           });
                       });
    // Draws the thin bar that shows where a dragged clip would land. It is placed absolutely, so
    // showing or hiding it does not shift the card's content.
    const auto marker = [](bool left) {
        Element bar = div().absolute().top(px(10)).bottom(px(10)).w(px(2)).rounded_full().bg(
            palette_color("blue", 600).opacity(0.75f));
        if (left) {
            bar.left(px(1));
        } else {
            bar.right(px(1));
        }
        return bar;
    };
    if (options.drop_before) card.child(marker(true));
    // A row of n cards has n + 1 drop slots, so bars on left edges alone could not show the slot
    // behind the last card.
    if (options.drop_after) card.child(marker(false));
    card.child(div()
                   .flex_col()
                   .size_full()
                   .gap(rems(0.25f))
                   .child(div()
                              .flex_col()
                              .gap(rems(0.125f))
                              .items_start()
                              .whitespace_nowrap()
                              .child(div().font_family("Monaco").text_size(px(9)).text_color(neutral(700)).child(texts.date))
                              .child(div().font_family("Monaco").text_size(px(9)).text_color(neutral(700)).child(texts.time))
                              .child(div().text_size(px(8.5f)).text_color(neutral(600)).child(texts.sides)))
                   .child(std::move(thumb))
                   .child(std::move(title_row)));
    return card;
}

}  // namespace orvane::desktop
