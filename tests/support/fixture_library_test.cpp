// The fixture library reads back through the landed query service, artifact
// reader and media probe as what the generator says it holds.
#include "support/fixture_library.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "core/achievements.hpp"
#include "core/filter_canonicalization.hpp"
#include "core/filters.hpp"
#include "core/service.hpp"
#include "core/service/locations.hpp"
#include "core/service/video_details.hpp"
#include "processor/analytics.hpp"
#include "processor/persistence/artifact_fields.hpp"
#include "processor/persistence/artifacts.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/locations.hpp"
#include "processor/persistence/schema.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"
#include "processor/video_tools.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"
#include "util/hash.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
namespace persistence = processor::persistence;

// Compares what the generator says a library holds with what the query service, artifact reader,
// media probe and plain SQL read back from it. The FixtureLibraryTest cases share one cached
// library of 40 videos through static pointers and only read it, while the later tests generate,
// plan or cache libraries with options of their own. Expected results are worked out from the
// returned description by shown_event_keys and visible, so these two helpers have to follow the
// same override and minimum-duration rules as the queries they are compared with.
constexpr std::int64_t kContinuityWindow = 3600;

// Keeps thumbnails and earlier indexed runs at their default of true, which the artifact test
// needs: it looks up a row and a JPEG for every run. Two recordings are enough to include the
// second newest video, which the media test expects to be a remuxed .ts.
FixtureLibraryOptions small_options() {
    FixtureLibraryOptions options;
    options.videos = 40;
    options.media_videos = 2;
    options.seed = 7;
    return options;
}

//! The event keys the library shows for the video's latest run: the analysed
//! ones and the manual ones, through the pilot's event-type overrides.
std::vector<std::string> shown_event_keys(const FixtureVideo& video) {
    // Duplicates stay in the list on purpose, because the callers count occurrences: two power
    // loops in one video add 2 to the expected count.
    std::vector<std::string> keys;
    for (const auto& [key, offset] : video.latest_run().events) keys.push_back(key);
    for (const auto& event : video.manual_events) keys.push_back(event.event_key);
    std::vector<std::string> shown;
    // The key is taken by value because overrides rewrite it. They apply in stored order and each
    // sees the result of the one before: with (a, b) then (b, c), an event a is shown as c, while
    // the reverse order leaves it at b.
    for (std::string key : keys) {
        bool removed = false;
        for (const auto& [source, target] : video.event_type_overrides) {
            if (key != source) continue;
            // An empty target drops the event. The flag is never reset, so no later override
            // brings it back.
            if (target.empty())
                removed = true;
            else
                key = target;
        }
        if (!removed) shown.push_back(key);
    }
    return shown;
}

// The limit is inclusive, so a flight of exactly 60.0 seconds is visible. It has to equal the
// minimum that SetUp stores for the queries, or expected and listed videos drift apart.
bool visible(const FixtureVideo& video) { return video.duration_seconds >= 60.0; }

// Reads at most 64 MiB (64 << 20 = 67,108,864 bytes). A failed read gives an empty string, which
// the parsing, checksum or JPEG checks of the callers then report.
std::string read_file(const fs::path& path) {
    auto text = read_regular_file(path, 64 << 20);
    return text ? *text : std::string();
}

// Pointers are used because the library can only be built once the suite starts and its generation
// may fail. They belong to the suite: set in SetUpTestSuite, freed in TearDownTestSuite.
class FixtureLibraryTest : public ::testing::Test {
protected:
    // Shared with every other test process through the cache; these tests only read it.
    static void SetUpTestSuite() {
        // A scratch folder for databases that the tests create themselves. The library does not
        // live here but under the cache root.
        dir_ = new TempDir(make_test_dir("orvane-fixture-test-"));
        auto library = fixture_library_cached(small_options());
        // A failure here returns at once and leaves library_ null, which SetUp checks before a
        // test can dereference it.
        ASSERT_TRUE(library) << library.error();
        library_ = new FixtureLibrary(std::move(*library));
    }
    static void TearDownTestSuite() {
        // Frees only the description in memory. The cached files stay for later calls and other
        // processes.
        delete library_;
        delete dir_;
    }
    void SetUp() override {
        ASSERT_NE(library_, nullptr);
        // The minimum is a process-wide value, so it is set again before each test and does not
        // depend on what ran earlier.
        core::MIN_RUN_DURATION_SECONDS.store(60.0);
    }

