// The cards of the selected video's timeline strip: one small card per event with its time, a
// frame of the video at that moment and its label. The strip's virtual list hands a range of
// rows to `render_timeline_row`; the strip owns the scrolling, the de-duplication and the
// thumbnail requests, and passes its state in.
#pragma once

#include "desktop/home/observers.hpp"
#include "desktop/media_paths.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core::service {
struct VideoDetails;
struct VideoTimelineEvent;
}  // namespace orvane::core::service

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;

//! What a timeline card shows and offers for one event.
struct TimelineCardModel {
    std::string time_text;  //!< the event's clock time, "—" without an offset
    std::string label;      //!< underscores shown as spaces
    bool at_key_frame = false;
    bool key_frame_removable = false;
    bool editable = false;
    bool may_set_key_frame = false;
    //! The event actions are offered (editable or the key frame can be removed).
    [[nodiscard]] bool shows_event_menu() const { return editable || key_frame_removable; }
};

//! The card of `event` for the selected run's `details` (null while they are not loaded).
[[nodiscard]] TimelineCardModel build_timeline_card_model(const core::service::VideoTimelineEvent& event,
                                                          const core::service::VideoDetails* details);

//! The frame a card shows: the cached lookup, with a frame that would need the source file
//! shown as absent while offline.
[[nodiscard]] ThumbnailLookup timeline_card_thumbnail(const core::service::VideoTimelineEvent& event,
                                                      const core::service::VideoDetails* details, bool offline);
//! The same for a frame already looked up.
[[nodiscard]] ThumbnailLookup timeline_card_thumbnail(ThumbnailLookup lookup, bool offline);

//! What the strip hands to the card renderer.
struct TimelineRowInputs {
    //! The events the strip shows, after its de-duplication; every row of a range is inside.
    const std::vector<core::service::VideoTimelineEvent>* events = nullptr;
    std::optional<std::size_t> focused_index;
    const core::service::VideoDetails* details = nullptr;
    bool offline = false;
    //! The strip's focus handle, focused when a card is pressed.
    ui::FocusHandle focus;
    ui::WeakEntity<DesktopHome> home;
    //! Each event's thumbnail as the page's lookups answered it, by index in `events`; without
    //! them a card looks its frame up itself.
    std::shared_ptr<const std::vector<ThumbnailLookup>> thumbnails;
};

//! The card of row `ix` showing `thumbnail`, with `event_menu` beside its label.
[[nodiscard]] ui::Element render_timeline_card(std::size_t ix, const core::service::VideoTimelineEvent& event,
                                               const ThumbnailLookup& thumbnail, const TimelineRowInputs& inputs,
                                               std::optional<ui::Element> event_menu = std::nullopt);

//! The "⋮" metadata popover of card `ix` ("videos-timeline-event-popover-{key}-{ix}") with the
//! actions `card` offers; none once the main view is gone.
[[nodiscard]] std::optional<ui::Element> render_timeline_event_menu(std::size_t ix,
                                                                    const core::service::VideoTimelineEvent& event,
                                                                    const TimelineCardModel& card,
                                                                    const ui::WeakEntity<DesktopHome>& home,
                                                                    ui::Window& window, ui::App& app);

//! Appends the cards of rows `start`..`end` - 1 to `out`, in row order ("videos-timeline-row"
//! with the row index), each with its event menu when it offers one. A click on a card replays
//! its event.
void render_timeline_row(std::size_t start, std::size_t end, const TimelineRowInputs& inputs, ui::Window& window,
                         ui::App& app, std::vector<ui::Element>& out);

}  // namespace orvane::desktop
