// The Saved Cuts page: its handlers (list paging, cut removal, the arrow keys, the timeline
// wheel, the split handle, the strip buttons) and the pure rules its drawing uses (the layout
// sizes, the visible timeline slots, the card flags and texts, a clip's recording time).
#pragma once

#include "desktop/cuts/cut_draft.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"
#include "ui/app.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;

// Handlers ---------------------------------------------------------------------------------
void start_new_cut(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! Shows the draft strip again for a stored draft, so new snippets go into this cut.
void activate_saved_cut(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! Deletes the saved cut `cut_id` at once; the draft starts anew when it was that cut.
void remove_saved_cut(DesktopHome& home, std::string_view cut_id, ui::Context<DesktopHome>& cx);
void show_first_saved_cuts_page(DesktopHome& home, ui::Context<DesktopHome>& cx);
void show_previous_saved_cuts_page(DesktopHome& home, ui::Context<DesktopHome>& cx);
void show_next_saved_cuts_page(DesktopHome& home, ui::Context<DesktopHome>& cx);
void show_last_saved_cuts_page(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! Moves the current clip's before (or after) side by `step` seconds, within 0..300.
void step_clip_before_seconds(DesktopHome& home, int step, ui::Context<DesktopHome>& cx);
void step_clip_after_seconds(DesktopHome& home, int step, ui::Context<DesktopHome>& cx);
void collapse_cuts_draft_strip(DesktopHome& home, ui::Context<DesktopHome>& cx);
void expand_cuts_draft_strip(DesktopHome& home, ui::Context<DesktopHome>& cx);
void dismiss_cuts_draft_strip(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! Up and down open the neighbouring saved cut, left and right play the neighbouring clip;
//! true when the key was used. Nothing while a text input has the focus or a dialog is open.
bool on_saved_cuts_key_down(DesktopHome& home, ui::Window& window, std::string_view key, ui::Context<DesktopHome>& cx);
//! The timeline wheel: adds the dominant axis of `delta` (ties horizontal) to `distance` and
//! makes the clip under the left edge current.
void on_cuts_timeline_scroll_wheel(DesktopHome& home, ui::Point delta, float& distance, std::size_t clip_count,
                                   float slot_width, ui::Context<DesktopHome>& cx);
void on_cuts_split_handle_mouse_down(DesktopHome& home, float pointer_y, float share, float extent,
                                ui::Context<DesktopHome>& cx);
void on_cuts_split_handle_mouse_move(DesktopHome& home, float pointer_y, ui::Context<DesktopHome>& cx);
void on_cuts_split_handle_mouse_up(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! Brings `active_cut_id` in step with the list and the draft, opening a cut when needed. A
//! cut whose automatic opening failed or found nothing is not opened again by itself.
void sync_active_saved_cut(DesktopHome& home, ui::Context<DesktopHome>& cx);

// Rules ------------------------------------------------------------------------------------
//! Pages of the saved cuts list: 1 for none, else n / 50 rounded up.
[[nodiscard]] std::size_t saved_cuts_page_count(std::size_t cut_count);

struct SavedCutsPageLayout {
    float available = 0;    //!< A
    float preview_budget = 0;  //!< P
    float upper_limit = 0;  //!< U
    float upper = 0;        //!< T
    float preview = 0;      //!< V
    float lower = 0;        //!< L
};
[[nodiscard]] SavedCutsPageLayout saved_cuts_page_layout(float width, float height, float split_ratio);

//! The slots [first, end) of the timeline in view; none before the strip was measured or
//! without clips.
struct CutTimelineSlots {
    std::size_t first = 0;
    std::size_t end = 0;
};
[[nodiscard]] std::optional<CutTimelineSlots> cuts_timeline_visible_slots(std::size_t clip_count, float offset_x,
                                                                          std::optional<float> width);
//! Whether the pending reveal asks for a scroll now.
[[nodiscard]] bool cuts_timeline_reveal_needed(CutRevealKind kind, std::size_t reveal_clip,
                                               const std::optional<CutTimelineSlots>& visible);

struct CutCardFlags {
    bool selected = false;
    bool ghost = false;
    bool drop_before = false;
    bool drop_after = false;
};
[[nodiscard]] CutCardFlags cuts_timeline_card_flags(std::size_t index, std::size_t clip_count,
                                                    std::optional<std::size_t> current,
                                                    std::optional<std::size_t> drag_source,
                                                    std::optional<std::size_t> drop_target);

//! "Adjust the selected snippet to start 3 seconds before its event" and its After twin.
[[nodiscard]] std::string clip_side_tooltip(bool before, std::uint32_t seconds);

//! The maximal runs of ASCII digits of `text`.
[[nodiscard]] std::vector<std::string_view> split_digit_runs(std::string_view text);

struct ClipRecordingTime {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    //! Hours, minutes and seconds when the name gave a time of day.
    std::optional<std::uint32_t> seconds_of_day;
};
//! A real calendar date with hour <= 23 and minute, second <= 59.
[[nodiscard]] std::optional<ClipRecordingTime> parse_digit_datetime(int year, unsigned month, unsigned day,
                                                                    unsigned hour, unsigned minute, unsigned second);
//! When the clip's source was recorded, from its file name or a "YYYY-MM" folder above it.
[[nodiscard]] std::optional<ClipRecordingTime> derive_clip_recording_time(std::string_view source_path);

//! The card's three lines and title.
struct CutClipCardTexts {
    std::string date;
    std::string time;
    std::string sides;
    std::string title;
};
[[nodiscard]] CutClipCardTexts cut_clip_card_texts(const processor::persistence::videos::saved_cuts::SavedCutClip& clip);
//! The label before its first " [", trimmed; "Snippet" when that leaves nothing.
[[nodiscard]] std::string cut_clip_title(const std::optional<std::string>& label);
//! SipHash-1-3 with zero keys of the prefix and the clip id, each followed by 0xFF.
[[nodiscard]] std::uint64_t cut_clip_card_hash(std::string_view prefix, std::string_view clip_id);

}  // namespace orvane::desktop
