// The selected video's timeline strip. Every handler recomputes the kept events from the run's
// events and the stored window, so a focus always means a position in what the strip shows.
#include "desktop/video_timeline/video_timeline.hpp"
#include "desktop/metadata/metadata_target.hpp"

#include "desktop/event_dedupe.hpp"
#include "desktop/helpers.hpp"
#include "desktop/preview/native_preview.hpp"
#include "desktop/video_timeline/timeline_row.hpp"
#include "desktop/library/videos_tab.hpp"
#include "desktop/video_timeline/timeline_snippet.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/popover.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvane::desktop {

using namespace orvane::ui;
using core::service::VideoTimelineEvent;
using widgets::palette_color;

namespace {

// Runs the de-duplication afresh on each call, so the count follows a window setting as soon as it
// is stored. Focus positions must be checked against this count and not against the size of the
// raw event list.
std::size_t kept_count(const DesktopHome& home) {
    return dedupe_timeline_events_in_window(home.timeline_events, home.settings.timeline_event_dedupe_window_seconds)
        .size();
}

//! A step of -1 or +1 from `shown`, not below 0, saturating, at most `max`.
std::uint32_t stepped(std::uint32_t shown, int step, std::uint32_t max) {
    std::uint32_t next = shown;
    if (step < 0) {
        next = shown == 0 ? 0 : shown - 1;
    } else if (step > 0) {
        next = shown == UINT32_MAX ? shown : shown + 1;
    }
    // The cap also pulls in a value that was already too high: with a maximum of 60, a step of -1
    // from 90 gives 60, not 89.
    return std::min(next, max);
}

std::string seconds_phrase(std::uint32_t value) {
    return value == 1 ? std::string("1 second") : std::to_string(value) + " seconds";
}

}  // namespace

std::vector<VideoTimelineEvent> shown_timeline_events(const std::vector<VideoTimelineEvent>& events,
                                                      std::uint32_t window_seconds) {
    std::vector<VideoTimelineEvent> shown;
    const std::vector<std::size_t> kept = dedupe_timeline_events_in_window(events, window_seconds);
    shown.reserve(kept.size());
    // The position in the result is what a focus refers to, so the order of the kept indexes must
    // be preserved.
    for (const std::size_t i : kept) shown.push_back(events[i]);
    return shown;
}

std::optional<ScrollStrategy> timeline_scroll_strategy(TimelineScrollAlign align) {
    switch (align) {
    case TimelineScrollAlign::Start: return ScrollStrategy::Leading;
    case TimelineScrollAlign::End: return ScrollStrategy::Trailing;
    case TimelineScrollAlign::Center: return ScrollStrategy::Center;
    default: return std::nullopt;
    }
}

// Works in whole cards of 84 pixels. With 10 cards, an offset of -200 and a width of 300, first is
// 200 / 84 = 2, three cards fit, and the range is [2, 5). A card that is cut off at the right edge
// may thus count as not visible.
std::optional<TimelineVisibleRange> timeline_visible_range(std::size_t count, float offset_x,
                                                           std::optional<float> width) {
    if (count == 0 || !width) return std::nullopt;
    // A strip narrower than one card is treated as one card wide, so the range still holds a card.
    const float w = std::max(*width, kTimelineCardWidth);
    // A positive offset counts as the start of the list; without this the conversion to an
    // unsigned index would get a negative number.
    const float scrolled = std::max(-offset_x, 0.0f);
    const std::size_t first =
        std::min(count - 1, static_cast<std::size_t>(std::floor(scrolled / kTimelineCardWidth)));
    const std::size_t shown = std::max<std::size_t>(static_cast<std::size_t>(std::floor(w / kTimelineCardWidth)), 1);
    std::size_t end = std::min(count, first + shown);
    end = std::min(count, std::max(end, first + 1));
    return TimelineVisibleRange{first, end};
}

// An unaligned request is refused before the range is looked at, which is how a wheel move keeps
// the list where the user left it. The range is half open, so a request for visible->end still
// needs a scroll.
bool timeline_scroll_needed(const TimelineScrollRequest& request, const std::optional<TimelineVisibleRange>& visible) {
    if (!timeline_scroll_strategy(request.align)) return false;
    return !visible || request.index < visible->first || request.index >= visible->end;
}

