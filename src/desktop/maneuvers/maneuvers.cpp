// The maneuver list and the opened maneuver: order, expand and collapse, the chart key of a
// trick, the replay setting steppers and the timeline store's observer.
#include "desktop/maneuvers/maneuvers.hpp"
#include "desktop/maneuvers/maneuver_actions.hpp"

#include "desktop/event_dedupe.hpp"
#include "desktop/maneuvers/achievement_timeline_store.hpp"
#include "desktop/home/home.hpp"
#include "desktop/runtime_log.hpp"
#include "util/text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace orvane::desktop {
namespace {

using core::achievements::AchievementTrickCount;

constexpr std::string_view kManeuversTimelineLog = "desktop.achievement-timeline";
// These caps are enforced on each step; the chips of the replay timeline use the same numbers to
// disable their plus buttons.
constexpr std::uint32_t kMaxReplaySeconds = 30;
constexpr std::uint32_t kMaxDedupeSeconds = 60;

// Testing single bytes is enough even in UTF-8 text, since the bytes of a multi-byte character are
// all above the ASCII range.
bool is_word_separator(char c) { return c == ' ' || c == '-' || c == '_'; }

bool has_unicode_uppercase(std::string_view text) {
    std::size_t pos = 0;
    // `decode_utf8` moves `pos` past the character it reads; the loop has no other step forward.
    while (pos < text.size()) {
        if (u_isUUppercase(static_cast<UChar32>(decode_utf8(text, pos)))) return true;
    }
    return false;
}

}  // namespace

// Count orders compare names only when the counts are equal. Descending, the rows b:3, a:3, c:5
// become c, a, b. The trick id settles equal display names, so the order does not depend on how
// the rows arrived.
void sort_maneuver_rows(std::vector<AchievementTrickCount>& rows, ManeuverSortOrder order) {
    // `std::tie` makes a tuple of references, so comparing names copies no strings.
    const auto names = [](const AchievementTrickCount& r) { return std::tie(r.display_name, r.trick_id); };
    std::stable_sort(rows.begin(), rows.end(), [&](const AchievementTrickCount& a, const AchievementTrickCount& b) {
        switch (order) {
            case ManeuverSortOrder::CountAscending:
                if (a.count != b.count) return a.count < b.count;
                break;
            case ManeuverSortOrder::CountDescending:
                if (a.count != b.count) return a.count > b.count;
                break;
            case ManeuverSortOrder::Name: break;
        }
        return names(a) < names(b);
    });
}

// Splits the page between the replay panel and the list. For 1000 by 900, no message and ratio
// 0.43, the available height is 712 and the full preview 508.5 high. The panel gets about 306, the
// player 306 - 42 - 24 = 240, and the list the remaining 406.
ManeuverPageLayout maneuver_page_layout(float width, float height, bool has_message_line, float split_ratio) {
    ManeuverPageLayout l;
    l.available_height = std::max(height - 188.0f, 420.0f);
    l.header_height = has_message_line ? 76.0f : 42.0f;
    l.preview_height = std::max(width - 96.0f, 120.0f) * 9.0f / 16.0f;
    // The panel leaves 128 for the list and grows no taller than header, full preview and 24 of
    // spacing need. The outer `max` keeps this limit at 180 or more, because `std::clamp` requires
    // its lower bound not to exceed the upper one. At width 200 the preview is 67.5, and 42 + 67.5
    // + 24 = 133.5 is raised to 180.
    const float most = std::max(std::min(l.available_height - 128.0f, l.header_height + l.preview_height + 24.0f), 180.0f);
    // A NaN would pass through `std::clamp` unchanged and spoil all heights that follow, so a
    // ratio that is not finite is replaced by the default.
    const float ratio = std::isfinite(split_ratio) ? split_ratio : 0.43f;
    l.replay_panel_height = std::clamp(l.available_height * ratio, 180.0f, most);
    l.player_height =
        std::clamp(l.replay_panel_height - l.header_height - 24.0f, 96.0f, std::max(l.preview_height, 96.0f));
    l.list_width = std::max(width - 88.0f, 320.0f);
    l.list_height = std::max(l.available_height - l.replay_panel_height, 128.0f);
    return l;
}