    static const FixtureLibrary& library() { return *library_; }
    static core::DatabaseLocation location() { return library_->location(); }

    static TempDir* dir_;
    static FixtureLibrary* library_;
};

TempDir* FixtureLibraryTest::dir_ = nullptr;
FixtureLibrary* FixtureLibraryTest::library_ = nullptr;

// Joins the query's rows to the description by video id and checks both directions: each visible
// video has its row, and no row is left over.
TEST_F(FixtureLibraryTest, LibraryListsShowTheLatestRunOfEveryVisibleVideo) {
    const auto& lib = library();
    ASSERT_EQ(lib.videos.size(), 40U);
    // Without a video that has several runs, picking the latest one would not be put to the test.
    EXPECT_GT(lib.run_count(), lib.videos.size()) << "some videos need earlier runs";

    auto rows = core::service::fetch_filtered_videos(location(), {});
    ASSERT_TRUE(rows) << rows.error();
    std::map<std::string, core::service::VideoRunRow> by_video;
    // A second row for the same video would overwrite the first here unnoticed. The later
    // comparison of rows->size() with the visible count is what catches it, so it must not use
    // by_video.size().
    for (const auto& row : *rows) by_video[row.video_id] = row;
    std::size_t visible_count = 0;
    for (const auto& video : lib.videos) {
        SCOPED_TRACE(video.input_file_name);
        const auto found = by_video.find(video.video_id);
        if (!visible(video)) {
            EXPECT_EQ(found, by_video.end()) << "shorter than the minimum run duration";
            continue;
        }
        ++visible_count;
        ASSERT_NE(found, by_video.end());
        EXPECT_EQ(found->second.run_id, video.latest_run().run_id);
        EXPECT_EQ(found->second.input_file_name, video.input_file_name);
        EXPECT_EQ(found->second.drone_name, video.drone_name);
        EXPECT_EQ(found->second.vtx_type, video.vtx_type);
        // Compared exactly, without a tolerance: the duration has to come through the database
        // unchanged.
        EXPECT_EQ(found->second.video_duration_seconds, video.duration_seconds);
    }
    EXPECT_EQ(rows->size(), visible_count);
    EXPECT_LT(visible_count, lib.videos.size()) << "some videos are shorter than a minute";

    auto files = core::service::load_processed_files(location());
    ASSERT_TRUE(files) << files.error();
    ASSERT_EQ(files->size(), visible_count);
    EXPECT_TRUE(std::is_sorted(files->begin(), files->end(),
                               [](const auto& a, const auto& b) { return a.input_path < b.input_path; }));
    // The processed-files list has to settle on the same run as the filtered list, whose rows were
    // matched with the description above.
    for (const auto& file : *files) EXPECT_EQ(file.run_id, by_video[file.video_id].run_id);
}

