// The selected video's data: the run's row, its event counts per key, its OSD
// metric ranges and a summary of its timeline; and the run's timeline with
// the video's manual events merged in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_set>
#include <vector>

#include "core/service.hpp"
#include "core/service/locations.hpp"
#include "util/result.hpp"

namespace orvane::core::service {

struct VideoMetricRange {
    std::string metric_name;  //!< "unknown" when unreadable
    std::optional<double> min_value;
    std::optional<double> max_value;

    friend bool operator==(const VideoMetricRange&, const VideoMetricRange&) = default;
};

struct VideoDetails {
    std::string video_id;
    std::string run_id;
    std::string input_file_name;  //!< the video id when the file name is unknown
    std::optional<std::string> input_path;
    std::optional<std::int64_t> last_seen_at;
    std::optional<std::string> drone_name;
    std::optional<std::string> video_summary;
    std::optional<std::string> keyframe_timestamp;
    std::optional<std::string> thumbnail_uri;
    std::optional<std::string> vtx_type;
    std::optional<std::int64_t> run_ts;  //!< earliest event time, else the run time
    std::optional<double> video_duration_seconds;
    std::vector<EventKeyCount> event_counts;
    //! By metric name ignoring letter case, then by exact name.
    std::vector<VideoMetricRange> metric_ranges;
    //! The run's entry among the effective locations of the library's latest runs.
    std::optional<locations::EffectiveVideoLocation> location;
    //! The run's newest suggestion still open for review.
    std::optional<locations::LocationSuggestion> location_suggestion;
    std::int64_t event_count = 0;
    std::optional<std::int64_t> start_ts;
    std::optional<std::int64_t> end_ts;

    friend bool operator==(const VideoDetails&, const VideoDetails&) = default;
};

struct VideoTimelineEvent {
    std::int64_t event_index = 0;
    std::optional<std::string> manual_event_id;
    std::string event_key;
    std::string event_label;
    std::optional<double> event_offset_seconds;
    std::optional<std::string> description;

    friend bool operator==(const VideoTimelineEvent&, const VideoTimelineEvent&) = default;
};

//! The run, or without a run id the video's latest run that passes the
//! minimum duration; nothing when there is no such run. The continuity
//! window (seconds) is kept for the location of the run.
Result<std::optional<VideoDetails>> load_video_details(const DatabaseLocation& location, std::string_view video_id,
                                                       const std::optional<std::string>& run_id,
                                                       std::int64_t continuity_window_seconds);
Result<std::optional<VideoDetails>> fetch_video_details(const DatabaseLocation& location, std::string_view video_id,
                                                        const std::optional<std::string>& run_id,
                                                        std::int64_t continuity_window_seconds);

//! The details of each (video id, run id) as `fetch_video_details` gives them
//! for that run, in the order given, read together on one connection.
std::vector<Result<std::optional<VideoDetails>>> fetch_runs_details(
    const DatabaseLocation& location, const std::vector<std::pair<std::string, std::string>>& runs,
    std::int64_t continuity_window_seconds);

//! The run's events per non-blank key, most frequent first, then by key.
Result<std::vector<EventKeyCount>> load_video_event_counts(Connection& connection, std::string_view video_id,
                                                           std::string_view run_id);
Result<std::vector<EventKeyCount>> fetch_video_event_counts(const DatabaseLocation& location,
                                                            std::string_view video_id, std::string_view run_id);

//! The event counts of many runs from one query, in the order of `runs` (video id, run id),
//! each list as `fetch_video_event_counts` gives it.
Result<std::vector<std::vector<EventKeyCount>>> fetch_run_event_counts(
    const DatabaseLocation& location, const std::vector<std::pair<std::string, std::string>>& runs);
//! The same counts for a few runs (a chart bucket), one lookup of the run index per run: one
//! list per run in the order given (repeats included). `fetch_run_event_counts` scans every
//! run once and suits a whole library.
Result<std::vector<std::vector<EventKeyCount>>> load_event_counts_for_runs(
    Connection& connection, const std::vector<std::pair<std::string, std::string>>& runs);
Result<std::vector<std::vector<EventKeyCount>>> fetch_event_counts_for_runs(
    const DatabaseLocation& location, const std::vector<std::pair<std::string, std::string>>& runs);

//! Of `video_ids`, the videos whose latest run (as `load_video_details` finds it without a run
//! id) exists and whose stored input path is not blank, from one query.
Result<std::unordered_set<std::string>> load_videos_with_source_path(const DatabaseLocation& location,
                                                                     const std::vector<std::string>& video_ids);

//! The run's stored events by index, with the video's manual events that the
//! run does not carry appended after them; then ordered by offset (events
//! without one last) when any was appended.
Result<std::vector<VideoTimelineEvent>> load_video_timeline_events(const DatabaseLocation& location,
                                                                   std::string_view video_id,
                                                                   std::string_view run_id);

struct VideoDetailsWithTimeline {
    VideoDetails details;
    std::vector<VideoTimelineEvent> timeline_events;
    friend bool operator==(const VideoDetailsWithTimeline&, const VideoDetailsWithTimeline&) = default;
};

//! What `fetch_video_details` and then `load_video_timeline_events` for the
//! run found give, read together: nothing when there is no such run; the
//! details' error, else the timeline's.
Result<std::optional<VideoDetailsWithTimeline>> fetch_video_details_with_timeline(
    const DatabaseLocation& location, std::string_view video_id, const std::optional<std::string>& run_id,
    std::int64_t continuity_window_seconds);

}  // namespace orvane::core::service