// Turns the pointer's travel into a share of the available height. Starting at 0.43 with 700
// available, a drag of 70 downwards gives 0.53. Working from the start values, not the previous
// move, keeps rounding from adding up.
float maneuver_split_ratio_for(const ManeuverSplitDrag& drag, float pointer_y) {
    // Written as a negation so that NaN is caught along with zero and negative heights, before the
    // division.
    if (!(drag.available_height > 0)) return std::clamp(drag.start_ratio, 0.2f, 0.8f);
    return std::clamp(drag.start_ratio + (pointer_y - drag.start_y) / drag.available_height, 0.2f, 0.8f);
}

// Searches in three passes, from strict to loose, and returns the candidate as it is spelled in
// `event_types`. Each pass covers the whole list before the next begins, so an exact match late in
// the list beats a loose one early on.
std::optional<std::string> find_chart_event_key(const std::vector<std::string>& event_types, std::string_view trick) {
    const std::string key = core::achievements::normalize_achievement_event_key(trick);
    // A trick that normalises to nothing is turned away here; in the last pass it would match any
    // candidate that also normalises to nothing.
    if (key.empty()) return std::nullopt;
    for (const auto& candidate : event_types) {
        if (candidate == trick) return candidate;
    }
    for (const auto& candidate : event_types) {
        if (core::achievements::achievement_trick_matches_event_key(trick, candidate)) return candidate;
    }
    for (const auto& candidate : event_types) {
        if (core::achievements::normalize_achievement_event_key(candidate) == key) return candidate;
    }
    return std::nullopt;
}

// Signed 64-bit arithmetic keeps 0 - 1 from wrapping round to a huge value. A negative step lowers
// by exactly 1, whatever its size. Results: 0 with -1 stays 0, 30 with +1 and max 30 stays 30, and
// a stored 45 with -1 and max 30 drops straight to 30.
std::uint32_t step_replay_setting(std::uint32_t value, int step, std::uint32_t max) {
    const std::int64_t old = value;
    const std::int64_t next = step < 0 ? std::max<std::int64_t>(old - 1, 0) : old + step;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(next, max));
}

// A name with any uppercase letter is taken as already styled and only trimmed. Otherwise each
// word gets a capital and the separators stay as they are: "double_kick flip" becomes "Double_Kick
// Flip".
std::string maneuver_display_name(std::string_view display_name) {
    const std::string_view name = trim(display_name);
    if (has_unicode_uppercase(name)) return std::string(name);
    std::string out;
    out.reserve(name.size());
    bool word_start = true;
    std::size_t pos = 0;
    while (pos < name.size()) {
        const std::size_t start = pos;
        if (is_word_separator(name[pos])) {
            out.push_back(name[pos++]);
            word_start = true;
            continue;
        }
        // The decoded value is not needed, only the move of `pos`: `ch` then spans all bytes of
        // one character, so the two-byte "é" is converted as a whole.
        decode_utf8(name, pos);
        const std::string_view ch = name.substr(start, pos - start);
        out += word_start ? to_unicode_upper(ch) : to_unicode_lower(ch);
        word_start = false;
    }
    return out;
}

std::string replay_seconds_text(std::uint32_t seconds) {
    return seconds == 1 ? std::string("1 second") : std::to_string(seconds) + " seconds";
}

// Only the three chip labels have a text; any other label gives an empty string. The labels must
// match those passed by the replay timeline exactly.
std::string replay_setting_description(std::string_view label, std::uint32_t seconds, bool keep_playing) {
    const std::string span = replay_seconds_text(seconds);
    if (label == "Before") return "Jump " + span + " before the selected event when seeking";
    if (label == "After") {
        return keep_playing ? "Auto-advance after " + span + " is disabled while Keep Playing is on"
                            : "Auto-advance " + span + " after the selected event";
    }
    if (label == "Dedupe") return "Hide repeated maneuver events that happen within " + span;
    return {};
}

