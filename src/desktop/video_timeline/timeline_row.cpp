/*
 * Turns a range of timeline events into the cards of the strip. For each row render_timeline_row
 * builds a card model, makes the event menu if the model offers one, picks the thumbnail and
 * passes all of it to render_timeline_card, which lays out the card and wires its presses. Models
 * are derived afresh from the event and the video details, so no card state is kept between
 * frames. Clicks and menus reach the main view through a weak handle and carry the row index,
 * which must therefore be an index into the strip's de-duplicated events.
 */
#include "desktop/video_timeline/timeline_row.hpp"

#include "core/service/video_details.hpp"
#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/listeners.hpp"
#include "desktop/metadata/video_metadata_popover.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::desktop {

using namespace orvane::ui;
using core::service::VideoDetails;
using core::service::VideoTimelineEvent;
using widgets::palette_color;

namespace {

constexpr float kCardWidth = 84;
constexpr float kCardHeight = 100;
constexpr float kFrameWidth = 66;
constexpr float kFrameHeight = 38;
// The card's padding leaves 82 of its 84 px. A full-width label and the 2 px gap take 70, so 12 px
// remain for the menu button beside it.
constexpr float kLabelMaxWidth = 68;
//! The focused card's fill is the selection tint a little lighter.
constexpr float kFocusedTintAlpha = 0.9f;

//! Whole seconds of a usable time; none for a negative, infinite or NaN one.
std::optional<std::uint64_t> whole_seconds(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return std::nullopt;
    return saturating_u64(std::floor(*seconds));
}

bool timeline_row_usable_offset(const VideoTimelineEvent& event) {
    return event.event_offset_seconds && std::isfinite(*event.event_offset_seconds) &&
           *event.event_offset_seconds >= 0;
}

// The result is a view into `details`, which must outlive it.
std::optional<std::string_view> keyframe_of(const VideoDetails& details) {
    return details.keyframe_timestamp ? std::optional<std::string_view>(*details.keyframe_timestamp) : std::nullopt;
}

bool event_at_key_frame(const VideoTimelineEvent& event, const VideoDetails* details) {
    // The key frame's own event matches by its key, so it is recognised even while the details are
    // not loaded.
    if (event.event_key == kKeyFrameEventKey) return true;
    if (details == nullptr) return false;
    // Uses the timestamp that thumbnail_seek_timestamp settles on from the stored one and the
    // video's duration, not the stored text directly.
    const std::optional<double> parsed =
        parse_clock_seconds(thumbnail_seek_timestamp(keyframe_of(*details), details->video_duration_seconds));
    if (!parsed || std::isnan(*parsed)) return false;
    const std::optional<std::uint64_t> event_second = whole_seconds(event.event_offset_seconds);
    // Both sides are cut to whole seconds, so a key frame at second 12 matches an event at 12.7
    // but not one at 13.0. A negative key time counts as second 0; a positive infinite one has no
    // second and matches nothing.
    const std::optional<std::uint64_t> key_second = whole_seconds(std::max(*parsed, 0.0));
    return event_second && key_second && *event_second == *key_second;
}

std::string display_label(const std::string& label) {
    std::string shown = label;
    std::replace(shown.begin(), shown.end(), '_', ' ');
    // "hard_landing" is shown as "hard landing". A label made of underscores alone would turn
    // blank, so it is shown unchanged.
    return trim(shown).empty() ? label : shown;
}

Element centred_caption(std::string_view text) {
    return div().flex().size_full().items_center().justify_center().content_center().text_xs()
        .text_color(neutral(600)).child(std::string(text));
}

Element frame_content(const ThumbnailLookup& thumbnail) {
    if (const auto* file = thumbnail.file()) return img(file->string()).size_full();
    if (thumbnail.is<ThumbnailLookup::StoredPath>()) return centred_caption("Missing");
    if (thumbnail.is<ThumbnailLookup::Pending>()) return centred_caption("Loading");
    // Not known yet: nothing for the moment the lookup takes.
    if (thumbnail.is<ThumbnailLookup::Resolving>()) return div().size_full();
    // The lookups hand out no decoded images, so an Image shows the placeholder like Absent.
    return centred_caption("Frame");
}

// The handle is captured by value because the press comes after rendering; one that is not valid
// is ignored, leaving the focus where it was.
ui::MouseDownFn focus_strip_on_press(FocusHandle focus) {
    return [focus](const MouseDownEvent&, EventContext& ecx) {
        if (focus.valid()) ecx.window().focus(focus);
    };
}

}  // namespace

