/*
 * Turns stored cuts, requested ranges and pointer positions into values the draft can use. Apart
 * from the drag reset, the functions work only on their arguments and report unusable input
 * through an empty result or a clamped value. New and stored clips share the same rounding and the
 * same cap per side, but an empty new range is refused while a stored range is kept and only the
 * values around it are repaired. For a drag, the pointer first becomes a slot between cards, and
 * the slot then becomes the clip's final index.
 */
#include "desktop/cuts/cut_draft.hpp"

#include "util/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvane::desktop {

namespace saved_cuts = processor::persistence::videos::saved_cuts;

// Leaves the click suppression time, the cancelled-press flag and the timeline bounds alone, as
// they have to outlast the drag itself.
void CutDraft::clear_drag_state() {
    pressed_clip.reset();
    drag_source.reset();
    drop_target.reset();
    dragged_clip.reset();
    drag_pointer.reset();
    drag_grab_offset.reset();
}

std::optional<std::uint32_t> parse_default_cut_number(std::string_view name) {
    constexpr std::string_view prefix = "Cut ";
    const std::string_view trimmed = trim(name);
    if (!trimmed.starts_with(prefix)) return std::nullopt;
    std::string_view rest = trim(trimmed.substr(prefix.size()));
    // std::from_chars accepts no leading plus, so one is removed here. "Cut +7" and "Cut 007" both
    // give 7, while "Cut ++7" fails the digit check.
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // Rejects numbers that do not fit 32 bits, such as 4294967296, and zero.
    if (error != std::errc() || end != rest.data() + rest.size() || value == 0) return std::nullopt;
    return value;
}

// Gaps are not filled: "Cut 2", "Cut 5" and "Trip" lead to "Cut 6".
std::string default_cut_name(const std::vector<saved_cuts::SavedCut>& cuts) {
    std::uint32_t highest = 0;
    for (const auto& cut : cuts) {
        if (auto n = parse_default_cut_number(cut.name)) highest = std::max(highest, *n);
    }
    const std::uint32_t next = highest == std::numeric_limits<std::uint32_t>::max() ? highest : highest + 1;
    return "Cut " + std::to_string(next);
}

std::uint32_t round_clamped_seconds(double value, std::uint32_t cap) {
    if (std::isnan(value) || value <= 0) return 0;
    const double rounded = std::round(value);
    // Compared as doubles before the cast, because converting a double outside the target range is
    // undefined; infinity ends here as the cap.
    if (rounded >= static_cast<double>(cap)) return cap;
    return static_cast<std::uint32_t>(rounded);
}

// With anchor 10, before 15, after 20 and duration 25, the raw range -5 to 30 becomes 0 to 25. The
// result keeps 15 and 20 as asked, with reaches of 10 and 15.
std::optional<ClipWindow> build_clip_window(double anchor, std::uint32_t before, std::uint32_t after,
                                            std::optional<double> duration_seconds) {
    before = std::min(before, kMaxClipSideSeconds);
    after = std::min(after, kMaxClipSideSeconds);
    const double lo = std::max(anchor - static_cast<double>(before), 0.0);
    const double hi = std::max(anchor + static_cast<double>(after), 0.0);
    if (!std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
    ClipWindow window{std::min(lo, hi), std::max(lo, hi), before, after};
    if (duration_seconds && std::isfinite(*duration_seconds) && *duration_seconds > 0) {
        window.start = std::min(window.start, *duration_seconds);
        window.end = std::min(window.end, *duration_seconds);
    }
    // Catches ranges emptied by the clamping: anchor 40 with 10 on each side and duration 25
    // collapses to 25 to 25.
    if (!(window.end > window.start)) return std::nullopt;
    window.reach_before = round_clamped_seconds(anchor - window.start, kMaxClipSideSeconds);
    window.reach_after = round_clamped_seconds(window.end - anchor, kMaxClipSideSeconds);
    return window;
}

saved_cuts::SavedCutClip draft_clip_from_stored(saved_cuts::SavedCutClip stored, bool file_exists) {
    if (!file_exists) stored.availability_state = "missing";
    const double start = stored.start_offset_seconds;
    const double end = stored.end_offset_seconds;
    // A negative stored side counts as absent.
    const auto stored_side = [](const std::optional<std::int64_t>& value) -> std::optional<std::int64_t> {
        if (!value || *value < 0) return std::nullopt;
        return std::min<std::int64_t>(*value, kMaxClipSideSeconds);
    };
    stored.before_seconds = stored_side(stored.before_seconds).value_or(0);
    if (auto after = stored_side(stored.after_seconds)) {
        stored.after_seconds = *after;
    } else {
        // Without a stored after value the whole range length is used: 12 to 20.4 gives 8. A
        // reversed range gives 0.
        const double length = std::isfinite(end - start) ? std::max(end - start, 0.0) : 0.0;
        stored.after_seconds = round_clamped_seconds(length, kMaxClipSideSeconds);
    }
    double anchor = stored.event_offset_seconds.value_or(start);
    // NaN has to go before the clamp, which would pass it through.
    if (std::isnan(anchor)) anchor = start;
    // A stored range whose end lies before its start keeps its anchor at the start.
    stored.event_offset_seconds = end >= start ? std::clamp(anchor, start, end) : start;
    stored.sort_index = 0;
    return stored;
}

std::string format_cut_export_fps(std::optional<double> fps) {
    if (!fps || !std::isfinite(*fps)) return {};
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%.3f", *fps);
    // A huge rate can need more than the 64 bytes; it gives empty text rather than a cut-off
    // number.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
    std::string text(buffer, static_cast<std::size_t>(n));
    while (!text.empty() && text.back() == '0') text.pop_back();
    // The point also stops the zero stripping above, so 10.000 becomes "10." and then "10", not
    // "1".
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::optional<std::size_t> cut_clip_move_destination(std::size_t source, std::size_t target, std::size_t count) {
    if (count == 0 || source >= count || target > count) return std::nullopt;
    // Taking the clip out shifts later slots down by one. With 4 clips and source 1, target 3
    // lands at index 2, and targets 1 and 2 both mean no move.
    const std::size_t landing = source < target ? std::min(count - 1, target - 1) : std::min(count - 1, target);
    if (landing == source) return std::nullopt;
    return landing;
}

std::size_t cut_timeline_slot(float x, float left, float scrolled, std::size_t count) {
    // The added half slot puts the switch at a card's middle: an offset of 65 gives slot 0, 66
    // gives slot 1.
    const double slot = std::floor((static_cast<double>(x) - left + scrolled + kCutClipSlotWidth / 2) /
                                   static_cast<double>(kCutClipSlotWidth));
    if (std::isnan(slot) || slot <= 0) return 0;
    if (slot >= static_cast<double>(count)) return count;
    return static_cast<std::size_t>(slot);
}

}  // namespace orvane::desktop
