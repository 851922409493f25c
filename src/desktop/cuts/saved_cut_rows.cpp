// The saved cut rows of the list, the cuts timeline strip and the dragged clip's copy.
#include "desktop/cuts/cuts_page.hpp"
#include "desktop/cuts/cut_persistence.hpp"
#include "desktop/cuts/cut_actions.hpp"
#include "desktop/home/home.hpp"
#include "desktop/cuts/cuts_render.hpp"
#include "desktop/library/mode_bar.hpp"
#include "desktop/home/text_keys.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "widgets/theme.hpp"

#include <memory>

namespace orvane::desktop {

using namespace orvane::ui;
using widgets::palette_color;

namespace {

// With the scroll band below it this makes the strip area 138 pixels high, which fits the 144
// pixel minimum of the surrounding element.
constexpr float kCutClipCardHeight = 118;
constexpr float kCutTimelineScrollBand = 20;

using ClipList = std::vector<processor::persistence::videos::saved_cuts::SavedCutClip>;

// How far the strip is scrolled towards its end, in pixels (the toolkit's offsets grow towards
// the end of the content).
float cuts_timeline_scrolled(const ScrollHandle& handle) { return std::max(handle.offset().x, 0.0f); }

// What the strip's cards are drawn from, taken when the page builds the strip. The clips are a
// shared copy that is remade only when the draft's clips change.
struct TimelineInputs {
    // Owns the list that `clips` refers to. Both must come from the same pointer, or the reference
    // could outlive its list.
    std::shared_ptr<const ClipList> clips_ref;
    const ClipList& clips;
    std::optional<std::size_t> current;
    std::optional<std::size_t> drag_source;
    std::optional<std::size_t> drop_target;
    bool offline = false;
    const SourceAvailability* unavailable_sources = nullptr;
};

// Builds the cards for the slots [begin, end) that the list asks for. A slot past the last clip
// gets an empty element, so the result has one element for each slot asked for.
std::vector<Element> render_cuts_timeline_items(WeakEntity<DesktopHome> view, const TimelineInputs& inputs,
                                                std::size_t begin, std::size_t end, Window& window, App& app) {
    std::vector<Element> items;
    // The sizes are unsigned, so an end below the beginning would wrap to a huge number without
    // this check.
    items.reserve(end > begin ? end - begin : 0);
    for (std::size_t i = begin; i < end; ++i) {
        if (i >= inputs.clips.size()) {
            items.push_back(div());
            continue;
        }
        const CutCardFlags flags =
            cuts_timeline_card_flags(i, inputs.clips.size(), inputs.current, inputs.drag_source, inputs.drop_target);
        // The options are filled by position and several neighbours are bools, so a changed field
        // order in `CutClipCardOptions` would still compile but mix up the flags.
        items.push_back(render_cut_clip_card(view, inputs.clips[i], "cuts-timeline", i,
                                             CutClipCardOptions{flags.selected, inputs.offline, true, flags.ghost,
                                                                flags.drop_before, flags.drop_after,
                                                                inputs.unavailable_sources},
                                             window, app));
    }
    return items;
}

}  // namespace

void on_saved_cut_row_click(DesktopHome& home, std::string_view cut_id, Context<DesktopHome>& cx) {
    // Lifts the refusal that `sync_active_saved_cut` may have noted for a failed automatic
    // opening; a click is a fresh request.
    home.cuts.cut_draft.auto_open_refused_id.reset();
    open_saved_cut(home, cut_id, cx);
    cx.notify();
}

// Takes the cut by value, so its name can be moved into the row's text while the id is copied into
// the click handler, which runs after this function has returned.
Element render_saved_cut_row(WeakEntity<DesktopHome> view, processor::persistence::videos::saved_cuts::SavedCut cut,
                             std::size_t position, const std::optional<std::string>& active_cut_id) {
    // An empty active id marks no row, even one whose own id is empty.
    const bool active = active_cut_id && !active_cut_id->empty() && *active_cut_id == cut.cut_id;
    // Just the count 1 takes the singular: 1 gives "1 clip", while 0 gives "0 clips".
    const std::string details = std::to_string(cut.clip_count) + (cut.clip_count == 1 ? " clip \u00b7 " : " clips \u00b7 ") +
                                format_optional_clock_duration(cut.total_duration_seconds);
    return div()
        .id("cuts-row", position)
        .flex_row()
        .w_full()
        .flex_shrink_0()
        .items_start()
        .p(rems(0.25f))
        .gap(rems(0.5f))
        .border()
        .rounded(rems(0.25f))
        .cursor_pointer()
        .when(active,
              [](Element& e) { e.border_color(palette_color("blue", 600).opacity(0.5f)).bg(make_blue_tint_color()); })
        .when(!active, [](Element& e) { e.border_color(neutral(200)).bg(white()); })
        .on_click([view, id = cut.cut_id](const ClickEvent&, EventContext& ecx) {
            view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { on_saved_cut_row_click(h, id, cx); });
        })
        .child(div()
                   .flex_row()
                   .flex_1()
                   .min_w(px(0))
                   .items_center()
                   .justify_between()
                   .gap(rems(0.5f))
                   .child(div()
                              .flex_col()
                              .flex_1()
                              .min_w(px(0))
                              .gap(px(3))
                              .child(div()
                                         .w_full()
                                         .min_w(px(0))
                                         .truncate()
                                         .text_size(rems(0.875f))
                                         .font_weight(500)
                                         .text_color(neutral(900))
                                         .child(std::move(cut.name)))
                              .child(div().text_xs().text_color(neutral(700)).child(details))));
}

