// Stored video locations and the storage side of visual location matching:
// the records of the four location tables, the small rules every location
// operation shares (coordinate check, label cleaning, anchor embedding checks,
// anchor ids as JSON), and the operations that open the database by location,
// run their statements one by one without a transaction and create the tables
// they need on first use. Times are whole Unix seconds from the database clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "processor/persistence/query_support.hpp"
#include "util/result.hpp"

namespace orvane::processor::persistence {

class Connection;
class Statement;

namespace locations {

enum class VideoLocationSource : std::uint8_t {
    Explicit = 0,    //!< the run's own row of video_locations
    Continuity = 1,  //!< copied from a neighbouring run's saved row
};

//! The saved location of a run, or the one it takes over from a neighbour.
struct VideoLocation {
    std::string video_id;
    std::string run_id;
    double latitude = 0.0;
    double longitude = 0.0;
    std::optional<std::string> place_label;  //!< trimmed, never empty
    std::optional<std::int64_t> updated_at;
    VideoLocationSource source = VideoLocationSource::Explicit;
    std::string source_video_id;
    std::string source_run_id;

    friend bool operator==(const VideoLocation&, const VideoLocation&) = default;
};

enum class LocationAnchorTrustSource : std::uint8_t { AcceptedSuggestion, MarkedLocation };

//! One row of location_frame_anchors; the embedding has Euclidean length 1.
struct LocationAnchor {
    std::int64_t id = 0;
    std::string video_id;
    std::string run_id;
    std::int64_t timestamp_ms = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    std::optional<std::string> place_label;
    std::vector<float> embedding;
    std::optional<std::string> thumbnail_uri;
    std::optional<std::string> frame_hash;
    LocationAnchorTrustSource trust_source = LocationAnchorTrustSource::MarkedLocation;
    bool active = true;
    std::optional<std::int64_t> created_at;

    friend bool operator==(const LocationAnchor&, const LocationAnchor&) = default;
};

enum class LocationSuggestionStatus : std::uint8_t { Active, Accepted, Rejected };

//! "active", "accepted" or "rejected".
std::string_view location_suggestion_status_text(LocationSuggestionStatus status);

//! One row of video_location_suggestions.
struct LocationSuggestion {
    std::int64_t id = 0;
    std::string video_id;
    std::string run_id;
    double latitude = 0.0;
    double longitude = 0.0;
    std::optional<std::string> place_label;
    float confidence = 0.0F;
    std::int64_t evidence_count = 0;
    std::vector<std::int64_t> matched_anchor_ids;
    LocationSuggestionStatus status = LocationSuggestionStatus::Active;
    std::optional<std::int64_t> created_at;
    std::optional<std::int64_t> reviewed_at;

    friend bool operator==(const LocationSuggestion&, const LocationSuggestion&) = default;
};

//! Why matching produced no suggestion for a run, in the stored order.
enum class LocationMatchSkipReason : std::uint8_t {
    NoAnchors,
    EmbeddingUnavailable,
    InsufficientMatches,
    AmbiguousMatches,
    RecoverableError,
};

//! The stored text: "no_anchors", "embedding_unavailable", "insufficient_matches",
//! "ambiguous_matches" or "recoverable_error".
std::string_view location_match_skip_reason_text(LocationMatchSkipReason reason);

//! A run with a saved location, offered as the source of anchor frames.
struct LocationAnchorSourceVideo {
    std::string video_id;
    std::string run_id;
    std::optional<std::string> input_path;
    std::optional<double> video_duration_seconds;
    double latitude = 0.0;
    double longitude = 0.0;
    std::optional<std::string> place_label;

    friend bool operator==(const LocationAnchorSourceVideo&, const LocationAnchorSourceVideo&) = default;
};

//! The values of a new suggestion row.
struct NewLocationSuggestion {
    std::string video_id;
    std::string run_id;
    double latitude = 0.0;
    double longitude = 0.0;
    std::optional<std::string> place_label;
    float confidence = 0.0F;
    std::int64_t evidence_count = 0;
    std::vector<std::int64_t> matched_anchor_ids;
};

//! The video id, U+001F, the run id: one run inside the service's maps.
std::string run_key(std::string_view video_id, std::string_view run_id);
//! `key` made the run key of the pair in place and returned: one buffer serves a pass over many runs.
const std::string& run_key_into(std::string& key, std::string_view video_id, std::string_view run_id);

//! Latitude within [-90, 90] and longitude within [-180, 180], both finite;
//! the latitude is tested first.
Status validate_video_location_coordinates(double latitude, double longitude);

//! Trimmed of Unicode white space; an empty result is absent.
std::optional<std::string> normalize_video_location_label(const std::optional<std::string>& label);

//! Compact JSON array of the ids in order: "[12,7,-3]", "[]".
Result<std::string> anchor_ids_to_json(const std::vector<std::int64_t>& ids);

//! A row of the anchor query's 13 columns; the embedding is checked and scaled
//! to length 1, and a bad one is an error.
Result<LocationAnchor> location_anchor_from_row(const Statement& row);

//! A row of the suggestion query's 12 columns; never fails.
LocationSuggestion location_suggestion_from_row(const Statement& row);

//! The record marked Explicit, naming its own run as the source.
VideoLocation explicit_video_location(VideoLocation location);

//! The source's location for another run, marked Continuity; the source ids
//! keep naming the run that was saved.
VideoLocation inherit_video_location(const VideoLocation& source, std::string_view video_id,
                                     std::string_view run_id);

//! The saved row of one run, or absent (also when the table is missing). A
//! stored coordinate out of range is an error.
Result<std::optional<VideoLocation>> load_video_location(Connection& connection, std::string_view video_id,
                                                         std::string_view run_id);

//! Every saved row by run_key, read at once (empty when the table is missing); the
//! coordinates are not checked, so a caller checks those it uses.
Result<std::unordered_map<std::string, VideoLocation>> load_all_video_locations(Connection& connection);
//! The statement `load_all_video_locations` runs, to read it ahead.
BatchStatement all_video_locations_read();

//! Upserts the run's location, reloads it and retires the run's active suggestions.
Result<VideoLocation> save_video_location(const DatabaseLocation& database, std::string_view video_id,
                                          std::string_view run_id, double latitude, double longitude,
                                          const std::optional<std::string>& place_label);

//! Deletes the run's location and retires the run's active anchors.
Status delete_video_location(const DatabaseLocation& database, std::string_view video_id,
                             std::string_view run_id);

//! Every saved location with its video's path and its run's duration, most
//! recently saved first.
Result<std::vector<LocationAnchorSourceVideo>> load_location_anchor_source_videos(const DatabaseLocation& database);

//! Every anchor with active = 1, by id; one bad embedding fails the load.
Result<std::vector<LocationAnchor>> load_active_location_anchors(const DatabaseLocation& database);

//! Retires the run's active suggestions and stores this one as active; absent
//! when the run has a saved location already (nothing written) or when no
//! row is read back.
Result<std::optional<LocationSuggestion>> save_location_suggestion(const DatabaseLocation& database,
                                                                   const NewLocationSuggestion& suggestion);

//! Accepts an active suggestion: saves it as the run's location and marks it
//! accepted. Returns the saved location.
Result<VideoLocation> review_location_suggestion(const DatabaseLocation& database, std::int64_t suggestion_id);

//! Appends one row to location_match_skips.
Status record_location_match_skip(const DatabaseLocation& database, std::string_view video_id,
                                  std::string_view run_id, LocationMatchSkipReason reason,
                                  const std::optional<std::string>& message);

}  // namespace locations
}  // namespace orvane::processor::persistence