TEST_F(FixtureLibraryTest, FilterOptionsOfferEveryVtxTypeTheDroneGroupsAndTheShownEvents) {
    const auto& lib = library();
    auto options = core::service::load_filter_options(location());
    ASSERT_TRUE(options) << options.error();

    std::size_t hidden = 0;
    std::map<std::string, std::int64_t> event_counts;
    for (const auto& video : lib.videos) {
        if (!visible(video)) {
            ++hidden;
            continue;
        }
        // Only visible videos are counted, once per shown event rather than once per video.
        for (const auto& key : shown_event_keys(video)) ++event_counts[key];
    }
    EXPECT_EQ(options->total_videos, static_cast<std::int64_t>(lib.videos.size() - hidden));
    EXPECT_EQ(options->hidden_videos, static_cast<std::int64_t>(hidden));
    std::map<std::string, std::int64_t> listed;
    for (const auto& count : options->event_type_counts) listed[count.event_key] = count.count;
    // Comparing whole maps fails on a missing key, an extra key and a wrong count alike.
    EXPECT_EQ(listed, event_counts);

    for (const char* vtx : {"analog", "digital_dji", "digital_walksnail", "digitil_hdzero", "action_camera"}) {
        EXPECT_NE(std::find(options->vtx_types.begin(), options->vtx_types.end(), vtx), options->vtx_types.end())
            << vtx;
    }
    // The filter offers a group under its display name, while the spellings behind it are listed
    // in raw_drone_names.
    for (const char* group : {"Quad A", "Bee 2"}) {
        EXPECT_NE(std::find(options->drone_names.begin(), options->drone_names.end(), group),
                  options->drone_names.end())
            << group;
    }
    EXPECT_GT(options->raw_drone_names.size(), options->drone_names.size()) << "spellings gathered by the groups";
    for (const char* metric : {"rssi", "drone_battery_level", "flight_time_duration"}) {
        EXPECT_NE(std::find(options->metric_names.begin(), options->metric_names.end(), metric),
                  options->metric_names.end())
            << metric;
    }
}

// Works out the group's members from the description by comparing normalized names, then expects
// the query for the display name to select exactly those videos.
TEST_F(FixtureLibraryTest, DroneGroupSelectsEverySpellingOfItsDrone) {
    const auto& lib = library();
    const FixtureDroneGroup& group = lib.drone_groups.front();
    ASSERT_EQ(group.display_name, "Quad A");
    std::set<std::string> spellings;
    // Dereferenced without a check, so each raw value of a group must normalize to something.
    for (const auto& raw : group.raw_values) spellings.insert(*core::filters::normalize_filter_value(raw));

    std::set<std::string> expected;
    std::set<std::string> raw_names;
    for (const auto& video : lib.videos) {
        if (!visible(video) || !video.drone_name) continue;
        if (spellings.count(core::filters::normalize_filter_value(*video.drone_name).value_or("")) == 0) continue;
        expected.insert(video.video_id);
        // Collects the names as stored, before normalization. At least two different ones are
        // needed below, as otherwise a plain match on a single name would pass as well.
        raw_names.insert(*video.drone_name);
    }
    EXPECT_GE(raw_names.size(), 2U) << "the group gathers spellings that differ";

    core::LibraryFilterSelection selection;
    selection.drone_names = {group.display_name};
    auto rows = core::service::fetch_filtered_videos(location(), selection);
    ASSERT_TRUE(rows) << rows.error();
    // Sets are compared because the order of the rows does not matter here.
    std::set<std::string> selected;
    for (const auto& row : *rows) selected.insert(row.video_id);
    EXPECT_EQ(selected, expected);
}