TimelineCardModel build_timeline_card_model(const VideoTimelineEvent& event, const VideoDetails* details) {
    TimelineCardModel card;
    card.time_text = event.event_offset_seconds ? format_clock_duration(*event.event_offset_seconds) : "\u2014";
    card.label = display_label(event.event_label);
    card.at_key_frame = event_at_key_frame(event, details);
    // Being at the key frame is not enough for removal: a card can match by its event key or by a
    // worked-out timestamp while no timestamp is stored. There must be a non-blank stored one to
    // remove.
    card.key_frame_removable = card.at_key_frame && details != nullptr && details->keyframe_timestamp &&
                               !trim(*details->keyframe_timestamp).empty();
    // The key frame event is editable only when it has an index of 0 or more; events with another
    // key are editable regardless of their index.
    card.editable = event.event_key != kKeyFrameEventKey || event.event_index >= 0;
    // Setting and removing the key frame exclude each other, since removal requires at_key_frame
    // and setting requires its opposite.
    card.may_set_key_frame = timeline_row_usable_offset(event) && !card.at_key_frame;
    return card;
}

ThumbnailLookup timeline_card_thumbnail(const VideoTimelineEvent& event, const VideoDetails* details, bool offline) {
    return timeline_card_thumbnail(cached_event_thumbnail_path(details, event), offline);
}

ThumbnailLookup timeline_card_thumbnail(ThumbnailLookup lookup, bool offline) {
    // Offline, these two states become Absent, so the card reads "Frame" instead of "Missing" or a
    // "Loading" that could not finish. Other states pass through unchanged.
    if (offline && (lookup.is<ThumbnailLookup::StoredPath>() || lookup.is<ThumbnailLookup::Pending>())) {
        lookup.value = ThumbnailLookup::Absent{};
    }
    return lookup;
}

std::optional<Element> render_timeline_event_menu(std::size_t ix, const VideoTimelineEvent& event,
                                                  const TimelineCardModel& card, const WeakEntity<DesktopHome>& home,
                                                  Window& window, App& app) {
    MetadataPopoverArgs args;
    // The row index keeps the keys apart when several events share an event key.
    args.key = "videos-timeline-event-popover-" + event_key_from_label(event.event_key) + "-" + std::to_string(ix);
    // A negative index stands for no index. It has to be caught before the cast, which would turn
    // -1 into a huge position.
    const std::optional<std::size_t> index =
        event.event_index >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(event.event_index)) : std::nullopt;
    args.target = MetadataTarget{MetadataTarget::TimelineEvent{index, event.event_key, event.manual_event_id}};
    args.label = "\u22EE";
    args.menu_mode = true;
    // Without a time "Set as key frame" is not offered; a stray press is refused as untimed.
    args.event_seconds = event.event_offset_seconds.value_or(std::numeric_limits<double>::quiet_NaN());
    // This is the row's place in the shown strip, which can differ from the event's own index in
    // the target above.
    args.caller_preferred_index = ix;
    args.editable = card.editable;
    args.can_set_keyframe = card.may_set_key_frame;
    args.is_keyframe = card.key_frame_removable;
    std::optional<Element> menu;
    // The callback fills `menu` by reference and borrows `args` and `window`, so it must have run
    // by the time update returns. If it does not run, the result stays empty.
    home.update(app, [&](DesktopHome& h, Context<DesktopHome>& cx) {
        menu = render_video_metadata_popover(h, window, cx, args);
    });
    return menu;
}

