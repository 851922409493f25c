// The selected video's timeline strip: the de-duplicated event cards of its latest run, the
// focused card, the keyboard and wheel that move through them, the visible range of the
// virtual card list, and the header with the add-event trigger, the Lead and Dedupe steppers
// and the add-to-cuts star.
#pragma once

#include "desktop/home/home.hpp"
#include "desktop/video_timeline/timeline_row.hpp"
#include "ui/element.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;

struct VideosPageLayout;

inline constexpr float kTimelineCardWidth = 84;
inline constexpr float kTimelineCardHeight = 100;
inline constexpr std::uint32_t kMaxTimelineSeekLeadSeconds = 30;
inline constexpr std::uint32_t kMaxTimelineDedupeWindowSeconds = 60;

inline constexpr std::string_view kTimelineFocusState = "videos-timeline-focus";
inline constexpr std::string_view kTimelineScrollState = "videos-timeline-scroll";
inline constexpr std::string_view kTimelineBoundsState = "videos-timeline-bounds";

//! The strip's bounds as last painted; empty before the first paint.
using TimelineBoundsCell = std::shared_ptr<std::optional<ui::Bounds>>;

//! The events the strip shows: copies of the kept events of `events`, in order.
[[nodiscard]] std::vector<core::service::VideoTimelineEvent> shown_timeline_events(
    const std::vector<core::service::VideoTimelineEvent>& events, std::uint32_t window_seconds);

//! The list strategy of a scroll alignment; none for None and the unknown values.
[[nodiscard]] std::optional<ui::ScrollStrategy> timeline_scroll_strategy(TimelineScrollAlign align);

//! Cards [first, end) of `count` visible at the list offset `offset_x` (0 or negative, as the
//! strip counts it) in a strip `width` wide; none without cards or before the first paint.
struct TimelineVisibleRange {
    std::size_t first = 0;
    std::size_t end = 0;
    friend bool operator==(const TimelineVisibleRange&, const TimelineVisibleRange&) = default;
};
[[nodiscard]] std::optional<TimelineVisibleRange> timeline_visible_range(std::size_t count, float offset_x,
                                                                         std::optional<float> width);

//! Whether `request` must still be passed to the list: it is aligned and its card is not in
//! `visible` (or nothing is visible yet).
[[nodiscard]] bool timeline_scroll_needed(const TimelineScrollRequest& request,
                                          const std::optional<TimelineVisibleRange>& visible);

//! Stores the strip's painted bounds.
void record_timeline_bounds(std::optional<ui::Bounds>& cell, const ui::Bounds& bounds);

//! The strip's key: "right" and "left" move the focus and its scroll request (End and Start),
//! and every handled key plays the focused card; true when a card played.
[[nodiscard]] bool on_timeline_key_down(DesktopHome& home, std::string_view key);

//! The wheel delta in pixels along the strip: lines times the line height, rounded; the
//! horizontal component unless the vertical one is larger.
[[nodiscard]] float timeline_wheel_pixels(const ui::ScrollWheelEvent& event);

//! Moves the list by `delta` pixels (the toolkit's offset grows towards the end), focuses and
//! plays the card under the new offset; false without cards or with a zero delta.
bool on_timeline_scroll_wheel(DesktopHome& home, float delta, ui::ScrollHandle& list);

//! Whether the add-event trigger is emphasised: no shown event at or before the preview time,
//! or the last one is more than `window_seconds` behind it.
[[nodiscard]] bool current_event_gap(const std::vector<core::service::VideoTimelineEvent>& shown,
                                     std::optional<std::uint64_t> preview_ms, std::uint32_t window_seconds);

//! The tooltip of the "Lead" and "Dedupe" steppers; empty for any other label.
[[nodiscard]] std::string timeline_stepper_tooltip(std::string_view label, std::uint32_t value);

//! The id of a stepper button ("dec" or "inc").
[[nodiscard]] std::string timeline_counter_button_id(std::string_view label, std::string_view direction);

//! The trigger's tooltip for the preview position.
[[nodiscard]] std::string add_event_trigger_tooltip(std::optional<std::uint64_t> preview_ms);

//! A press on the add-event trigger: opens the add-event card at the preview position.
void on_add_event_trigger_mouse_down(DesktopHome& home, std::optional<std::uint64_t> preview_ms, ui::Window& window,
                                     ui::Context<DesktopHome>& cx);

//! What one render of the strip draws.
struct VideoTimelineInputs {
    std::vector<core::service::VideoTimelineEvent> shown;
    std::optional<std::size_t> focus;
    std::optional<std::uint64_t> preview_ms;
    std::optional<std::string> error;
    std::uint32_t seek_lead_seconds = 2;
    std::uint32_t dedupe_window_seconds = 10;
    bool offline = false;
};

//! The cards [begin, end) of the strip's list.
[[nodiscard]] std::vector<ui::Element> render_visible_timeline_rows(std::size_t begin, std::size_t end,
                                                                    const TimelineRowInputs& inputs,
                                                                    ui::Window& window, ui::App& app);

//! The body of the add-event popover.
[[nodiscard]] ui::Element render_timeline_add_event_card(DesktopHome& home, ui::WeakEntity<DesktopHome> view,
                                                         ui::Window& window, ui::App& app);

//! The strip element.
[[nodiscard]] ui::Element render_video_timeline(DesktopHome& home, VideoTimelineInputs inputs, ui::Window& window,
                                                ui::Context<DesktopHome>& cx);

//! Focuses the card at `position` of the de-duplicated timeline, asks the strip to bring it
//! into view by `align` and plays it; false when the position is outside the list or
//! nothing played.
bool start_event_replay(DesktopHome& home, std::size_t position, TimelineScrollAlign align, ui::Window& window,
                        ui::Context<DesktopHome>& cx);
//! Plays the timeline's focused card from a little before its event (its key frame from the
//! key frame itself); false without a focus, with a focus past the list (which clears it) or
//! before the details load.
bool play_focused_timeline_event(DesktopHome& home);
//! Selects the event at `position` of the visible list and replays it in the preview.
bool focus_maneuver_event(DesktopHome& home, std::size_t position, std::uint8_t scroll_mode, ui::Window& window,
                          ui::Context<DesktopHome>& cx);
//! Moves the Maneuvers replay on when its event has played out.
void advance_maneuver_replay(DesktopHome& home, ui::Window& window, ui::Context<DesktopHome>& cx);
//! Starts the preview of `path` through the source check at `time` (the start of the file
//! without one); the message slot of the Maneuvers page or of the Video Library says why not.
void open_preview_source(DesktopHome& home, const std::optional<std::string>& path, bool has_time, bool maneuvers_slot,
                         double time);
//! The cuts draft's start of a clip: the source check of `path` at `time`, refused offline.
void start_preview_source_check(DesktopHome& home, std::string_view path, double time);
//! The timeline strip's Lead and Dedupe steppers: `step` (+1 or -1) from the value the strip
//! showed; a change is stored and saved, and a new window keeps the focus inside the list.
void step_timeline_seek_lead(DesktopHome& home, int step, std::uint32_t shown, ui::Context<DesktopHome>& cx);
void step_timeline_dedupe_window(DesktopHome& home, int step, std::uint32_t shown, ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