void record_timeline_bounds(std::optional<Bounds>& cell, const Bounds& bounds) { cell = bounds; }

// Positions are counted in the de-duplicated list. Keys other than the two arrows and enter return
// false, so the caller lets them travel on.
bool on_timeline_key_down(DesktopHome& home, std::string_view key) {
    const std::size_t k = kept_count(home);
    if (k == 0) return false;
    if (key == "right" || key == "left") {
        std::size_t target = 0;
        // A focus past the end of the list counts as none, and then either arrow starts at the
        // first card.
        const std::optional<std::size_t> focus =
            home.timeline_focus && *home.timeline_focus < k ? home.timeline_focus : std::nullopt;
        // The ends do not wrap: right on the last card and left on the first one keep the focus
        // there and play that card again.
        if (focus) target = key == "right" ? std::min(k - 1, *focus + 1) : (*focus == 0 ? 0 : *focus - 1);
        // The focus has to be stored before the play call, which takes the card to play from it.
        home.timeline_focus = target;
        // Moving right brings the new card in at the trailing edge and moving left at the leading
        // edge, so the list shifts as little as it can.
        home.video_timeline.timeline_scroll_request =
            TimelineScrollRequest{target, key == "right" ? TimelineScrollAlign::End : TimelineScrollAlign::Start};
        return play_focused_timeline_event(home);
    }
    if (key == "enter") return play_focused_timeline_event(home);
    return false;
}

float timeline_wheel_pixels(const ScrollWheelEvent& event) {
    Point d = event.delta;
    if (event.line_delta) {
        // A delta given in lines takes precedence over the pixel one. Three lines up at a line
        // height of 18.5 give -55.5, which rounds to -56.
        d = {std::round(event.line_delta->x * event.line_height), std::round(event.line_delta->y * event.line_height)};
    }
    // A plain vertical wheel thus drives the horizontal strip; when both components are equally
    // large, the horizontal one is used.
    return std::fabs(d.y) > std::fabs(d.x) ? d.y : d.x;
}

// True means that the wheel step was applied, even if the list was already at its end or the card
// did not play. The offset, the focus and the scroll request change together here.
bool on_timeline_scroll_wheel(DesktopHome& home, float delta, ScrollHandle& list) {
    const std::size_t k = kept_count(home);
    // An infinite or NaN delta has to stop here, since it would otherwise end up in the stored
    // offset and in the conversion to a card index.
    if (k == 0 || delta == 0 || !std::isfinite(delta)) return false;
    // The toolkit counts the offset from the start towards the end, and holds it within the
    // scrollable range.
    const float content = static_cast<float>(k) * kTimelineCardWidth;
    // Twenty cards are 1680 pixels wide, so a viewport of 500 allows offsets from 0 to 1180. If
    // all cards fit, the maximum is 0 and the list stays put.
    const float max_x = std::max(0.0f, content - list.viewport_size().width);
    Point offset = list.offset();
    offset.x = std::clamp(offset.x + delta, 0.0f, max_x);
    list.set_offset(offset);
    // Rounds to the nearest card edge instead of down: an offset of 130 is 1.55 cards and picks
    // card 2.
    const std::size_t p =
        std::min(k - 1, static_cast<std::size_t>(std::lround(std::max(offset.x, 0.0f) / kTimelineCardWidth)));
    home.timeline_focus = p;
    // The request replaces any earlier aligned one, which the next render could otherwise use to
    // pull the list back to the old card.
    home.video_timeline.timeline_scroll_request = TimelineScrollRequest{p, TimelineScrollAlign::None};
    play_focused_timeline_event(home);
    return true;
}