// Follows the written rows into the separate screens' queries: details and timeline of the newest
// video, then map pins, achievements and saved cuts for the whole library.
TEST_F(FixtureLibraryTest, DetailsMapAchievementsAndCutsShowTheWrittenRows) {
    const auto& lib = library();
    const FixtureVideo& newest = lib.videos.front();
    // No value is given for the optional third argument, and the result still has to be the latest
    // run.
    auto details = core::service::fetch_video_details(location(), newest.video_id, std::nullopt, kContinuityWindow);
    ASSERT_TRUE(details) << details.error();
    ASSERT_TRUE(details->has_value());
    // Two layers are unwrapped, which is why both were asserted: the outer one fails when the
    // query fails, the inner one is empty when there are no details to show.
    const auto& shown = **details;
    EXPECT_EQ(shown.run_id, newest.latest_run().run_id);
    std::int64_t events = 0;
    for (const auto& count : shown.event_counts) events += count.count;
    // The counts per event type have to add up to the events left after overrides, manual ones
    // included.
    EXPECT_EQ(events, static_cast<std::int64_t>(shown_event_keys(newest).size()));
    auto timeline = core::service::load_video_timeline_events(location(), newest.video_id, newest.latest_run().run_id);
    ASSERT_TRUE(timeline) << timeline.error();
    ASSERT_FALSE(newest.manual_events.empty());
    // Matched by its id, since another event could share the type or the offset.
    EXPECT_TRUE(std::any_of(timeline->begin(), timeline->end(), [&](const auto& event) {
        return event.manual_event_id == newest.manual_events.front().manual_event_id;
    }));

    auto pins = core::service::locations::load_map_video_locations(location(), {}, kContinuityWindow);
    ASSERT_TRUE(pins) << pins.error();
    std::map<std::string, core::service::locations::EffectiveVideoLocation> by_video;
    for (const auto& pin : *pins) by_video[pin.video_id] = pin;
    std::size_t saved = 0;
    for (const auto& video : lib.videos) {
        // Suggested locations and hidden videos are left out, so only pins that a saved location
        // must produce are demanded.
        if (video.location != FixtureLocationKind::Saved || !visible(video)) continue;
        ++saved;
        SCOPED_TRACE(video.input_file_name);
        // Asserted before the lookup below, because operator[] would insert an empty pin for a
        // video that has none.
        ASSERT_EQ(by_video.count(video.video_id), 1U);
        const auto& pin = by_video[video.video_id];
        EXPECT_EQ(pin.source, core::service::locations::VideoLocationSource::Explicit);
        // The expected value is the place rather than the video's own pin, hence the tolerance:
        // 0.01 degrees of latitude is about 1.1 km.
        EXPECT_NEAR(pin.latitude, video.place.latitude, 0.01);
        EXPECT_EQ(pin.place_label, video.place.label);
    }
    EXPECT_GT(saved, 0U);
    EXPECT_GT(pins->size(), saved) << "flights of a saved session take its place over";
    // Suggestions are only checked to exist in the description, not among the pins.
    const bool suggested = std::any_of(lib.videos.begin(), lib.videos.end(), [](const FixtureVideo& video) {
        return video.location == FixtureLocationKind::Suggested;
    });
    EXPECT_TRUE(suggested);

    auto overview = core::achievements::load_achievement_overview(location());
    ASSERT_TRUE(overview) << overview.error();
    // Lower bounds rather than exact totals, so these checks hold when the generated mix of events
    // shifts.
    EXPECT_GT(overview->summary.total_count, 0);
    EXPECT_GT(overview->summary.unlocked_tricks, 3U);

    auto cuts = persistence::videos::saved_cuts::list_saved_cuts(location().url, std::nullopt);
    ASSERT_TRUE(cuts) << cuts.error();
    ASSERT_EQ(cuts->size(), lib.saved_cuts.size());
    for (const auto& planned : lib.saved_cuts) {
        SCOPED_TRACE(planned.name);
        auto cut = persistence::videos::saved_cuts::load_saved_cut(location().url, std::nullopt, planned.cut_id);
        ASSERT_TRUE(cut) << cut.error();
        ASSERT_TRUE(cut->has_value());
        EXPECT_EQ((*cut)->name, planned.name);
        // The sizes have to match first, because the loop uses one index for both lists.
        ASSERT_EQ((*cut)->clips.size(), planned.clip_videos.size());
        for (std::size_t c = 0; c < planned.clip_videos.size(); ++c) {
            // clip_videos holds positions in `videos`, not ids. Sorting or filtering that vector
            // would point the clips at other recordings.
            const FixtureVideo& source = lib.videos[planned.clip_videos[c]];
            EXPECT_EQ((*cut)->clips[c].source_video_id, source.video_id);
            EXPECT_LE((*cut)->clips[c].end_offset_seconds, source.duration_seconds);
        }
    }
}

