/*
 * Picks the positions of events worth showing, in one pass over the list. Each entry's key is
 * trimmed and its offset checked; usable entries go through a `WindowFilter` that remembers the
 * last shown offset per key, and unusable ones are shown without touching it. The filter lives for
 * one call and its keys view the caller's strings, so nothing is carried over between lists.
 */
#include "desktop/event_dedupe.hpp"

#include "core/achievements.hpp"
#include "core/service/video_details.hpp"
#include "util/text.hpp"

#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace orvane::desktop {

namespace {

constexpr char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

//! FNV-1a over the bytes, ASCII letters folded to lower case when `fold`.
std::uint64_t hash_bytes(std::string_view text, bool fold, std::uint64_t h = 0xcbf29ce484222325ULL) {
    for (const char c : text) {
        // The cast keeps bytes above 127 from being sign-extended into the upper bits of the hash.
        h ^= static_cast<unsigned char>(fold ? lower_ascii(c) : c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

bool equal_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return true;
}

//! A trimmed event key (compared ignoring ASCII case) and a trimmed run key (exact), both
//! viewing the caller's rows, which outlive the call.
struct EventKey {
    std::string_view event;
    std::string_view run;
};

// Must agree with `EventKeyEqual`: "Flip" and "flip" are equal as events, so they have to hash
// alike, while the run is hashed exactly. Mixing in the event's length marks where it ends, so
// "ab" with "c" differs in input from "a" with "bc".
struct EventKeyHash {
    size_t operator()(const EventKey& k) const {
        const std::uint64_t h = hash_bytes(k.event, true);
        return static_cast<size_t>(hash_bytes(k.run, false, h ^ (k.event.size() * 0x9e3779b97f4a7c15ULL)));
    }
};

struct EventKeyEqual {
    bool operator()(const EventKey& a, const EventKey& b) const {
        return equal_folded(a.event, b.event) && a.run == b.run;
    }
};

// NaN must not reach the filter, since every comparison with it is false.
std::optional<double> usable_offset(const std::optional<double>& offset) {
    if (!offset || !std::isfinite(*offset) || *offset < 0) return std::nullopt;
    return *offset;
}

std::vector<size_t> every_position(size_t count) {
    std::vector<size_t> all(count);
    std::iota(all.begin(), all.end(), size_t{0});
    return all;
}

//! Keeps an entry unless its key was last kept at most `window` seconds before it; an
//! earlier offset than the last kept one starts a new reference.
class WindowFilter {
public:
    explicit WindowFilter(double window) : window_(window) {}

    // With a window of 5, offsets 10, 14, 16 and 3 give: 10 shown, 14 hidden (4 later), 16 shown
    // (6 after 10), 3 shown as a step back. A hidden entry does not move the reference, so steady
    // repeats reappear.
    bool keep(const EventKey& key, double offset) {
        auto [it, inserted] = last_kept_.try_emplace(key, offset);
        if (inserted) return true;
        const double last = it->second;
        if (last <= offset && offset - last <= window_) return false;
        it->second = offset;
        return true;
    }

private:
    double window_;
    std::unordered_map<EventKey, double, EventKeyHash, EventKeyEqual> last_kept_;
};

}  // namespace

std::vector<size_t> dedupe_timeline_events_in_window(const std::vector<core::service::VideoTimelineEvent>& events,
                                                     std::uint32_t window_seconds) {
    // Needed as a separate case: a filter with window 0 would still hide a second event at the
    // same offset.
    if (window_seconds == 0) return every_position(events.size());
    std::vector<size_t> kept;
    kept.reserve(events.size());
    WindowFilter filter(window_seconds);
    for (size_t i = 0; i < events.size(); ++i) {
        const std::string_view key = trim(events[i].event_key);
        const auto offset = usable_offset(events[i].event_offset_seconds);
        // The order of the tests matters: `keep` records the offset, so it may run only for
        // entries with a key and an offset.
        if (key.empty() || !offset || filter.keep({key, {}}, *offset)) kept.push_back(i);
    }
    return kept;
}

std::vector<size_t> dedupe_achievement_events_in_window(
    const std::vector<core::achievements::AchievementEventRow>& rows, std::uint32_t window_seconds) {
    if (window_seconds == 0) return every_position(rows.size());
    std::vector<size_t> kept;
    kept.reserve(rows.size());
    WindowFilter filter(window_seconds);
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const std::string_view event = trim(row.event_key);
        std::string_view run = trim(row.run_id);
        // Rows without a run id are grouped by video instead; if that is blank too, the row is
        // shown unfiltered.
        if (run.empty()) run = trim(row.video_id);
        const auto offset = usable_offset(row.event_offset_seconds);
        if (event.empty() || run.empty() || !offset || filter.keep({event, run}, *offset)) kept.push_back(i);
    }
    return kept;
}

}  // namespace orvane::desktop