// Without a preview position there is no frame to add an event at, so there is no gap to point out
// either.
bool current_event_gap(const std::vector<VideoTimelineEvent>& shown, std::optional<std::uint64_t> preview_ms,
                       std::uint32_t window_seconds) {
    if (!preview_ms) return false;
    const double t = static_cast<double>(*preview_ms) / 1000.0;
    if (!std::isfinite(t) || t < 0) return true;
    std::optional<double> last;
    for (const VideoTimelineEvent& e : shown) {
        const auto& o = e.event_offset_seconds;
        // The last match in list order wins, not the largest offset, so the result relies on the
        // events being in time order. Events without a usable offset are passed over.
        if (o && std::isfinite(*o) && *o >= 0 && *o <= t) last = *o;
    }
    // The limit itself is not a gap: with a window of 10 and the last event at 5 s, a preview at
    // 15 s gives false and one at 15.001 s gives true.
    return !last || t - *last > static_cast<double>(window_seconds);
}

// The label doubles as the key here, so a label renamed in the header must be renamed here too or
// its buttons lose their tooltip.
std::string timeline_stepper_tooltip(std::string_view label, std::uint32_t value) {
    if (label == "Lead") return "Jump " + seconds_phrase(value) + " before the selected event when seeking";
    if (label == "Dedupe") return "Hide repeated event types that happen within " + seconds_phrase(value);
    return {};
}

// Label and direction both go into the hash, which tells the minus button of one stepper from that
// of the other.
std::string timeline_counter_button_id(std::string_view label, std::string_view direction) {
    return element_id("videos-timeline-counter", hash_element_id_parts("videos-timeline-counter", label, direction));
}

std::string add_event_trigger_tooltip(std::optional<std::uint64_t> preview_ms) {
    if (!preview_ms) return "Seek the player to a frame before adding an event";
    return "Add an event at the current frame (" + format_clock_duration(static_cast<double>(*preview_ms) / 1000.0) +
           ")";
}

// The position is the one captured when the trigger was drawn, so the card gets the frame that the
// tooltip named, even if playback has moved on.
void on_add_event_trigger_mouse_down(DesktopHome& home, std::optional<std::uint64_t> preview_ms, Window& window,
                                     Context<DesktopHome>& cx) {
    if (!preview_ms) return;
    set_metadata_target(home, MetadataTarget{MetadataTarget::AddEvent{*preview_ms}}, window, cx);
    cx.notify();
}

// The step starts from the value that was drawn, not from the stored one. Two clicks on a drawn 2
// before a redraw both ask for 3, and the second changes nothing.
void step_timeline_seek_lead(DesktopHome& home, int step, std::uint32_t shown, Context<DesktopHome>& cx) {
    const std::uint32_t next = stepped(shown, step, kMaxTimelineSeekLeadSeconds);
    // An unchanged value, such as a step past either limit, neither writes the settings nor
    // redraws.
    if (next == home.settings.timeline_seek_lead_seconds) return;
    home.settings.timeline_seek_lead_seconds = next;
    home.save_desktop_settings();
    cx.notify();
}

void step_timeline_dedupe_window(DesktopHome& home, int step, std::uint32_t shown, Context<DesktopHome>& cx) {
    const std::uint32_t next = stepped(shown, step, kMaxTimelineDedupeWindowSeconds);
    if (next == home.settings.timeline_event_dedupe_window_seconds) return;
    // Must be stored before the count below, which reads the window from the settings.
    home.settings.timeline_event_dedupe_window_seconds = next;
    const std::size_t k = kept_count(home);
    if (k == 0) {
        home.timeline_focus.reset();
    } else if (home.timeline_focus) {
        // A wider window can hide cards: with focus 10 and 8 cards left, the focus moves to 7.
        // Below the limit the position is kept as a number, so it may now stand for a different
        // event.
        home.timeline_focus = std::min(*home.timeline_focus, k - 1);
    }
    home.save_desktop_settings();
    cx.notify();
}

}  // namespace orvane::desktop