// Visits earlier runs as well as the latest, and hidden videos too, as artifacts and index rows do
// not depend on the minimum duration.
TEST_F(FixtureLibraryTest, ArtifactsAndThumbnailsOfEveryRunReadBack) {
    const auto& lib = library();
    auto session = persistence::open_session(lib.database_path().string(), std::nullopt);
    ASSERT_TRUE(session) << session.error();
    std::size_t runs = 0;
    for (const auto& video : lib.videos) {
        for (std::size_t r = 0; r < video.runs.size(); ++r) {
            const FixtureRun& run = video.runs[r];
            SCOPED_TRACE(video.input_file_name + " " + run.run_id);
            const fs::path artifact = lib.artifact_root() / video.video_id / (run.run_id + ".json");
            const std::string text = read_file(artifact);
            auto record = processor::deserialize_record(text);
            ASSERT_TRUE(record) << record.error();
            EXPECT_EQ(record->source.input_path, video.input_path);
            EXPECT_EQ(record->analysis_mode, run.analysis_mode);
            EXPECT_EQ(record->drone_name, run.drone_name);
            EXPECT_EQ(record->closed_events.size(), run.events.size());
            // Runs are ordered oldest first, so only the first has no source run: three runs give
            // false, true, true.
            EXPECT_EQ(record->source_run_id.has_value(), r > 0);
            auto fields = persistence::read_artifact_fields(artifact);
            ASSERT_TRUE(fields.has_value());
            EXPECT_EQ(fields->video_duration_seconds, video.duration_seconds);

            // Each run's row names its artifact and thumbnail, and keeps the artifact's checksum.
            auto row = session->connection->query(
                "SELECT artifact_uri, checksum_sha256 FROM video_outputs WHERE video_id = ?1 AND run_id = ?2",
                {video.video_id, run.run_id});
            ASSERT_TRUE(row) << row.error();
            // Unwraps the query result, then the step result, and finally requires that a row was
            // found. The columns may only be read after this step.
            ASSERT_TRUE(*(*row)->step());
            EXPECT_EQ(*(*row)->read_text(0), artifact.string());
            // Hashes the very bytes read from disk, so an artifact rewritten without updating its
            // row fails here.
            EXPECT_EQ(*(*row)->read_text(1), sha256_hex(text));
            ++runs;

            const fs::path thumbnail = processor::thumbnail_path_for_artifact(artifact);
            const std::string jpeg = read_file(thumbnail);
            int width = 0;
            int height = 0;
            int channels = 0;
            // Reads only the image header, which is enough for the size and skips decoding every
            // picture. It returns 1 on success, so a missing or empty file fails too.
            ASSERT_EQ(stbi_info_from_memory(reinterpret_cast<const unsigned char*>(jpeg.data()),
                                            static_cast<int>(jpeg.size()), &width, &height, &channels),
                      1);
            EXPECT_GT(width, height);
        }
    }
    EXPECT_EQ(runs, lib.run_count());
}

TEST_F(FixtureLibraryTest, MediaVideosAreRealRecordingsAndTheOthersAreOnAnUnpluggedDrive) {
    const auto& lib = library();
    for (const auto& video : lib.videos) {
        SCOPED_TRACE(video.input_path);
        // Checks both directions: a recording that should exist does, and a path on the unplugged
        // drive does not.
        EXPECT_EQ(fs::exists(video.input_path), video.has_media);
        if (!video.has_media) continue;
        // The id is derived again from the recording on disk, which is possible only for videos
        // with a real file.
        auto derived = persistence::derive_video_id_for_input(video.input_path);
        ASSERT_TRUE(derived) << derived.error();
        EXPECT_EQ(video.video_id, *derived);
        auto profile = processor::probe_source_video_profile(video.input_path);
        ASSERT_TRUE(profile) << profile.error();
        EXPECT_EQ(profile->width, 320U);
        EXPECT_EQ(profile->height, 180U);
        auto duration = processor::probe_media_duration_seconds(video.input_path);
        ASSERT_TRUE(duration) << duration.error();
        // The probed length may differ slightly from the planned one, so 50 ms are allowed.
        EXPECT_NEAR(*duration, video.duration_seconds, 0.05);
        if (video.remuxed_from) {
            EXPECT_TRUE(fs::exists(*video.remuxed_from)) << "the .ts beside its remux";
        }
    }
    ASSERT_GE(lib.videos.size(), 2U);
    // Without this check the remux branch above could pass by never being entered.
    EXPECT_TRUE(lib.videos[1].remuxed_from.has_value());
}

