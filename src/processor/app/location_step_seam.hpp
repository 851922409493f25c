// The location step that follows a stored run: matching its frames against
// trusted location anchors, or recording why no match was attempted. A set
// member replaces the matching or the skip recorder of the road.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace orvane::processor::persistence {
struct PersistOptions;
}  // namespace orvane::processor::persistence

namespace orvane::processor::app {

struct ProcessArgs;

//! Tries to recognise where the stored run `video_id`/`run_id` of `input` was
//! flown; every outcome is written to the database and the runtime log.
using RunVisualLocationMatching =
    std::function<void(const std::filesystem::path& input, const std::string& video_id, const std::string& run_id,
                       const ProcessArgs& args, const persistence::PersistOptions& persist)>;

//! Records why no match was attempted for the stored run.
using SkipVisualLocationMatching = std::function<void(const std::string& video_id, const std::string& run_id,
                                                      const persistence::PersistOptions& persist)>;

//! The two ways the step can go; an empty member leaves the real one in place.
struct LocationStep {
    RunVisualLocationMatching run_visual_location_matching;
    SkipVisualLocationMatching skip_visual_location_matching;
};

}  // namespace orvane::processor::app
