// The cuts draft: the working copy of one saved cut (its name, clips and export inputs), with
// the Saved Cuts page state the cut operations share (the list copy, its page, the error line,
// the running export, clip dragging and the page split). The helpers below are the draft's
// pure rules: the default cut name, a clip's window around its anchor, the opening of a stored
// clip and the text of a stored frame rate.
#pragma once

#include "processor/persistence/videos/saved_cuts.hpp"
#include "ui/app.hpp"
#include "ui/geometry.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop {

//! The saved cut's values that an export changes: its identity and name, and the export's file
//! name, height in pixels and frames per second.
struct CutExportRecord {
    std::string cut_id;
    std::string name;
    std::string file_name;
    std::uint32_t height = 0;
    double fps = 0.0;

    friend bool operator==(const CutExportRecord&, const CutExportRecord&) = default;
};

//! The one answer of a cut export: the record as received, the output path and the outcome.
struct CutExportResult {
    CutExportRecord record;
    std::string output_path;
    Status outcome;
    //! The clips that were exported, in order.
    std::vector<processor::persistence::videos::saved_cuts::SavedCutClip> clips;
};

//! Why the cuts timeline must bring `reveal_clip` into view; None: no pending request.
enum class CutRevealKind : std::uint8_t { None = 0, StepBack = 1, StepForward = 2, Advance = 3 };

//! A clip card pressed on the cuts timeline that has not become a drag yet.
struct CutPressedClip {
    std::size_t index = 0;
    ui::Point position;
};

//! A drag of the Saved Cuts page's split handle.
struct CutSplitDrag {
    float start_coordinate = 0;
    float start_ratio = 0;
    float extent = 0;
};

//! Saved cuts shown on one page of the Saved Cuts list.
inline constexpr std::size_t kSavedCutsPageSize = 50;
//! Width of one clip slot on the cuts timeline, in logical points.
inline constexpr float kCutClipSlotWidth = 132;
//! Pointer travel that turns a card press into a drag.
inline constexpr float kCutDragThreshold = 6;
//! Where the dragged copy is drawn relative to the pointer.
inline constexpr ui::Point kCutDragGrabOffset{18, 34};
//! Clicks on cards are ignored this long after a drag starts or ends.
inline constexpr auto kCutClickSuppression = std::chrono::milliseconds(250);
//! Largest window on either side of a clip's anchor, in seconds.
inline constexpr std::uint32_t kMaxClipSideSeconds = 300;

struct CutDraft {
    std::optional<std::string> saved_cut_id;  //!< the stored cut; empty until the first write
    std::string name;                         //!< always the "Cut name" input's text
    std::vector<processor::persistence::videos::saved_cuts::SavedCutClip> clips;  //!< in play order
    std::optional<std::size_t> current_clip;
    std::optional<std::size_t> playing_clip;
    std::optional<ui::Clock::time_point> playback_started_at;
    std::size_t reveal_clip = 0;
    CutRevealKind reveal_kind = CutRevealKind::None;
    bool strip_collapsed = false;
    bool strip_dismissed = false;
    bool name_set_by_code = false;  //!< raised while code replaces the "Cut name" text
    bool draft_is_new = false;      //!< not stored yet; the page keeps `active_cut_id` where it is
    //! Which draft the writes belong to: a new draft or an opened cut gets the next number, so
    //! the cut writer can carry a new cut's id to the later writes of the same draft.
    std::uint64_t draft_serial = 0;

    std::vector<processor::persistence::videos::saved_cuts::SavedCut> saved_cuts;  //!< newest first
    std::optional<std::string> active_cut_id;
    std::size_t saved_cuts_page = 0;
    bool saved_cuts_loading = false;
    std::uint64_t saved_cuts_generation = 0;  //!< saturating
    std::uint64_t details_generation = 0;     //!< saturating
    std::optional<std::string> cuts_error;
    std::optional<std::string> cuts_status;  //!< one-line status of the cut operations

    std::string export_folder_text;
    std::string export_folder;  //!< trimmed, of the last export attempt
    std::string export_file_name;
    std::string export_resolution;
    std::string export_fps;
    std::optional<Receiver<CutExportResult>> export_results;
    bool export_running = false;