// Returns the clip's bounds and the whole seconds before and after the event that remain after
// clipping. Offset 10 with 3 before, 5 after and a duration of 12 gives 7 to 12, with 3 before and
// 2 after.
std::optional<ManeuverSnippetRange> maneuver_snippet_range(double offset, std::uint32_t before, std::uint32_t after,
                                                           std::optional<double> duration) {
    if (!std::isfinite(offset)) return std::nullopt;
    const double start = std::max(offset - static_cast<double>(before), 0.0);
    const double end = std::max(offset + static_cast<double>(after), 0.0);
    double lo = std::min(start, end);
    double hi = std::max(start, end);
    // A missing, zero, negative or non-finite duration counts as unknown, and the range is then
    // not cut at the end.
    if (duration && std::isfinite(*duration) && *duration > 0) {
        lo = std::min(lo, *duration);
        hi = std::min(hi, *duration);
    }
    // Nothing is left when both settings are 0 or the event lies too far past the end. Offset 20
    // with 3 before and a duration of 12 puts both bounds at 12.
    if (!(hi > lo)) return std::nullopt;
    // The value is brought into 0 to 300 before the cast, since casting a negative number to
    // unsigned is undefined. One can occur: offset 13 in a 12 second video gives `hi - offset` =
    // -1, which becomes 0.
    const auto whole = [](double seconds) {
        return static_cast<std::uint32_t>(std::min(std::round(std::max(seconds, 0.0)), 300.0));
    };
    return ManeuverSnippetRange{lo, hi, whole(offset - lo), whole(hi - offset)};
}

// Gives the cards in view as a half-open range. Scrolled by 2.5 card widths with 4.2 widths of
// room and 10 cards, it starts at 2 and ends at 6. Card 2 counts although partly hidden, while
// card 6, cut off on the right, does not.
std::optional<ReplayWindow> replay_visible_window(std::size_t count, float offset_x, std::optional<float> bounds_width) {
    if (!bounds_width || count == 0) return std::nullopt;
    const float viewport = std::max(*bounds_width, kReplayItemWidth);
    const auto first_raw = static_cast<std::size_t>(std::floor(std::max(offset_x, 0.0f) / kReplayItemWidth));
    // An offset past the end is pulled back to the last card, so the range holds at least one
    // card.
    const std::size_t first = std::min(first_raw, count - 1);
    const std::size_t per_view = std::max<std::size_t>(static_cast<std::size_t>(std::floor(viewport / kReplayItemWidth)), 1);
    const std::size_t end = std::min(count, std::max(std::min(count, first + per_view), first + 1));
    return ReplayWindow{first, end};
}

// Modes 0 and 5 stand for no request. For the others an unmeasured strip counts as "target not
// visible", so a request is carried out even on the first frame.
bool replay_scroll_needed(std::uint8_t mode, std::size_t target, const std::optional<ReplayWindow>& window) {
    if (mode == 0 || mode == 5) return false;
    return !window || target < window->first || target >= window->end;
}

// Widens the range by 8 cards on each side, within the list. For 10 to 15 of 18 cards it gives 2
// to 18. Testing `begin` first avoids unsigned wrap-around below zero.
ReplayWindow replay_prefetch_range(std::size_t begin, std::size_t end, std::size_t count) {
    if (begin >= count) return {};
    return {begin >= 8 ? begin - 8 : 0, std::min(count, std::min(count, end) + 8)};
}