namespace orvane::desktop {

namespace {

using VideoTimelineStep = void (*)(DesktopHome&, int, std::uint32_t, Context<DesktopHome>&);

// The drawn value is captured in the click handler and handed to the step function as its starting
// point.
Element stepper_button(std::string_view label, std::string_view direction, std::uint32_t value, bool disabled,
                       WeakEntity<DesktopHome> view, VideoTimelineStep step) {
    // Anything other than "dec" counts as an increase, both for the sign shown and for the step
    // taken.
    const int delta = direction == "dec" ? -1 : 1;
    // Narrower than a compact button, so that the header's controls share one line.
    return widgets::Button(timeline_counter_button_id(label, direction))
        .label(delta < 0 ? "-" : "+")
        .compact()
        .ghost()
        .disabled(disabled)
        .tooltip(timeline_stepper_tooltip(label, value))
        .on_click([view, step, delta, value](const ClickEvent&, EventContext& ecx) {
            // Keeps the click from handlers of the enclosing elements.
            ecx.stop_propagation();
            view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& hcx) { step(h, delta, value, hcx); });
        })
        .render()
        .px(px(6));
}

// Serves both settings: the caller passes the matching limit and step function. The buttons are
// disabled at the limits, and a stored value above the maximum disables the plus button too.
Element video_timeline_stepper(std::string_view label, std::uint32_t value, std::uint32_t max,
                               WeakEntity<DesktopHome> view, VideoTimelineStep step) {
    return div()
        .id(std::string("videos-timeline-stepper-") + std::string(label))
        .flex_shrink_0()
        .flex_row()
        .items_center()
        .gap(px(2))
        .child(div().text_xs().font_bold().text_color(neutral(700)).child(std::string(label)))
        .child(stepper_button(label, "dec", value, value == 0, view, step))
        .child(div()
                   .id(std::string("videos-timeline-stepper-value-") + std::string(label))
                   .text_xs()
                   .min_w(px(20))
                   .text_center()
                   .text_color(neutral(600))
                   .child(std::to_string(value) + "s"))
        .child(stepper_button(label, "inc", value, value >= max, view, step));
}

// Builds the button, a wrapper that sets the metadata target on press, and the popover that holds
// the card. The tint shows while an event is being added or when the preview is in a gap between
// events.
Element add_event_trigger(DesktopHome& home, const VideoTimelineInputs& inputs, WeakEntity<DesktopHome> view,
                          Window& window, App& app) {
    const std::optional<std::uint64_t> position = inputs.preview_ms;
    const auto target = current_metadata_target(home.metadata);
    const bool tinted = (target && target->is_add_event()) ||
                        current_event_gap(inputs.shown, position, inputs.dedupe_window_seconds);
    widgets::ButtonColors colors = widgets::default_custom_button_colors();
    // Blue 500 at 0.18: the kit tint (0.12) scaled once more would not show on white.
    if (tinted) colors.background = palette_color("blue", 500).opacity(0.18f);
    colors.shadow = false;
    Element trigger = div()
                          .id("videos-timeline-add-event-trigger-wrap")
                          .on_mouse_down(MouseButton::Left,
                                         [view, position](const MouseDownEvent&, EventContext& ecx) {
                                             // The wrapper gets presses even while the button
                                             // inside is disabled; the handler then has no
                                             // position and returns at once.
                                             view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& hcx) {
                                                 on_add_event_trigger_mouse_down(h, position, ecx.window(), hcx);
                                             });
                                         })
                          // Enter and space on the focused button press it as the pointer does: the card
                          // opens (the popover's trigger box toggles it next) with the focus in its type field.
                          .on_key_down([view, position](const KeyDownEvent& event, EventContext& ecx) {
                              const std::string& key = event.keystroke.key;
                              // Only the bare keys count, so shortcuts that combine enter or space
                              // with a modifier pass by.
                              if (event.keystroke.modifiers != Modifiers{} || (key != "enter" && key != "space")) return;
                              view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& hcx) {
                                  on_add_event_trigger_mouse_down(h, position, ecx.window(), hcx);
                              });
                          })
                          .child(widgets::Button("videos-timeline-add-event-trigger")
                                     .label("+ Add")
                                     .compact()
                                     .custom(colors)
                                     .disabled(!position)
                                     .tooltip(add_event_trigger_tooltip(position)));
    // An owned string, because the open-change handler keeps a copy that is used after this
    // function has returned.
    const std::string popover_id(kAddEventCardPopoverId);
    return widgets::Popover("videos-timeline-add-event-card")
        .open(home.open_popovers.is_open(popover_id))
        .on_open_change([view, popover_id](bool open, Window&, App& a) {
            view.update(a, [&](DesktopHome& h, Context<DesktopHome>& hcx) {
                // Redraws only when the call reports true.
                if (h.set_popover_open(popover_id, open)) hcx.notify();
            });
        })
        .trigger(std::move(trigger))
        .content([&home, view](Window& w, App& a) { return render_timeline_add_event_card(home, view, w, a); })
        .render(window, app);
}