    std::optional<CutPressedClip> pressed_clip;
    std::optional<std::size_t> drag_source;
    std::optional<std::size_t> drop_target;
    std::optional<processor::persistence::videos::saved_cuts::SavedCutClip> dragged_clip;
    std::optional<ui::Point> drag_pointer;
    std::optional<ui::Point> drag_grab_offset;
    std::optional<ui::Bounds> timeline_bounds;
    std::optional<ui::Clock::time_point> suppress_clicks_until;
    //! A press or drag was dropped while the button stayed down: its release clicks nothing.
    bool press_cancelled = false;
    float split_ratio = 0.48f;  //!< within 0.2 to 0.8
    std::optional<CutSplitDrag> split_drag;
    //! The cut the page opened by itself and is waiting for, and the one whose opening failed
    //! or found nothing (not opened by itself again until the list reloads or the user picks).
    std::optional<std::string> auto_open_cut_id;
    std::optional<std::string> auto_open_refused_id;
    std::uint64_t auto_open_list_generation = 0;

    //! Drops the press and drag state.
    void clear_drag_state();
};

//! The number of a default cut name: "Cut " (case-sensitive) after trimming, then a trimmed
//! unsigned 32-bit decimal above 0 with an optional "+"; none for any other name.
[[nodiscard]] std::optional<std::uint32_t> parse_default_cut_number(std::string_view name);

//! "Cut {n}", n one above the highest default number among the cuts (1 without any), staying
//! at 4294967295 once that is taken.
[[nodiscard]] std::string default_cut_name(const std::vector<processor::persistence::videos::saved_cuts::SavedCut>& cuts);

//! A clip's range around its anchor.
struct ClipWindow {
    double start = 0;
    double end = 0;
    std::uint32_t before = 0;  //!< as asked, capped at 300
    std::uint32_t after = 0;
    //! The rounded distances from the anchor to the start and to the end, capped at 300: what a
    //! newly built clip stores as its before and after seconds.
    std::uint32_t reach_before = 0;
    std::uint32_t reach_after = 0;
};

//! The window of `before` and `after` seconds (each capped at 300) around `anchor`, both ends
//! clamped at 0 and at a known positive duration; none when an end is not finite or the range
//! is empty.
[[nodiscard]] std::optional<ClipWindow> build_clip_window(double anchor, std::uint32_t before, std::uint32_t after,
                                                          std::optional<double> duration_seconds);

//! `value` rounded to the nearest whole number within [0, cap]; NaN gives 0.
[[nodiscard]] std::uint32_t round_clamped_seconds(double value, std::uint32_t cap);

//! A stored clip as the draft holds it: "missing" when its file is gone (else the stored state),
//! the before and after seconds filled and capped, the anchor inside the range.
[[nodiscard]] processor::persistence::videos::saved_cuts::SavedCutClip draft_clip_from_stored(
    processor::persistence::videos::saved_cuts::SavedCutClip stored, bool file_exists);

//! What the export height and frame rate inputs hold until a cut's last export says otherwise
//! (and what their placeholders read).
inline constexpr std::string_view kDefaultExportHeight = "480";
inline constexpr std::string_view kDefaultExportFps = "10";

//! A stored frame rate as the input shows it: three decimals, trailing "0"s and then a "."
//! removed (10 gives "10", 29.97 "29.97"); empty for none or a value that is not finite.
[[nodiscard]] std::string format_cut_export_fps(std::optional<double> fps);

//! Where a clip moved from `source` to the slot `target` (0..count) lands; none when nothing
//! is to move.
[[nodiscard]] std::optional<std::size_t> cut_clip_move_destination(std::size_t source, std::size_t target,
                                                                   std::size_t count);

//! The slot under the pointer's `x` on a timeline whose left edge is `left`, scrolled left by
//! `scrolled`: floor((x - left + scrolled + 66) / 132), within 0..count.
[[nodiscard]] std::size_t cut_timeline_slot(float x, float left, float scrolled, std::size_t count);

}  // namespace orvane::desktop
