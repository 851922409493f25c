#include "desktop/event_dedupe.hpp"

#include "core/achievements.hpp"
#include "core/service/video_details.hpp"
#include "util/text.hpp"

#include <cmath>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>

namespace orvane::desktop {

namespace {

//! `text` trimmed and ASCII lower-cased into `out`, reusing its storage.
void lower_trimmed_into(std::string_view text, std::string& out) {
    const std::string_view t = trim(text);
    out.assign(t);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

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
    WindowFilter(double window, size_t expected) : window_(window) { last_kept_.reserve(expected / 4 + 8); }

    bool keep(const std::string& key, double offset) {
        auto it = last_kept_.find(key);
        if (it != last_kept_.end()) {
            const double last = it->second;
            if (last <= offset && offset - last <= window_) return false;
            it->second = offset;
            return true;
        }
        last_kept_.emplace(key, offset);
        return true;
    }

private:
    double window_;
    std::unordered_map<std::string, double> last_kept_;
};

}  // namespace

std::vector<size_t> dedupe_timeline_events_in_window(const std::vector<core::service::VideoTimelineEvent>& events,
                                                     std::uint32_t window_seconds) {
    if (window_seconds == 0) return every_position(events.size());
    std::vector<size_t> kept;
    kept.reserve(events.size());
    WindowFilter filter(window_seconds, events.size());
    std::string key;
    for (size_t i = 0; i < events.size(); ++i) {
        lower_trimmed_into(events[i].event_key, key);
        const auto offset = usable_offset(events[i].event_offset_seconds);
        if (key.empty() || !offset || filter.keep(key, *offset)) kept.push_back(i);
    }
    return kept;
}

std::vector<size_t> dedupe_achievement_events_in_window(
    const std::vector<core::achievements::AchievementEventRow>& rows, std::uint32_t window_seconds) {
    if (window_seconds == 0) return every_position(rows.size());
    std::vector<size_t> kept;
    kept.reserve(rows.size());
    WindowFilter filter(window_seconds, rows.size());
    std::string event, key;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        std::string_view run = trim(row.run_id);
        if (run.empty()) run = trim(row.video_id);
        lower_trimmed_into(row.event_key, event);
        const auto offset = usable_offset(row.event_offset_seconds);
        if (event.empty() || run.empty() || !offset) {
            kept.push_back(i);
            continue;
        }
        // The pair as one text: the event key's length first keeps the two parts apart.
        key.assign(std::to_string(event.size()));
        key += ':';
        key += event;
        key.append(run);
        if (filter.keep(key, *offset)) kept.push_back(i);
    }
    return kept;
}

}  // namespace orvane::desktop