TEST_F(FixtureLibraryTest, SchemaHoldsTheLandedIndexes) {
    // Gathers names in a set, so the two databases may have created their indexes in a different
    // order.
    const auto index_names = [](persistence::Connection& connection) {
        std::set<std::string> names;
        auto rows = connection.query("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name");
        while (rows && *(*rows)->step()) names.insert(*(*rows)->read_text(0));
        return names;
    };
    auto generated = persistence::open_session(library().database_path().string(), std::nullopt);
    ASSERT_TRUE(generated) << generated.error();
    // Built in the scratch folder, since creating tables in the shared library would change it for
    // other tests.
    auto fresh = persistence::open_session((dir_->path() / "fresh.db").string(), std::nullopt);
    ASSERT_TRUE(fresh) << fresh.error();
    persistence::Connection& connection = *fresh->connection;
    // These calls together must create every indexed table that the generator's writers create.
    // When a writer gains a table with an index, its ensure call belongs here too, or the
    // comparison below fails.
    ASSERT_TRUE(persistence::ensure_run_persistence_schema(connection));
    ASSERT_TRUE(persistence::ensure_saved_cut_tables(connection));
    ASSERT_TRUE(persistence::ensure_video_locations_table(connection));
    ASSERT_TRUE(persistence::ensure_location_anchor_tables(connection));
    ASSERT_TRUE(core::filter_canonicalization::ensure_canonicalization_tables(connection));
    // Compares index names only. A changed column list under the same name passes.
    EXPECT_EQ(index_names(*generated->connection), index_names(connection));
}

// Artifacts name the drive of the recordings and the data folder only through
// the database and the thumbnails, so two libraries without recordings match byte for byte.
TEST(FixtureLibrarySeed, SameOptionsGiveTheSameLibraryAndAnotherSeedAnother) {
    TempDir dir = make_test_dir("orvane-fixture-seed-");
    FixtureLibraryOptions options;
    options.videos = 12;
    options.media_videos = 0;
    options.seed = 42;
    // A fixed clock is needed because an unset one is rounded to the hour at each call:
    // generations at 10:59 and 11:01 would work from 10:00 and 11:00 and differ.
    options.now = 1'790'000'000;
    auto first = generate_fixture_library(dir.path() / "a" / "orvane", options);
    ASSERT_TRUE(first) << first.error();
    auto second = generate_fixture_library(dir.path() / "b" / "orvane", options);
    ASSERT_TRUE(second) << second.error();
    options.seed = 43;
    // Planning is enough here, as only the video ids are compared and nothing is read from disk.
    auto other = plan_fixture_library(dir.path() / "c" / "orvane", options);
    ASSERT_TRUE(other) << other.error();

    ASSERT_EQ(first->videos.size(), second->videos.size());
    std::size_t artifacts = 0;
    for (std::size_t i = 0; i < first->videos.size(); ++i) {
        const FixtureVideo& a = first->videos[i];
        const FixtureVideo& b = second->videos[i];
        EXPECT_EQ(a.video_id, b.video_id);
        EXPECT_EQ(a.input_path, b.input_path);
        EXPECT_EQ(a.drone_name, b.drone_name);
        // Asserted so that the two libraries are known to hold equally many runs. The artifact
        // names below are built from the first library's ids alone and looked up in both.
        ASSERT_EQ(a.runs.size(), b.runs.size());
        for (const auto& run : a.runs) {
            const fs::path name = fs::path(a.video_id) / (run.run_id + ".json");
            EXPECT_EQ(read_file(first->artifact_root() / name), read_file(second->artifact_root() / name)) << name;
            ++artifacts;
        }
    }
    EXPECT_EQ(artifacts, first->run_count());

    // Flattens each row to one line of text, so that order, chosen run, drone name and summary are
    // compared in one step.
    const auto listed = [](const FixtureLibrary& library) {
        auto rows = core::service::fetch_filtered_videos(library.location(), {});
        EXPECT_TRUE(rows) << rows.error();
        std::vector<std::string> out;
        // A failed query has already been reported above and then counts as an empty list, so the
        // loop needs no check of its own.
        for (const auto& row : rows.value_or(std::vector<core::service::VideoRunRow>{})) {
            out.push_back(row.video_id + " " + row.run_id + " " + row.drone_name.value_or("-") + " " +
                          row.video_summary.value_or("-"));
        }
        return out;
    };
    EXPECT_EQ(listed(*first), listed(*second));

    std::set<std::string> first_ids;
    for (const auto& video : first->videos) first_ids.insert(video.video_id);
    std::size_t shared = 0;
    for (const auto& video : other->videos) shared += first_ids.count(video.video_id);
    // Another seed may repeat some ids, but not all of them.
    EXPECT_LT(shared, first->videos.size());
}