// The wrapper takes the mouse press and the button takes the click. Stopping the press keeps it
// from the strip's own handler, which would move the keyboard focus to the strip.
Element video_timeline_add_to_cuts_button(bool disabled, WeakEntity<DesktopHome> view) {
    return div()
        .id("videos-timeline-add-to-cuts-wrap")
        .on_mouse_down(MouseButton::Left, [](const MouseDownEvent&, EventContext& ecx) { ecx.stop_propagation(); })
        .child(widgets::Button("videos-timeline-add-to-cuts")
                   .label("\u2606")
                   .compact()
                   .outline()
                   .disabled(disabled)
                   .tooltip("Add this snippet to current Cuts draft")
                   .on_click([view](const ClickEvent&, EventContext& ecx) {
                       ecx.stop_propagation();
                       view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& hcx) {
                           // The preview position is read at the time of the click, so the clip
                           // follows the player and not the last drawn frame.
                           add_timeline_snippet_to_cuts(h, ecx.window(), hcx);
                       });
                   }));
}

}  // namespace

// The list calls this for the cards it needs at the moment, so the cost depends on the visible
// range and not on the length of the timeline.
std::vector<Element> render_visible_timeline_rows(std::size_t begin, std::size_t end, const TimelineRowInputs& inputs,
                                                  Window& window, App& app) {
    std::vector<Element> out;
    // The subtraction is unsigned, so a reversed range would otherwise ask for a huge reservation.
    out.reserve(end > begin ? end - begin : 0);
    render_timeline_row(begin, end, inputs, window, app, out);
    return out;
}