// Reduces a wheel movement to one distance, so a vertical wheel scrolls the strip as well. When
// both axes move the larger wins and a tie goes to x: (2, -5) gives -5.
float replay_wheel_distance(const ReplayWheelDelta& delta, float line_height) {
    float x = delta.x, y = delta.y;
    // Lines are converted before the axes are compared, so rounding to zero can already rule one
    // of them out.
    if (delta.lines) {
        x = std::round(x * line_height);
        y = std::round(y * line_height);
    }
    if (x != 0 && y != 0) {
        if (std::abs(y) > std::abs(x)) {
            x = 0;
        } else {
            y = 0;
        }
    }
    return x != 0 ? x : y;
}

// DesktopHome --------------------------------------------------------------------------------

const std::vector<AchievementTrickCount>& sorted_maneuvers(const ManeuversState& maneuvers) {
    // The function returns a reference, so the empty case needs a vector that outlives the call.
    static const std::vector<AchievementTrickCount> kEmpty;
    if (!maneuvers.achievement_overview) return kEmpty;
    ManeuverListCache& c = maneuvers.maneuver_cache;
    // The cache keeps a copy of the source rows and compares them in full, so it notices changed
    // contents without being told. A rebuild overwrites the vector that earlier callers hold by
    // reference; use the reference at once or take the copy from `collect_sorted_maneuvers`.
    if (!c.sorted_valid || c.sorted_for != maneuvers.maneuver_sort ||
        c.source_rows != maneuvers.achievement_overview->rows) {
        c.source_rows = maneuvers.achievement_overview->rows;
        c.sorted = c.source_rows;
        sort_maneuver_rows(c.sorted, maneuvers.maneuver_sort);
        c.sorted_for = maneuvers.maneuver_sort;
        c.sorted_valid = true;
    }
    return c.sorted;
}

std::vector<AchievementTrickCount> collect_sorted_maneuvers(const DesktopHome& home) {
    return sorted_maneuvers(home.maneuvers);
}

bool select_maneuver(DesktopHome& home, std::string_view trick_id, ui::App& app) {
    const std::string trimmed(trim(trick_id));
    if (trimmed.empty()) return false;
    if (home.maneuvers.expanded_trick_id == trimmed) return false;
    // Set before loading starts, because `on_achievement_timeline_changed` accepts only a result
    // whose key equals this id. Everything cleared below belongs to the previous maneuver and
    // would otherwise appear under the new one. `preferred_visible_index` is left alone, since the
    // observer uses it when the result arrives.
    home.maneuvers.expanded_trick_id = trimmed;
    home.maneuvers.maneuver_events.clear();
    home.maneuvers.maneuver_visible_indices.clear();
    home.maneuvers.maneuver_timeline_error.reset();
    home.maneuvers.selected_visible_index.reset();
    home.maneuvers.maneuver_replay_error.reset();
    home.maneuvers.maneuver_replay_notice.reset();
    home.maneuvers.replay_visible_index.reset();
    AchievementTimelineDataStore::load(home, trimmed, app);
    return true;
}

void collapse_maneuver(DesktopHome& home, ui::App& app) {
    home.maneuvers.expanded_trick_id.reset();
    home.maneuvers.maneuver_events.clear();
    home.maneuvers.maneuver_visible_indices.clear();
    // Must be reset here: once no maneuver is expanded, the observer ignores a late result and
    // returns before it would clear the flag.
    home.maneuvers.maneuver_timeline_loading = false;
    home.maneuvers.maneuver_timeline_error.reset();
    home.maneuvers.selected_visible_index.reset();
    home.maneuvers.replay_visible_index.reset();
    if (home.achievement_timeline_store) {
        home.achievement_timeline_store.update(
            app, [](AchievementTimelineDataStore& store, ui::Context<AchievementTimelineDataStore>& cx) {
                store.clear(cx);
            });
    }
}

bool apply_maneuver_selection(DesktopHome& home, std::string_view trick_id, std::size_t row, ui::App& app) {
    // The row is selected in either case, so a collapsed row stays highlighted.
    home.maneuvers.selected_row = row;
    if (home.maneuvers.expanded_trick_id && *home.maneuvers.expanded_trick_id == trick_id) {
        collapse_maneuver(home, app);
        return true;
    }
    return select_maneuver(home, trick_id, app);
}

