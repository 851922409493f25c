// Achievements: the trick catalogue with its aliases, the normal form of event
// keys and their mapping onto tricks, the statistics over value lists and
// trick counts, and the achievement queries over the latest successful runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/service.hpp"
#include "util/result.hpp"

namespace orvane::core::achievements {

struct AchievementTrick {
    std::string_view trick_id;
    std::string_view display_name;
    std::vector<std::string_view> aliases;
};

//! The 21 tricks in list order; each first alias equals its trick id.
const std::vector<AchievementTrick>& achievement_tricks();

//! Trimmed, ASCII lower case, every other character one "_", runs of "_"
//! collapsed and none at either end. May be empty.
std::string normalize_achievement_event_key(std::string_view key);

//! The trick whose id or alias equals the key's normal form.
std::optional<std::string> map_event_key_to_trick_id(std::string_view key);

//! Whether the event key counts as the trick (equal normal forms, or the key
//! maps onto it).
bool achievement_trick_matches_event_key(std::string_view trick_id, std::string_view event_key);

//! "_" as spaces, words capitalised and joined by one space; the trimmed input
//! when no word is left.
std::string format_achievement_event_display_name(std::string_view key);

//! First character in full upper case, the rest with ASCII letters lowered.
std::string capitalize_display_word(std::string_view word);

enum class MetricAggregate : std::uint8_t { Average, Min, Max, P50, Std };

//! "Average", "Min", "Max", "P50" or "Std".
std::string_view metric_aggregate_name(MetricAggregate aggregate);

//! The statistic of the values; nothing exactly when the list is empty.
std::optional<double> aggregate_values(const std::vector<double>& values, MetricAggregate aggregate);

struct AchievementTrickCount {
    std::string trick_id;
    std::string display_name;
    std::int64_t count = 0;

    friend bool operator==(const AchievementTrickCount&, const AchievementTrickCount&) = default;
};

struct AchievementLevelTier {
    std::uint8_t level = 0;
    std::uint64_t min_total_count = 0;
    double min_completion_percent = 0.0;

    friend bool operator==(const AchievementLevelTier&, const AchievementLevelTier&) = default;
};

inline constexpr std::array<AchievementLevelTier, 5> kAchievementLevelTiers = {{
    {1, 10, 10.0},
    {2, 50, 25.0},
    {3, 150, 45.0},
    {4, 300, 65.0},
    {5, 600, 80.0},
}};

struct AchievementNextTier {
    std::int64_t remaining_count = 0;
    std::int64_t remaining_tricks = 0;
    double remaining_percent = 0.0;
    AchievementLevelTier tier;

    friend bool operator==(const AchievementNextTier&, const AchievementNextTier&) = default;
};

struct AchievementSummary {
    std::optional<AchievementNextTier> next_tier;
    std::int64_t total_count = 0;
    std::uint64_t unlocked_tricks = 0;
    std::uint64_t total_tricks = 0;
    double completion_percent = 0.0;
    std::uint8_t level = 0;

    friend bool operator==(const AchievementSummary&, const AchievementSummary&) = default;
};

//! Totals, completion and level of the catalogue rows.
AchievementSummary compute_achievement_summary(const std::vector<AchievementTrickCount>& rows);

struct AchievementOverview {
    std::string catalog_version = "v1";
    //! The catalogue tricks in list order, then the keys outside it.
    std::vector<AchievementTrickCount> rows;
    AchievementSummary summary;
    friend bool operator==(const AchievementOverview&, const AchievementOverview&) = default;
};

struct AchievementEventRow {
    std::string trick_id;
    std::string video_id;
    std::string run_id;
    std::optional<std::string> manual_event_id;
    std::string input_file_name;
    std::optional<std::string> input_path;
    std::optional<std::int64_t> run_ts;
    std::optional<std::int64_t> last_seen_at;
    std::optional<double> video_duration_seconds;
    std::int64_t event_index = 0;
    std::string event_key;
    std::string event_label;
    std::optional<double> event_offset_seconds;
    std::optional<std::string> description;

    friend bool operator==(const AchievementEventRow&, const AchievementEventRow&) = default;
};

//! The latest-runs expression of the achievement queries: the newest
//! successful run of each video that passes the minimum duration.
Result<std::string> probe_achievement_success_filter(service::Connection& connection);

//! Per-trick counts over the latest runs with their summary.
Result<AchievementOverview> load_achievement_overview(const DatabaseLocation& location);

//! Every event of one trick over the latest runs, oldest first.
Result<std::vector<AchievementEventRow>> load_achievement_timeline(const DatabaseLocation& location,
                                                                   std::string_view trick_id);

}  // namespace orvane::core::achievements
