/*
 * Turns a playback position into a clip for the cuts draft, or into a message that says why it
 * cannot. The position is the player's time if it has one, else the offset of the focused card,
 * and the clip runs from a little before it to a little after, trimmed to the video's length. The
 * entry points read the position, build the clip from the home state without changing it, then
 * either store the message or pass the clip on.
 */
#include "desktop/video_timeline/timeline_snippet.hpp"
#include "desktop/cuts/cut_actions.hpp"

#include "desktop/event_dedupe.hpp"
#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/preview/native_preview.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::desktop {
namespace {

using processor::persistence::videos::saved_cuts::SavedCutClip;

constexpr double kSecondsBefore = 2;
constexpr double kSecondsAfter = 10;
constexpr std::uint64_t kMaxSpanSeconds = 300;

// Zero counts as a position, so a player at the very start still wins over the focused card.
bool counts(std::optional<double> t) { return t && std::isfinite(*t) && *t >= 0; }

//! Whole seconds rounded half away from zero, capped; nullopt for NaN.
std::optional<std::int64_t> span_seconds(double seconds) {
    // With NaN as its first argument std::max returns NaN, so a bad value reaches the conversion
    // instead of turning into 0.
    const auto whole = saturating_u64(std::round(std::max(seconds, 0.0)));
    if (!whole) return std::nullopt;
    return static_cast<std::int64_t>(std::min(*whole, kMaxSpanSeconds));
}

}  // namespace

std::variant<SavedCutClip, std::string> build_timeline_snippet(const DesktopHome& home,
                                                               std::optional<std::uint64_t> player_ms) {
    if (!home.selected_video_details) return std::string("Select a source video first.");
    const core::service::VideoDetails& details = *home.selected_video_details;
    const std::string path = details.input_path ? std::string(trim(*details.input_path)) : std::string();
    if (path.empty()) return std::string("Selected source video has no readable file path.");

    const core::service::VideoTimelineEvent* focused = nullptr;
    if (home.timeline_focus) {
        const auto kept =
            dedupe_timeline_events_in_window(home.timeline_events, home.settings.timeline_event_dedupe_window_seconds);
        // The focus is a position among the kept events, and kept maps it back to the full list:
        // with kept = {0, 3, 4}, focus 1 means event 3.
        if (*home.timeline_focus < kept.size()) focused = &home.timeline_events[kept[*home.timeline_focus]];
    }
    const std::optional<double> player =
        player_ms ? std::optional<double>(static_cast<double>(*player_ms) / 1000.0) : std::nullopt;

    double t = 0;
    std::string label = "Current time";
    if (counts(player)) {
        t = *player;
    } else if (focused && counts(focused->event_offset_seconds)) {
        t = *focused->event_offset_seconds;
        label = focused->event_label;
    } else {
        return std::string("Move the video preview to a timestamp or select a timeline snippet first.");
    }

    // At t = 0.5 the clip runs from 0 to 10.5; at t = 30 from 28 to 40.
    double start = std::max(t - kSecondsBefore, 0.0);
    double end = std::max(t + kSecondsAfter, 0.0);
    if (start > end) std::swap(start, end);
    // An unknown or zero duration leaves the range untrimmed. At t = 30 a 29-second video gives 28
    // to 29, while a 25-second one gives 25 to 25, which the check below rejects as empty.
    if (const auto& d = details.video_duration_seconds; d && std::isfinite(*d) && *d > 0) {
        start = std::min(start, *d);
        end = std::min(end, *d);
    }
    const auto before = span_seconds(t - start);
    const auto after = span_seconds(end - t);
    if (!std::isfinite(start) || !std::isfinite(end) || !(end > start) || !before || !after) {
        return std::string("Could not build a valid snippet range from the current video timestamp.");
    }

    SavedCutClip clip;
    clip.clip_id = new_cut_clip_id();
    clip.source_surface = "video_library";
    clip.source_label = label + " [" + format_clock_duration(start) + "-" + format_clock_duration(end) + "]";
    clip.source_video_id = details.video_id;
    clip.source_run_id = details.run_id;
    clip.source_path = path;
    clip.event_offset_seconds = t;
    clip.start_offset_seconds = start;
    clip.end_offset_seconds = end;
    clip.before_seconds = before;
    clip.after_seconds = after;
    return clip;
}

void add_timeline_snippet_at(DesktopHome& home, std::optional<std::uint64_t> player_ms, ui::Context<DesktopHome>& cx) {
    auto built = build_timeline_snippet(home, player_ms);
    if (auto* message = std::get_if<std::string>(&built)) {
        home.library_preview_error = std::move(*message);
    } else {
        add_snippet_with_profile(home, std::get<SavedCutClip>(std::move(built)), false, cx);
    }
    // Both outcomes need a redraw, as the message is shown on the page too.
    cx.notify();
}

void add_timeline_snippet_to_cuts(DesktopHome& home, ui::Window& window, ui::Context<DesktopHome>& cx) {
    add_timeline_snippet_at(home, read_native_preview_time_ms(home.preview_source, window), cx);
}

}  // namespace orvane::desktop