// The library is generated against a clock: its newest flight within the day before it, no
// stamp after it, so a window's default "Last 7 days" range shows the newest flights.
TEST(FixtureLibraryClock, TheNewestFlightFallsWithinTheLastDayAndNothingIsStampedLater) {
    // Tries each clock, unset and fixed, with the smallest library and a large one, since the
    // number of flights must not push any stamp past the clock.
    constexpr std::int64_t kDay = 86'400;
    const auto wall = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    for (const std::optional<std::int64_t> now : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{1'700'003'600}}) {
        for (const int videos : {10, 5'000}) {
            FixtureLibraryOptions options;
            options.videos = videos;
            options.media_videos = 0;
            options.now = now;
            SCOPED_TRACE(std::to_string(videos) + " videos, now " + (now ? std::to_string(*now) : "unset"));
            // The path need not exist, because planning touches no file.
            auto planned = plan_fixture_library("/nonexistent/orvane", options);
            ASSERT_TRUE(planned) << planned.error();
            const std::int64_t clock = now.value_or(wall);
            // The plan has to record the clock it settled on even when none was given. Unset at
            // 10:42, it holds 10:00, which is why the next check allows a value below the wall
            // clock.
            ASSERT_TRUE(planned->options.now);
            EXPECT_LE(*planned->options.now, clock);
            std::int64_t newest = 0;
            for (const auto& video : planned->videos) {
                newest = std::max(newest, video.recorded_at);
                // Tests the end of the flight, not its start. The cast drops fractions, so 90.7
                // seconds count as 90.
                EXPECT_LT(video.recorded_at + static_cast<std::int64_t>(video.duration_seconds), clock);
                for (const auto& run : video.runs) EXPECT_LT(run.created_at, clock) << run.run_id;
                for (const auto& event : video.manual_events) EXPECT_LT(event.added_at, clock);
            }
            // For an unset clock this measures from the wall time, not from the rounded hour: at
            // 10:42 the newest flight must have started after 10:42 the day before.
            EXPECT_GT(newest, clock - kDay);
            // Index 0 must be the newest recording, as other tests rely on videos.front().
            EXPECT_EQ(planned->videos.front().recorded_at, newest);
        }
    }
}

// Reads the artifacts themselves instead of the index, so the readings are checked as they were
// written.
TEST(FixtureLibraryClock, OsdReadingsLieInTheRangesTheReadersKeep) {
    TempDir dir = make_test_dir("orvane-fixture-osd-");
    FixtureLibraryOptions options;
    options.videos = 60;
    options.media_videos = 0;
    options.thumbnails = false;
    auto library = generate_fixture_library(dir.path() / "orvane", options);
    ASSERT_TRUE(library) << library.error();
    std::size_t readings = 0;
    for (const auto& video : library->videos) {
        for (const auto& run : video.runs) {
            const auto record =
                processor::deserialize_record(read_file(library->artifact_root() / video.video_id / (run.run_id + ".json")));
            ASSERT_TRUE(record) << record.error();
            // Not every run carries OSD data. The count at the end makes sure that the test did
            // not skip them all.
            if (!record->osd) continue;
            for (const auto& sample : record->osd->samples) {
                const auto& m = sample.metadata;
                // Signal strength is required in each sample, while reception below is checked
                // only where it is present.
                ASSERT_TRUE(m.rssi);
                EXPECT_GE(*m.rssi, -120.0);
                EXPECT_LE(*m.rssi, 0.0);
                if (m.vtx_reception) {
                    EXPECT_GE(*m.vtx_reception, 0.0);
                    EXPECT_LE(*m.vtx_reception, 8.0);
                }
                ++readings;
            }
        }
    }
    EXPECT_GT(readings, 0U);
}

TEST(FixtureLibraryCache, GeneratesOnceAndHandsTheSameLibraryBack) {
    FixtureLibraryOptions options;
    options.videos = 10;
    options.media_videos = 0;
    options.seed = 99;
    options.thumbnails = false;
    auto first = fixture_library_cached(options);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(fs::exists(first->database_path()));
    EXPECT_EQ(first->data_dir.filename(), "orvane");
    // The layout is <cache root>/<folder per options>/orvane, so two parents up is the root. It is
    // resolved before comparing because the configured path may contain symbolic links or be
    // relative.
    EXPECT_EQ(first->data_dir.parent_path().parent_path(), fs::weakly_canonical(fixture_cache_root()));

    // Taken before the second call: an unchanged write time afterwards shows that the database was
    // not written again.
    const auto database_written = fs::last_write_time(first->database_path());
    auto again = fixture_library_cached(options);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->data_dir, first->data_dir);
    EXPECT_EQ(fs::last_write_time(again->database_path()), database_written) << "reused, not generated again";
    ASSERT_EQ(again->videos.size(), first->videos.size());
    for (std::size_t i = 0; i < first->videos.size(); ++i) {
        EXPECT_EQ(again->videos[i].latest_run().run_id, first->videos[i].latest_run().run_id);
    }

    // Only the seed changes, and that alone has to lead to a folder of its own.
    options.seed = 100;
    auto other = fixture_library_cached(options);
    ASSERT_TRUE(other) << other.error();
    EXPECT_NE(other->data_dir, first->data_dir);
}

TEST(FixtureLibraryOptionsTest, RefusesCountsOutOfRange) {
    struct Case {
        int videos;
        int media;
        const char* error;
    };
    // Each case breaks a single limit by one and keeps the other value valid, so the message can
    // only come from the check meant: 9 and 50,001 videos, then 11 and -1 recordings.
    const Case cases[] = {
        {9, 0, "Fixture library needs between 10 and 50000 videos."},
        {50'001, 0, "Fixture library needs between 10 and 50000 videos."},
        {10, 11, "Fixture library media videos must be between 0 and the number of videos."},
        {10, -1, "Fixture library media videos must be between 0 and the number of videos."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.videos) + " videos, " + std::to_string(c.media) + " with media");
        FixtureLibraryOptions options;
        options.videos = c.videos;
        options.media_videos = c.media;
        auto planned = plan_fixture_library("/nonexistent/orvane", options);
        ASSERT_FALSE(planned);
        EXPECT_EQ(planned.error(), c.error);
    }
    // The upper edge is allowed: all 10 videos may have recordings.
    FixtureLibraryOptions fine;
    fine.videos = 10;
    fine.media_videos = 10;
    EXPECT_TRUE(validate_fixture_options(fine));
}

TEST(FixtureLibraryTarget, RefusesAFolderThatHoldsALibrary) {
    TempDir dir = make_test_dir("orvane-fixture-target-");
    fs::create_directories(dir.path() / "orvane" / "db");
    // The stream is a temporary, so the file is created and closed by the end of this statement.
    // An empty file is enough, as its presence alone has to stop the generator.
    std::ofstream(dir.path() / "orvane" / "db" / "orvane-local.db") << "";
    FixtureLibraryOptions options;
    options.videos = 10;
    options.media_videos = 0;
    auto library = generate_fixture_library(dir.path() / "orvane", options);
    ASSERT_FALSE(library);
    // Looks for a part of the message only, so the rest may name the folder or be reworded.
    EXPECT_NE(library.error().find("already holds a library"), std::string::npos) << library.error();
}

}  // namespace
}  // namespace orvane::testing
