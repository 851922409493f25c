// What a fixture library holds, worked out from its options before anything
// is written: the videos with their runs and edits (the manifest that callers
// get), what the writer needs beside it, and the analysis record of each run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "processor/analytics.hpp"
#include "support/fixture_library.hpp"
#include "support/fixture_media.hpp"
#include "util/result.hpp"

namespace orvane::testing::fixture {

struct FleetDrone;
enum class Naming : int;

struct RunExtras {
    bool osd = false;
    bool sidecar = false;
    std::optional<double> processed_fps;
    std::optional<std::uint32_t> processed_height;
    std::string drone_name_source;
};

struct VideoExtras {
    Naming naming{};
    const FleetDrone* drone = nullptr;  //!< nullptr: the analysis found no name
    double hue = 0.0;
    FixtureContainer container = FixtureContainer::Mp4;
    bool audio = false;
    std::filesystem::path media_path;  //!< the file to make: the .ts of a remuxed recording
    std::vector<RunExtras> runs;
    std::optional<std::string> typed_vtx;  //!< the manual VTX text as the pilot typed it
    float suggestion_confidence = 0.0F;
    std::int64_t suggestion_evidence = 0;
};

struct CorrectionPlan {
    std::size_t video = 0;
    std::string original_run_id;
    std::optional<std::string> reanalysis_run_id;  //!< set: the reanalysis succeeded
    std::optional<std::string> error_text;         //!< set: it failed
    std::int64_t created_at = 0;
    std::int64_t completed_at = 0;
    std::string wrong_notes;
    std::string expected_notes;
};

struct ClipPlan {
    std::size_t video = 0;
    std::string surface;
    std::string label;
    double anchor = 0.0;
};

struct CutPlan {
    std::string cut_id;
    std::string name;
    std::vector<ClipPlan> clips;
};

struct Plan {
    FixtureLibrary library;
    std::vector<VideoExtras> extras;
    std::vector<CorrectionPlan> corrections;
    std::vector<CutPlan> cuts;
};

//! The whole library for `options`, with `data_dir` made absolute; checks the options.
Result<Plan> make_plan(const std::filesystem::path& data_dir, const FixtureLibraryOptions& options);

//! The analysis record of one run, the same for the same plan and seed.
processor::AnalyticsRecord build_run_record(const FixtureVideo& video, const VideoExtras& extras, std::size_t run_index,
                                            std::uint64_t seed);

//! "MM:SS", as the model writes event times.
std::string clock_text(double seconds);

}  // namespace orvane::testing::fixture