Element render_timeline_card(std::size_t ix, const VideoTimelineEvent& event, const ThumbnailLookup& thumbnail,
                             const TimelineRowInputs& inputs, std::optional<Element> event_menu) {
    // Built here as well as in render_timeline_row, so a card can be drawn without going through
    // that function. It is not const because its texts are moved into the elements; the flags stay
    // readable afterwards.
    TimelineCardModel card = build_timeline_card_model(event, inputs.details);
    // With no focused index the comparison is false for any row.
    const bool focused = inputs.focused_index == ix;
    const Hsla tint = make_blue_tint_color();

    Element pill = div().pt(rems(0.125f)).pb(rems(0.125f)).px(px(3)).rounded(rems(0.25f)).bg(neutral(100))
                       .font_family("Monaco").text_xs().text_color(neutral(700)).whitespace_nowrap()
                       .child(std::move(card.time_text));
    Element frame = div().w(px(kFrameWidth)).h(px(kFrameHeight)).flex_shrink_0().overflow_hidden()
                        .rounded(rems(0.25f)).bg(neutral(200)).border(1).border_color(neutral(300))
                        .child(frame_content(thumbnail));
    Element label = div().max_w(px(kLabelMaxWidth)).min_w(px(0)).overflow_hidden().text_xs().text_color(neutral(800))
                        .truncate().text_center().child(std::move(card.label));
    if (card.at_key_frame) label.font_bold();
    Element label_row = div().flex_row().items_start().justify_center().gap(px(2)).child(std::move(label));
    if (event_menu) label_row.child(std::move(*event_menu));

    Element column = div().size_full().flex_col().items_center().justify_start().p(px(1)).gap(px(1))
                         .child(std::move(pill)).child(std::move(frame)).child(std::move(label_row));
    // Pressing the button down focuses the strip, and the completed click goes to the row's click
    // listener. Hovering a focused card gives it the full tint, a little stronger than its resting
    // fill, so the hover remains visible.
    Element row = div().id(element_id("videos-timeline-row", ix)).flex().w(px(kCardWidth)).h(px(kCardHeight))
                      .flex_shrink_0().cursor_pointer().rounded(rems(0.25f))
                      .hover([focused, tint](Element& e) { e.bg(focused ? tint : neutral(50)); })
                      .on_mouse_down(MouseButton::Left, focus_strip_on_press(inputs.focus))
                      .on_click(on_timeline_row_click(inputs.home, ix))
                      .child(std::move(column));
    if (focused) {
        Hsla fill = tint;
        // Scales the tint's own alpha instead of replacing it: 0.5 would become 0.45.
        fill.a *= kFocusedTintAlpha;
        row.bg(fill);
    }
    if (event.description && !event.description->empty()) row.tooltip(build_owned_text_tooltip(*event.description));
    return row;
}

void render_timeline_row(std::size_t start, std::size_t end, const TimelineRowInputs& inputs, Window& window, App& app,
                         std::vector<Element>& out) {
    if (inputs.events == nullptr) return;
    // The end is clamped to the events, so a range reaching past them gives fewer cards; cards
    // already in `out` are kept.
    const std::size_t stop = std::min(end, inputs.events->size());
    for (std::size_t ix = start; ix < stop; ++ix) {
        const VideoTimelineEvent& event = (*inputs.events)[ix];
        const TimelineCardModel card = build_timeline_card_model(event, inputs.details);
        std::optional<Element> menu;
        // The menu needs an update of the main view, so it is built just for cards with something
        // to offer.
        if (card.shows_event_menu()) menu = render_timeline_event_menu(ix, event, card, inputs.home, window, app);
        // The thumbnails run parallel to the events. When they are absent or shorter than the
        // strip, the card looks its frame up itself; the offline rule applies either way.
        const ThumbnailLookup thumbnail =
            inputs.thumbnails && ix < inputs.thumbnails->size()
                ? timeline_card_thumbnail((*inputs.thumbnails)[ix], inputs.offline)
                : timeline_card_thumbnail(event, inputs.details, inputs.offline);
        out.push_back(render_timeline_card(ix, event, thumbnail,
                                           inputs, std::move(menu)));
    }
}

}  // namespace orvane::desktop