void store_cuts_timeline_bounds(DesktopHome& home, const Bounds& bounds, Context<DesktopHome>& cx) {
    auto& stored = home.cuts.cut_draft.timeline_bounds;
    // Breaks the circle of measuring and drawing: a notify for unchanged bounds would cause a
    // redraw that measures and notifies again. The canvas compares with the bounds known when it
    // was built, this check with those stored now.
    if (stored && stored->x == bounds.x && stored->y == bounds.y && stored->width == bounds.width &&
        stored->height == bounds.height) {
        return;
    }
    stored = bounds;
    cx.notify();
}

// Settles the scroll position first, then builds the measuring canvas, and adds either the empty
// text or the card list. The strip's width comes from an earlier frame, so the first draw has no
// visible slots to go by; storing the measured bounds brings the next one.
Element render_cuts_timeline(DesktopHome& home, Window& window, Context<DesktopHome>& cx) {
    const WeakEntity<DesktopHome> view = cx.weak_entity();
    CutDraft& d = home.cuts.cut_draft;
    const std::size_t n = d.clips.size();

    // `track_cut_clip_drag` asks for the handle by the same name, so drawing and dragging share
    // one scroll offset.
    ScrollHandle handle = window.scroll_handle("cuts-timeline-scroll");
    // The rule takes the offset with the opposite sign to the toolkit's: a strip scrolled by 300
    // pixels passes -300.
    const auto visible = cuts_timeline_visible_slots(
        n, -cuts_timeline_scrolled(handle), d.timeline_bounds ? std::optional<float>(d.timeline_bounds->width) : std::nullopt);
    // The request is not cleared here, so it is judged again at each draw against the slots then
    // in view.
    if (n > 0 && cuts_timeline_reveal_needed(d.reveal_kind, d.reveal_clip, visible)) {
        handle.scroll_to_item(d.reveal_clip);
    }

    // The canvas is added before the check for an empty draft, so the strip is measured without
    // clips too and its width is known when the first one arrives.
    Element outer = div()
                        .id("cuts-timeline-strip")
                        .w_full()
                        .min_h(px(144))
                        .relative()
                        .overflow_hidden()
                        .child(canvas([view, win = &window, known = d.timeline_bounds](const Bounds& b, Painter&) {
                                   // Painting runs outside the view's update: changed bounds
                                   // reach the view at the next frame; unchanged ones ask nothing.
                                   if (known && known->x == b.x && known->y == b.y && known->width == b.width &&
                                       known->height == b.height) {
                                       return;
                                   }
                                   win->on_next_frame([view, b](Window&, App& app) {
                                       view.update(app, [&](DesktopHome& h, Context<DesktopHome>& hcx) {
                                           store_cuts_timeline_bounds(h, b, hcx);
                                       });
                                   });
                               })
                                   .absolute()
                                   .inset(px(0)));
    if (n == 0) {
        outer.child(render_kind_badge_title("\u2702", "Add snippets from Video Library or Maneuvers"));
        return outer;
    }

    auto& snapshot = window.element_state<std::shared_ptr<const ClipList>>("cuts-timeline-clips",
                                                                           [] { return std::shared_ptr<const ClipList>(); });
    // Compares the clips by content and keeps the old copy when they are equal. A change makes a
    // new list instead of editing the shared one, so an item function from an earlier draw still
    // reads the clips it was built with.
    if (!snapshot || *snapshot != d.clips) snapshot = std::make_shared<const ClipList>(d.clips);
    std::shared_ptr<const ClipList> clips = snapshot;
    // The reference is taken from the same shared list as the pointer before it. The unavailable
    // sources are pointed to, not copied, so they must outlive these inputs.
    auto inputs =
        std::make_shared<TimelineInputs>(TimelineInputs{clips, *clips, d.current_clip, d.drag_source, d.drop_target,
                                                        home.offline_mode, &home.source_check.unavailable_sources});
    // The item function keeps plain pointers to the window and the app, so it must not be called
    // after either is gone.
    Window* win = &window;
    App* app = &cx.app();
    RenderRangeFn items = [view, inputs, win, app](std::size_t begin, std::size_t end) {
        return render_cuts_timeline_items(view, *inputs, begin, end, *win, *app);
    };
    // The wheel distance lives in the window's element state because the elements are rebuilt at
    // each draw. Sharing the pointer lets the new wheel handler go on from the sum the previous
    // one reached.
    auto& distance = window.element_state<std::shared_ptr<float>>("cuts-timeline-wheel",
                                                                  [] { return std::make_shared<float>(0.0f); });
    std::shared_ptr<float> wheel = distance;
    // Each card takes one slot of `kCutClipSlotWidth`, the same width the wheel handler divides
    // by; the two have to agree for the wheel to pick the right clip.
    Element strip = horizontal_uniform_list("cuts-timeline-strip-scroll-area", n, kCutClipSlotWidth, std::move(items))
                        .size_full()
                        .track_scroll(handle);
    // A release inside the strip or anywhere else ends a drag, landing where it happens.
    const auto release = [view, handle](const MouseUpEvent& event, EventContext& ecx) {
        view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& hcx) {
            // The scroll offset is read at the release, not when the strip was built, since the
            // strip may have scrolled during the drag.
            release_cut_clip_pointer(h, event.position, cuts_timeline_scrolled(handle), hcx);
            hcx.notify();
        });
    };
    // Both events are needed: with the inner one alone, a button let go outside the strip would
    // leave the drag running.
    outer.on_mouse_up(MouseButton::Left, release).on_mouse_up_out(MouseButton::Left, release);
    // Laid over the measuring canvas (absolute too, and later), so presses reach the cards.
    outer.child(div()
                    .absolute()
                    .top(px(0))
                    .left(px(0))
                    .right(px(0))
                    .flex_col()
                    .min_w(px(0))
                    .gap(px(2))
                    .child(div()
                               .relative()
                               .w_full()
                               .min_w(px(0))
                               .h(px(kCutClipCardHeight + kCutTimelineScrollBand))
                               .overflow_hidden()
                               .on_scroll_wheel([view, wheel, n](const ScrollWheelEvent& event, EventContext& ecx) {
                                   view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& hcx) {
                                       // `n` is the clip count of this draw; the handler checks
                                       // the index against the draft once more.
                                       on_cuts_timeline_scroll_wheel(h, event.delta, *wheel, n, kCutClipSlotWidth, hcx);
                                   });
                               })
                               .child(std::move(strip))));
    return outer;
}

