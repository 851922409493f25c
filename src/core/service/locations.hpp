// The location queries of the library: the stored location records and
// operations (shared with the processing side, which writes suggestions and
// match skips), and the effective location of every library run, where a run
// without a saved location takes over the one of a run recorded shortly
// before or after it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/service.hpp"
#include "processor/persistence/locations.hpp"
#include "util/result.hpp"

namespace orvane::core::service::locations {

using processor::persistence::locations::LocationAnchor;
using processor::persistence::locations::LocationAnchorSourceVideo;
using processor::persistence::locations::LocationAnchorTrustSource;
using processor::persistence::locations::LocationMatchSkipReason;
using processor::persistence::locations::LocationSuggestion;
using processor::persistence::locations::LocationSuggestionStatus;
using processor::persistence::locations::NewLocationSuggestion;
using processor::persistence::locations::VideoLocation;
using processor::persistence::locations::VideoLocationSource;

using processor::persistence::locations::anchor_ids_to_json;
using processor::persistence::locations::delete_video_location;
using processor::persistence::locations::explicit_video_location;
using processor::persistence::locations::inherit_video_location;
using processor::persistence::locations::load_active_location_anchors;
using processor::persistence::locations::load_location_anchor_source_videos;
using processor::persistence::locations::load_video_location;
using processor::persistence::locations::location_anchor_from_row;
using processor::persistence::locations::location_match_skip_reason_text;
using processor::persistence::locations::location_suggestion_from_row;
using processor::persistence::locations::location_suggestion_status_text;
using processor::persistence::locations::normalize_video_location_label;
using processor::persistence::locations::record_location_match_skip;
using processor::persistence::locations::review_location_suggestion;
using processor::persistence::locations::run_key;
using processor::persistence::locations::run_key_into;
using processor::persistence::locations::save_location_suggestion;
using processor::persistence::locations::save_video_location;
using processor::persistence::locations::validate_video_location_coordinates;

//! Where a saved location came from.
enum class LocationOrigin : std::uint8_t {
    Manual = 0,
    AcceptedSuggestion = 1,  //!< an accepted suggestion holds the same coordinates
};

struct SavedVideoLocation {
    VideoLocation location;
    LocationOrigin origin = LocationOrigin::Manual;
};

//! One entry of the map list: a library row with its effective location.
struct EffectiveVideoLocation {
    std::optional<std::int64_t> run_ts;
    std::string video_id;
    std::string run_id;
    std::string input_file_name;
    std::string source_video_id;
    std::string source_run_id;
    std::optional<std::string> place_label;
    std::optional<std::string> thumbnail_uri;
    double latitude = 0.0;
    double longitude = 0.0;
    VideoLocationSource source = VideoLocationSource::Explicit;

    friend bool operator==(const EffectiveVideoLocation&, const EffectiveVideoLocation&) = default;
};

//! The entry of `row` showing `location`.
EffectiveVideoLocation effective_video_location(const VideoRunBrief& row, const VideoLocation& location);

//! Largest continuity window, one day in seconds.
inline constexpr std::int64_t kMaxContinuityWindowSeconds = 86'400;

//! The continuity rule over `rows` (keyed by run_key): a run keeps its own
//! manual location; an empty run, or one whose location came from an accepted
//! suggestion next to a manual one, takes its neighbour's location when their
//! run times are at most `window_seconds` apart, first forwards then backwards.
std::map<std::string, VideoLocation> compute_effective_video_locations(
    const std::vector<VideoRunBrief>& rows, const std::map<std::string, SavedVideoLocation>& saved,
    std::int64_t window_seconds);

//! The saved locations of `rows` (keyed by run_key), tagged by origin.
Result<std::map<std::string, SavedVideoLocation>> load_saved_video_locations(Connection& connection,
                                                                          const std::vector<VideoRunBrief>& rows);

//! The saved locations of `rows`, tagged by origin, through the continuity rule.
Result<std::map<std::string, VideoLocation>> load_accepted_location_suggestions(Connection& connection,
                                                                                const std::vector<VideoRunBrief>& rows,
                                                                                std::int64_t window_seconds);

//! The entry of one run among the effective locations of the library's
//! latest runs, read from the runs around `run_ts` only; none when the run is
//! not a latest run or shows no location. The window is clamped to 0..86400.
Result<std::optional<EffectiveVideoLocation>> load_effective_run_location(Connection& connection,
                                                                          const std::string& video_id,
                                                                          const std::string& run_id,
                                                                          std::optional<std::int64_t> run_ts,
                                                                          std::int64_t continuity_window_seconds);
//! The reads `load_effective_run_location` makes first for a run at `run_ts`,
//! to read them ahead with others.
std::vector<processor::persistence::BatchStatement> effective_run_location_reads(
    Connection& connection, std::optional<std::int64_t> run_ts, std::int64_t continuity_window_seconds);

//! Every filtered library run that shows a location, in library order; the
//! window is clamped to 0..86400 seconds.
Result<std::vector<EffectiveVideoLocation>> load_map_video_locations(const DatabaseLocation& database,
                                                                     const LibraryFilterSelection& selection,
                                                                     std::int64_t continuity_window_seconds);

//! The entries `load_map_video_locations` gives for a selection whose filtered list is `rows`,
//! for a caller that has loaded that list already.
Result<std::vector<EffectiveVideoLocation>> locate_video_rows(const DatabaseLocation& database,
                                                              const std::vector<VideoRunBrief>& rows,
                                                              std::int64_t continuity_window_seconds);

//! The entries `load_map_video_locations` gives for a selection that narrows nothing, whose
//! filtered list holds the runs of the library's rows `rows` (in any order).
Result<std::vector<EffectiveVideoLocation>> locate_library_rows(const DatabaseLocation& database,
                                                                const std::vector<ProcessedFileRow>& rows,
                                                                std::int64_t continuity_window_seconds);

}  // namespace orvane::core::service::locations
