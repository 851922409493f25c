// The location step of one stored run: compares a few frames of the video
// with the trusted location anchors and, when a cluster of matches near one
// place is confirmed by the image model, stores a suggestion and accepts it
// as the run's location. Every other ending records a match skip. Nothing
// leaves the step: its effects are database rows and runtime log lines
// (category "processor.location_anchor").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "processor/app/location_anchor_poc.hpp"
#include "processor/persistence/locations.hpp"
#include "processor/persistence/videos.hpp"

namespace orvane::processor::app {

//! The database of the step: the options' location and token, else
//! TURSO_DATABASE_URL and TURSO_AUTH_TOKEN. An empty url when neither is set.
persistence::DatabaseLocation location_step_database(const persistence::PersistOptions& persist);

//! Tries to place the stored run (`video_id`, `run_id`) of `input` by its frames.
void run_visual_location_matching(const std::filesystem::path& input, const std::string& video_id,
                                  const std::string& run_id, const LocationMatchingArgs& args,
                                  const persistence::PersistOptions& persist);

//! Records why no match was attempted for the run: no anchors, or anchors but
//! no embedding configured.
void skip_visual_location_matching(const std::string& video_id, const std::string& run_id,
                                   const persistence::PersistOptions& persist);

//! Records one skip; a failure to record it is logged and dropped.
void record_match_skip(const persistence::DatabaseLocation& database, const std::string& video_id,
                       const std::string& run_id, persistence::locations::LocationMatchSkipReason reason,
                       std::string_view message);

}  // namespace orvane::processor::app