// Listens on the whole page, not on the strip, so a drag goes on when the pointer leaves the
// cards.
Element track_cut_clip_drag(Element page, WeakEntity<DesktopHome> view, Window& window) {
    ScrollHandle handle = window.scroll_handle("cuts-timeline-scroll");
    return std::move(page).on_mouse_move([view, handle](const MouseMoveEvent& event, EventContext& ecx) {
        view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& hcx) {
            const auto now = ecx.app().now();
            // With the button up nothing drags: a press whose release went elsewhere ends here.
            const bool changed = event.pressed_button
                                     ? move_cut_clip_pointer(h.cuts, event.position, cuts_timeline_scrolled(handle), now)
                                     : cancel_cut_clip_drag(h.cuts, false, now);
            // A pointer move that changes nothing in the drag asks for no redraw.
            if (changed) hcx.notify();
        });
    });
}

std::optional<Element> render_cut_drag_overlay(DesktopHome& home, Window& window, Context<DesktopHome>& cx) {
    const CutDraft& d = home.cuts.cut_draft;
    // The clip, the pointer and the grab offset are needed together; without one of them there is
    // nothing to draw or no place to put it.
    if (!d.dragged_clip || !d.drag_pointer || !d.drag_grab_offset) return std::nullopt;
    // The pointer is in window coordinates; the copy is placed inside the page, which starts
    // below the title bar (where the last frame laid it out).
    Point page_origin;
    if (const Element* page = window.find("cuts-page")) page_origin = page->layout().bounds.origin();
    // Subtracting the grab offset keeps the card under the pointer at the point where it was
    // gripped. With the pointer at y 300, a grab offset of 20 and a page starting at 32, the top
    // is 248. The card gets its own prefix because the same clip can be in the timeline as well,
    // and the two need different element ids.
    return div()
        .id("cuts-drag-overlay")
        .absolute()
        .paint_only()  // under the pointer: the page beneath keeps the moves and the release
        .left(px(d.drag_pointer->x - d.drag_grab_offset->x - page_origin.x))
        .top(px(d.drag_pointer->y - d.drag_grab_offset->y - page_origin.y))
        .shadow(BoxShadow{black().opacity(0.05f), Point{0, 1}, 2, 0})
        .child(render_cut_clip_card(cx.weak_entity(), *d.dragged_clip, "cuts-drag-overlay", d.drag_source.value_or(0),
                                    CutClipCardOptions{true, home.offline_mode, false, true, false, false,
                                                       &home.source_check.unavailable_sources},
                                    window, cx.app()));
}

}  // namespace orvane::desktop