// Unlike `apply_maneuver_selection`, this never collapses: on the expanded row `select_maneuver`
// returns false, and the result then depends only on whether the selection moved.
bool open_maneuver_at(DesktopHome& home, std::size_t row, ui::App& app) {
    const auto& rows = sorted_maneuvers(home.maneuvers);
    if (row >= rows.size()) return false;
    // Copied because `rows` refers to the cache, which must not be relied on while the home is
    // being changed.
    const std::string trick_id = rows[row].trick_id;
    const auto before = home.maneuvers.selected_row;
    home.maneuvers.selected_row = row;
    const bool selected = select_maneuver(home, trick_id, app);
    return selected || before != home.maneuvers.selected_row;
}

std::optional<std::string> chart_event_key_for_trick(const DesktopHome& home, std::string_view trick) {
    if (!home.filter_options) return std::nullopt;
    ManeuverListCache& c = home.maneuvers.maneuver_cache;
    // Remembered keys are valid for one list of event types only; when the list differs they are
    // all dropped.
    if (!c.chart_valid || c.chart_event_types != home.filter_options->event_types) {
        c.chart_event_types = home.filter_options->event_types;
        c.chart_keys.clear();
        c.chart_valid = true;
    }
    for (const auto& [text, key] : c.chart_keys) {
        if (text == trick) return key;
    }
    // A failed search is stored too, as an empty key, so a trick without a chart does not repeat
    // the three passes on each render.
    auto key = find_chart_event_key(c.chart_event_types, trick);
    c.chart_keys.emplace_back(std::string(trick), key);
    return key;
}

void step_replay_before_seconds(DesktopHome& home, int step, ui::Context<DesktopHome>& cx) {
    const auto next = step_replay_setting(home.settings.achievement_replay_before_seconds, step, kMaxReplaySeconds);
    // At a limit the value does not change, and neither a save nor a redraw follows.
    if (next == home.settings.achievement_replay_before_seconds) return;
    home.settings.achievement_replay_before_seconds = next;
    home.save_desktop_settings();
    cx.notify();
}

void step_replay_after_seconds(DesktopHome& home, int step, ui::Context<DesktopHome>& cx) {
    // Matches the inert After chip, and holds for callers other than its buttons as well.
    if (home.settings.achievement_replay_keep_playing) return;
    const auto next = step_replay_setting(home.settings.achievement_replay_after_seconds, step, kMaxReplaySeconds);
    if (next == home.settings.achievement_replay_after_seconds) return;
    home.settings.achievement_replay_after_seconds = next;
    home.save_desktop_settings();
    cx.notify();
}

void step_replay_dedupe_window(DesktopHome& home, int step, ui::Context<DesktopHome>& cx) {
    const auto next =
        step_replay_setting(home.settings.achievement_replay_dedupe_window_seconds, step, kMaxDedupeSeconds);
    if (next == home.settings.achievement_replay_dedupe_window_seconds) return;
    home.settings.achievement_replay_dedupe_window_seconds = next;
    // Filters the events already in memory again, so no reload is needed. A smaller window can
    // bring hidden events back, because the full list is kept.
    home.maneuvers.maneuver_visible_indices = dedupe_achievement_events_in_window(home.maneuvers.maneuver_events, next);
    if (home.maneuvers.maneuver_visible_indices.empty()) {
        home.maneuvers.selected_visible_index.reset();
        home.maneuvers.replay_visible_index.reset();
    } else {
        // Both positions are limited to the shorter list: with position 7 selected and 5 events
        // left, the selection becomes 4.
        const std::size_t last = home.maneuvers.maneuver_visible_indices.size() - 1;
        if (home.maneuvers.selected_visible_index)
            home.maneuvers.selected_visible_index = std::min(*home.maneuvers.selected_visible_index, last);
        if (home.maneuvers.replay_visible_index)
            home.maneuvers.replay_visible_index = std::min(*home.maneuvers.replay_visible_index, last);
    }
    home.save_desktop_settings();
    cx.notify();
}

