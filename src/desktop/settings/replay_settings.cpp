// The Maneuvers section of the Settings page: the seconds of video replayed around each
// achievement event, the window that collapses repeated events, and whether the preview
// plays on past an event's window.
#include "desktop/event_dedupe.hpp"
#include "desktop/home/home.hpp"
#include "desktop/settings/settings_page.hpp"
#include "desktop/settings/settings_rows.hpp"

#include <algorithm>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

// Builds the rows that edit the replay settings and applies the changes their clicks ask for. The
// render function reads the stored values and fixes a click's new value while the row is built;
// the setters below then compare, store, save and notify. The dedupe setter also rebuilds the list
// of visible maneuver events and must bring the selected and replay positions, which count into
// that list, back into range. Turning playback on can drop the replay position as well.
constexpr std::uint32_t kReplaySettingsMaxReplaySeconds = 30;
constexpr std::uint32_t kMaxReplayDedupe = 60;

using Setter = void (*)(DesktopHome&, std::uint32_t, HomeContext&);

// Both target values are worked out here from `shown`, not read from the settings at click time.
// With shown 12 and max 30 the two handlers carry 11 and 13, so a second click before the redraw
// asks for the same value again.
Element replay_counter(const WeakEntity<DesktopHome>& home, std::string_view row_label, std::uint32_t shown,
                       std::uint32_t max, Setter setter) {
    // The lambda is called during this function, so it can capture by reference; the handler it
    // returns outlives the call and therefore copies `setter` and `value`.
    const auto step = [&](std::uint32_t value) {
        return on_settings_click(home, [setter, value](DesktopHome& h, HomeContext& cx) { setter(h, value, cx); });
    };
    return settings_counter({row_label, std::to_string(shown) + "s", shown == 0, shown >= max,
                             step(settings_counter_decrement(shown, max)), step(settings_counter_increment(shown, max))});
}

// An unset position stays unset. A set one is lowered to `last` when it lies beyond it: with last
// 4, position 7 becomes 4 and position 2 stays 2.
void clamp_position(std::optional<std::size_t>& position, std::size_t last) {
    if (position) position = std::min(*position, last);
}

}  // namespace

Element render_replay_settings(const DesktopHome& home, HomeContext& cx) {
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    const DesktopSettings& s = home.settings;
    const bool keep_playing = s.achievement_replay_keep_playing;
    return settings_section_stack()
        .child(settings_row(settings_row_label("Replay before"),
                            replay_counter(weak, "Replay before", s.achievement_replay_before_seconds,
                                           kReplaySettingsMaxReplaySeconds, &set_achievement_replay_before_seconds),
                            {"Seconds to include before an achievement timeline event during replay."}))
        .child(settings_row(settings_row_label("Replay after"),
                            replay_counter(weak, "Replay after", s.achievement_replay_after_seconds,
                                           kReplaySettingsMaxReplaySeconds, &set_achievement_replay_after_seconds),
                            {"Seconds to include after an achievement timeline event during replay."}))
        .child(settings_row(settings_row_label("Replay dedupe"),
                            replay_counter(weak, "Replay dedupe", s.achievement_replay_dedupe_window_seconds,
                                           kMaxReplayDedupe, &set_achievement_replay_dedupe_window_seconds),
                            {"Collapse repeated achievement events inside this replay window."}))
        .child(settings_row(settings_row_label("Playback"),
                            settings_check_toggle("Keep playing after replay window", keep_playing, false,
                                                  on_settings_click(weak,
                                                                    [keep_playing](DesktopHome& h, HomeContext& hcx) {
                                                                        // Passes the state that was drawn, so the handler
                                                                        // sets its opposite whatever the settings hold by
                                                                        // then.
                                                                        toggle_achievement_replay_keep_playing(
                                                                            h, keep_playing, hcx);
                                                                    })),
                            {"Continue native preview playback after the configured achievement replay window."}));
}

// Stores `seconds` as given: the 0 to 30 range comes from the counter, so another caller has to
// keep to it itself.
void set_achievement_replay_before_seconds(DesktopHome& home, std::uint32_t seconds, HomeContext& cx) {
    if (seconds == home.settings.achievement_replay_before_seconds) return;
    home.settings.achievement_replay_before_seconds = seconds;
    home.save_desktop_settings();
    cx.notify();
}

void set_achievement_replay_after_seconds(DesktopHome& home, std::uint32_t seconds, HomeContext& cx) {
    // An unchanged value ends here, without a file write or a redraw.
    if (seconds == home.settings.achievement_replay_after_seconds) return;
    home.settings.achievement_replay_after_seconds = seconds;
    home.save_desktop_settings();
    cx.notify();
}

void set_achievement_replay_dedupe_window_seconds(DesktopHome& home, std::uint32_t seconds, HomeContext& cx) {
    if (seconds == home.settings.achievement_replay_dedupe_window_seconds) return;
    home.settings.achievement_replay_dedupe_window_seconds = seconds;
    // Entries are positions in `maneuver_events`, while the selected and replay positions count
    // into this list of entries. Replacing the list can therefore leave them past its end, which
    // the steps below correct before the redraw.
    home.maneuvers.maneuver_visible_indices =
        dedupe_achievement_events_in_window(home.maneuvers.maneuver_events, seconds);
    // The empty case is split off because `size() - 1` on an unsigned zero would wrap to a huge
    // bound and clamp nothing.
    if (home.maneuvers.maneuver_visible_indices.empty()) {
        home.maneuvers.selected_visible_index.reset();
        home.maneuvers.replay_visible_index.reset();
    } else {
        const std::size_t last = home.maneuvers.maneuver_visible_indices.size() - 1;
        clamp_position(home.maneuvers.selected_visible_index, last);
        clamp_position(home.maneuvers.replay_visible_index, last);
    }
    home.save_desktop_settings();
    cx.notify();
}

// Works from `shown` rather than flipping the stored flag, so two clicks on the same drawn toggle
// both ask for the same state instead of cancelling out.
void toggle_achievement_replay_keep_playing(DesktopHome& home, bool shown, HomeContext& cx) {
    const bool keep_playing = !shown;
    // The replay position is dropped only on a real change from off to on; asking again for the
    // stored state leaves a running replay alone.
    if (home.settings.achievement_replay_keep_playing != keep_playing) {
        home.settings.achievement_replay_keep_playing = keep_playing;
        // A replay in progress ends here; the preview plays on.
        if (keep_playing) home.maneuvers.replay_visible_index.reset();
        home.save_desktop_settings();
    }
    home.save_desktop_settings();
    cx.notify();
}

}  // namespace orvane::desktop