// Draws the header in every case, then an error, the empty notice or the card list. The list part
// first settles a pending scroll request against the width from an earlier paint, then gathers the
// data that the card builder needs later, and last wires up the wheel.
Element render_video_timeline(DesktopHome& home, VideoTimelineInputs inputs, Window& window, Context<DesktopHome>& cx) {
    const WeakEntity<DesktopHome> view = cx.weak_entity();
    App& app = cx.app();
    // The handle lives in the window's element state under a fixed name, so later renders find the
    // same one and the strip keeps its focus.
    const FocusHandle focus = window.element_state<FocusHandle>(std::string(kTimelineFocusState),
                                                                [&app] { return app.focus_handle(); });
    const bool focused = window.is_focused(focus);
    // Taken now because the events are moved out of inputs further down.
    const std::size_t n = inputs.shown.size();
    // Captured by the mouse handler below: while a popover is open, a press on the strip must not
    // take the focus from a field in it.
    const bool popover_open = !home.open_popovers.empty();

    Element header =
        div()
            .id("videos-timeline-header")
            .flex_row()
            .flex_wrap()
            .items_center()
            .w_full()
            .gap(rems(0.5f))
            .child(div()
                       .id("videos-timeline-title")
                       .text_size(rems(0.875f))
                       .font_family(kHeadingFamily)
                       .font_bold()
                       .text_color(neutral(800))
                       .whitespace_nowrap()
                       .child("Timeline (" + std::to_string(n) + ")"))
            .child(add_event_trigger(home, inputs, view, window, app))
            .child(div().flex_1())
            // Lead, Dedupe and the star stay together: in a narrow strip they go to the next
            // line as one.
            .child(div()
                       .id("videos-timeline-controls")
                       .flex_row()
                       .items_center()
                       .flex_shrink_0()
                       .gap(rems(0.5f))
                       .child(video_timeline_stepper("Lead", inputs.seek_lead_seconds, kMaxTimelineSeekLeadSeconds,
                                                     view, &step_timeline_seek_lead))
                       .child(video_timeline_stepper("Dedupe", inputs.dedupe_window_seconds,
                                                     kMaxTimelineDedupeWindowSeconds, view,
                                                     &step_timeline_dedupe_window))
                       .child(video_timeline_add_to_cuts_button(!inputs.focus && !inputs.preview_ms, view)));

    Element strip = div()
                        .id("videos-timeline")
                        .track_focus(focus)
                        .flex_col()
                        .w_full()
                        .gap(rems(0.5f))
                        .p(rems(0.5f))
                        .border()
                        .rounded(rems(0.375f))
                        .border_color(focused ? palette_color("blue", 600).opacity(0.45f) : neutral(300))
                        .on_key_down([view](const KeyDownEvent& event, EventContext& ecx) {
                            bool played = false;
                            view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& hcx) {
                                // A key is consumed and the view redrawn only if a card played;
                                // otherwise the key goes on to the enclosing elements.
                                played = on_timeline_key_down(h, event.keystroke.key);
                                if (played) hcx.notify();
                            });
                            if (played) ecx.stop_propagation();
                        })
                        .on_mouse_down(MouseButton::Left,
                                       [focus, popover_open](const MouseDownEvent&, EventContext& ecx) {
                                           if (!popover_open) ecx.window().focus(focus);
                                       })
                        .child(std::move(header));

    // An error takes precedence over the events, so the cards are not drawn even when there are
    // some.
    if (inputs.error) {
        strip.child(render_error_notice(*inputs.error));
        return strip;
    }
    if (n == 0) {
        strip.child(div().id("videos-timeline-empty").text_xs().text_color(neutral(600)).child("No events detected"));
        return strip;
    }

    ScrollHandle handle = window.scroll_handle(std::string(kTimelineScrollState));
    // The cell is shared between frames: the canvas at the bottom writes the bounds while
    // painting, and a later render reads the width here. On the first render it is empty, no range
    // is known, and an aligned request is passed to the list.
    TimelineBoundsCell bounds = window.element_state<TimelineBoundsCell>(
        std::string(kTimelineBoundsState), [] { return std::make_shared<std::optional<Bounds>>(); });
    const std::optional<float> width = *bounds ? std::optional<float>((*bounds)->width) : std::nullopt;
    // The handle counts its offset upwards from the start, whereas the range function expects zero
    // or a negative number, hence the sign change.
    const auto visible = timeline_visible_range(n, -handle.offset().x, width);
    const TimelineScrollRequest request = home.video_timeline.timeline_scroll_request;
    // The index check drops a request that was made for a longer list. The strategy can be
    // dereferenced because timeline_scroll_needed is false without one. The request is not cleared
    // after use; it goes quiet once its card lies in the visible range.
    if (timeline_scroll_needed(request, visible) && request.index < n) {
        handle.scroll_to_item(request.index, *timeline_scroll_strategy(request.align));
    }

    // The events are held by shared pointer because the list's item builder outlives this call.
    auto shown = std::make_shared<std::vector<VideoTimelineEvent>>(std::move(inputs.shown));
    auto details = home.selected_video_details
                       ? std::make_shared<core::service::VideoDetails>(*home.selected_video_details)
                       : nullptr;
    // The cards' frames as the page's lookups know them; the questions go out with the page's.
    auto thumbnails = std::make_shared<std::vector<ThumbnailLookup>>();
    thumbnails->reserve(shown->size());
    for (const VideoTimelineEvent& event : *shown) {
        // One entry per event in the same order, so a card finds its frame under its own index.
        thumbnails->push_back(home.videos.thumbnail_lookups.cached(event_thumbnail_request(details.get(), event)));
    }
    TimelineRowInputs rows;
    rows.thumbnails = std::move(thumbnails);
    // This and details below are plain pointers into the shared objects; rows does not keep them
    // alive.
    rows.events = shown.get();
    rows.focused_index = inputs.focus;
    rows.details = details.get();
    rows.offline = inputs.offline;
    rows.focus = focus;
    rows.home = view;
    Window* win = &window;
    App* a = &app;
    // The captures of shown and details look idle, but they own what rows points to. Without them
    // the pointers would dangle once this function returns. The window and the app are held by
    // plain pointer and must outlive the builder.
    RenderRangeFn items = [rows, shown, details, win, a](std::size_t begin, std::size_t end) {
        return render_visible_timeline_rows(begin, end, rows, *win, *a);
    };
    // The item width must be the constant used in the range and wheel arithmetic, or the computed
    // positions would no longer match the cards.
    Element list = horizontal_uniform_list("videos-timeline-scroll-area", n, kTimelineCardWidth, std::move(items))
                       .size_full()
                       .track_scroll(handle);
    strip.child(div()
                    .id("videos-timeline-cards")
                    .on_scroll_wheel([view, focus, handle](const ScrollWheelEvent& event, EventContext& ecx) mutable {
                           const float delta = timeline_wheel_pixels(event);
                           bool moved = false;
                           bool take_focus = false;
                           view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& hcx) {
                               // Checked when the wheel turns, unlike the flag for mouse presses,
                               // which dates from the render.
                               take_focus = h.open_popovers.empty();
                               moved = on_timeline_scroll_wheel(h, delta, handle);
                               hcx.notify();
                           });
                           if (moved && take_focus) ecx.window().focus(focus);
                           // The event stops here even when nothing moved, so a wheel step at the
                           // end of the strip does not start to scroll the page.
                           ecx.stop_propagation();
                           ecx.refresh();
                       })
                    .relative()
                    .w_full()
                    .min_w(px(0))
                    .h(px(kTimelineCardHeight + 8))
                    .overflow_hidden()
                    .child(canvas([bounds](const Bounds& b, Painter&) { record_timeline_bounds(*bounds, b); })
                               .absolute()
                               .inset(px(0)))
                    .child(std::move(list)));
    return strip;
}