// Takes a finished result out of the store and applies it to the panel. The result is moved out
// first and handled after the store's update has ended.
void on_achievement_timeline_changed(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    if (!home.achievement_timeline_store) return;
    std::optional<AchievementTimelineDataStore::Loaded> loaded;
    home.achievement_timeline_store.update(
        cx.app(), [&](AchievementTimelineDataStore& store, ui::Context<AchievementTimelineDataStore>&) {
            // A result for another trick, or one that arrives after a collapse, stays in the store
            // and changes nothing here.
            if (store.latest_result && home.maneuvers.expanded_trick_id &&
                store.latest_result->request.key == *home.maneuvers.expanded_trick_id) {
                loaded = std::move(store.latest_result);
                // Moving from an optional leaves it engaged, so without the reset the next
                // notification would apply an emptied result.
                store.latest_result.reset();
            }
        });
    if (!loaded) return;
    home.maneuvers.maneuver_timeline_loading = false;
    // On failure both lists are cleared together, so no index can point into an event list that is
    // gone.
    if (!loaded->result) {
        home.maneuvers.maneuver_events.clear();
        home.maneuvers.maneuver_visible_indices.clear();
        home.maneuvers.maneuver_timeline_error = loaded->result.error();
        home.maneuvers.selected_visible_index.reset();
        home.maneuvers.replay_visible_index.reset();
        append_runtime_log(kManeuversTimelineLog, "apply result trick_id=" + loaded->request.key +
                                                      " error=" + *home.maneuvers.maneuver_timeline_error);
        cx.notify();
        return;
    }
    // The events must be in place before the filter runs, since the visible indices refer to this
    // vector.
    home.maneuvers.maneuver_events = std::move(*loaded->result);
    home.maneuvers.maneuver_timeline_error.reset();
    home.maneuvers.maneuver_visible_indices = dedupe_achievement_events_in_window(
        home.maneuvers.maneuver_events, home.settings.achievement_replay_dedupe_window_seconds);
    // The preferred position is used once and reset, so it cannot affect the next load. It is
    // limited to the list: 9 with 4 visible events selects 3, and without a preference the first
    // event is selected.
    const auto preferred = home.maneuvers.preferred_visible_index;
    home.maneuvers.preferred_visible_index.reset();
    if (home.maneuvers.maneuver_visible_indices.empty()) {
        home.maneuvers.selected_visible_index.reset();
    } else {
        home.maneuvers.selected_visible_index =
            std::min(preferred.value_or(0), home.maneuvers.maneuver_visible_indices.size() - 1);
    }
    home.maneuvers.replay_scroll_target = home.maneuvers.selected_visible_index.value_or(0);
    // Asks the next render to centre the selected card; with nothing selected, mode 5 means that
    // no scroll takes place.
    home.maneuvers.replay_scroll_mode = home.maneuvers.selected_visible_index ? 4 : 5;
    // The old replay position belonged to the previous list, so it is dropped along with the
    // messages about it.
    home.maneuvers.replay_visible_index.reset();
    home.maneuvers.maneuver_replay_notice.reset();
    home.maneuvers.maneuver_replay_error.reset();
    append_runtime_log(kManeuversTimelineLog,
                       "apply result trick_id=" + loaded->request.key +
                           " total_events=" + std::to_string(home.maneuvers.maneuver_events.size()) +
                           " visible_events=" + std::to_string(home.maneuvers.maneuver_visible_indices.size()) +
                           " selected_visible_index=" + debug_index(home.maneuvers.selected_visible_index));
    cx.notify();
}

}  // namespace orvane::desktop
