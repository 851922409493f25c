// Generated libraries for window tests and benchmarks: a data folder laid out
// as the application keeps it (db/orvane-local.db, and artifacts/<video id>/
// <run id>.json with <run id>.thumbnail.jpg beside it), filled through the
// processing side's own writers with what a pilot's library holds: varied file
// names, two years of recordings, every VTX type, drone-name spellings, events,
// objects, places, OSD telemetry, manual edits, corrections, saved cuts, saved
// locations and suggestions, drone groups and a custom prompt context.
//
// The same options and `now` give the same library: the same video and run
// ids, names, paths, times and artifact bytes. Left to the clock are only the
// times that the landed writers stamp themselves: updated_at and created_at of
// the remembered edits, saved cuts, saved locations and drone groups.
//
// The application reads $XDG_DATA_HOME/orvane, so a window test sets
// XDG_DATA_HOME to `xdg_data_home()` of a library generated into "<tmp>/orvane".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "processor/persistence/query_support.hpp"
#include "util/result.hpp"

namespace orvane::testing {

struct FixtureLibraryOptions {
    //! Number of videos, 10 to 50,000.
    int videos = 60;
    //! The newest videos that get a real recording made with ffmpeg; the
    //! others name files on a drive that is not plugged in.
    int media_videos = 3;
    std::uint64_t seed = 1;
    //! One JPEG beside each run's artifact.
    bool thumbnails = true;
    //! Keeps each video's earlier runs in the index beside its latest one, as a
    //! library indexed before runs were replaced holds them (the library
    //! queries then have to pick the latest run). False leaves one run per
    //! video, as every run write does; the earlier artifacts stay either way.
    bool earlier_runs_in_index = true;
    //! The clock the library is generated against, Unix seconds: the newest
    //! flight falls within the last day before it and nothing is stamped after
    //! it. Unset: the current time, rounded down to the hour.
    std::optional<std::int64_t> now = std::nullopt;

    friend bool operator==(const FixtureLibraryOptions&, const FixtureLibraryOptions&) = default;
};

inline constexpr int kMinFixtureVideos = 10;
inline constexpr int kMaxFixtureVideos = 50'000;

//! The clock a library of `options` is generated against: `options.now`, else
//! the current time rounded down to the hour.
std::int64_t fixture_library_now(const FixtureLibraryOptions& options);

//! "Fixture library needs between 10 and 50000 videos." and the like.
Status validate_fixture_options(const FixtureLibraryOptions& options);

//! One analysis run of a fixture video.
struct FixtureRun {
    std::string run_id;
    std::int64_t created_at = 0;  //!< Unix seconds, as video_outputs stores it
    std::string analysis_mode;    //!< "initial", "shallow_reanalysis" or "deep_reanalysis"
    std::string provider;
    std::string model;
    //! The analysed drone name as the run's artifact has it; absent for an unnamed drone.
    std::optional<std::string> drone_name;
    //! The closed events in timeline order, with their offsets in seconds.
    std::vector<std::pair<std::string, double>> events;
};

//! A manual timeline event of the video, replayed onto its latest run.
struct FixtureManualEvent {
    std::string manual_event_id;
    std::string event_type;  //!< as typed ("Power Loop")
    std::string event_key;   //!< as stored ("power_loop")
    double offset_seconds = 0.0;
    std::int64_t added_at = 0;  //!< Unix seconds
};

//! A place of the library, where a session was flown.
struct FixturePlace {
    std::string label;
    double latitude = 0.0;
    double longitude = 0.0;
};

enum class FixtureLocationKind { None, Saved, Suggested };

struct FixtureVideo {
    std::size_t index = 0;  //!< 0 is the newest recording
    std::string video_id;
    std::string input_path;  //!< what the runs name, for a remuxed .ts the .mp4
    std::string input_file_name;
    //! The .ts recording beside a remuxed .mp4.
    std::optional<std::string> remuxed_from;
    bool has_media = false;
    std::int64_t recorded_at = 0;  //!< when the flight started, Unix seconds
    //! What the file name or folder tells of the capture time (extracted_ts).
    std::optional<std::int64_t> capture_ts;
    double duration_seconds = 0.0;
    std::size_t session = 0;  //!< flights of one session share a day and a place
    FixturePlace place;
    FixtureLocationKind location = FixtureLocationKind::None;
    //! Where the saved location or the suggestion of the latest run puts it.
    FixturePlace pin;
    std::vector<FixtureRun> runs;  //!< oldest first

    //! The latest run as the library stores it, after the manual edits.
    std::optional<std::string> drone_name;
    std::optional<std::string> vtx_type;
    //! Manual edits remembered for the video and replayed onto its latest run.
    std::optional<std::string> manual_drone_name;
    std::optional<std::string> manual_vtx_type;
    std::optional<std::string> manual_keyframe;
    std::vector<std::pair<std::string, std::string>> event_type_overrides;  //!< (source, target); "" removes
    std::vector<FixtureManualEvent> manual_events;

    [[nodiscard]] const FixtureRun& latest_run() const { return runs.back(); }
};

//! A saved cut of the library, with the videos its clips come from.
struct FixtureSavedCut {
    std::string cut_id;
    std::string name;
    std::vector<std::size_t> clip_videos;  //!< indexes into `videos`, in play order
};

//! A canonical drone-name group and the raw spellings it gathers.
struct FixtureDroneGroup {
    std::string display_name;
    std::vector<std::string> raw_values;
};

struct FixtureLibrary {
    FixtureLibraryOptions options;
    std::filesystem::path data_dir;    //!< "<xdg data home>/orvane" as given (made absolute)
    std::filesystem::path media_dir;   //!< where the real recordings are
    std::vector<FixtureVideo> videos;  //!< newest recording first
    std::vector<FixtureSavedCut> saved_cuts;
    std::vector<FixtureDroneGroup> drone_groups;
    std::string prompt_context;   //!< the stored custom context ("user_rules")
    std::size_t corrections = 0;  //!< rows of analysis_corrections

    [[nodiscard]] std::filesystem::path xdg_data_home() const { return data_dir.parent_path(); }
    [[nodiscard]] std::filesystem::path database_path() const { return data_dir / "db" / "orvane-local.db"; }
    [[nodiscard]] std::filesystem::path artifact_root() const { return data_dir / "artifacts"; }
    [[nodiscard]] processor::persistence::DatabaseLocation location() const { return {database_path().string(), {}}; }
    [[nodiscard]] std::size_t run_count() const;
};

//! The library `generate_fixture_library` writes into `data_dir`, worked out
//! without touching any file.
Result<FixtureLibrary> plan_fixture_library(const std::filesystem::path& data_dir,
                                            const FixtureLibraryOptions& options = {});

//! Writes the library into `data_dir` (created when missing; it must not hold
//! a library already) and returns what it holds. Fails with the step and its
//! cause; a failed generation leaves a partial folder behind.
Result<FixtureLibrary> generate_fixture_library(const std::filesystem::path& data_dir,
                                                const FixtureLibraryOptions& options = {});

//! The folder under which cached libraries live: $ORVANE_TEST_TMP/fixture-libraries,
//! else "orvane-fixture-libraries-<uid>" in the system temporary folder.
std::filesystem::path fixture_cache_root();

//! A library generated once per options (and generator build) under
//! `fixture_cache_root()` and reused by every later call, also from other
//! processes: the first caller generates while the others wait on a lock.
//! Shared: a test that changes the library or the settings beside it
//! generates its own with `generate_fixture_library`.
Result<FixtureLibrary> fixture_library_cached(const FixtureLibraryOptions& options = {});

}  // namespace orvane::testing