Element render_videos_lower_area(DesktopHome& home, Window& window, Context<DesktopHome>& cx,
                                 const VideosPageLayout&) {
    // The strip stays while another video's details load (with the events it has, none), so
    // that it keeps the keyboard focus across a selection change.
    // Never lower than the strip it holds: the side panel grows instead, and its column scrolls.
    Element area = div().id("videos-lower-area").w_full().flex_1().flex_shrink_0().p(rems(0.5f));
    // Without a selected video there is no timeline to show: the events a dropped selection
    // leaves behind are not drawn, so that no card acts on a video the list no longer holds.
    if (!home.selected_video_id) return area;
    // A snapshot for one render. The strip's texts, tint and disabled states come from these
    // values, while its handlers go back to the home state.
    VideoTimelineInputs inputs;
    inputs.shown = shown_timeline_events(home.timeline_events, home.settings.timeline_event_dedupe_window_seconds);
    // A focus past the kept events is drawn as none; the stored focus is left as it is.
    inputs.focus = home.timeline_focus && *home.timeline_focus < inputs.shown.size() ? home.timeline_focus
                                                                                     : std::nullopt;
    // Read once, so that the trigger, its tooltip and the star agree on the same position within a
    // frame.
    inputs.preview_ms = read_native_preview_time_ms(home.preview_source, window);
    inputs.error = home.timeline_error;
    inputs.seek_lead_seconds = home.settings.timeline_seek_lead_seconds;
    inputs.dedupe_window_seconds = home.settings.timeline_event_dedupe_window_seconds;
    // The outer pointer is null without details, and the optional behind it is empty without a
    // path; both cases end up as no path in the check below.
    const std::optional<std::string>* path =
        home.selected_video_details ? &home.selected_video_details->input_path : nullptr;
    // A missing source file has the same effect on the cards as offline mode.
    inputs.offline = home.offline_mode ||
                     source_known_missing(&home.source_check.unavailable_sources,
                                          path && *path ? std::optional<std::string_view>(**path) : std::nullopt);
    return std::move(area).child(render_video_timeline(home, std::move(inputs), window, cx));
}

}  // namespace orvane::desktop
