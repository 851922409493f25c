// What a remote library costs in pipeline requests: one persist and one
// metadata write, the first of their kind in the process (with the schema
// step) and the next ones, and a video's removal; and a drone-name
// correction made while a persist is under way, which neither waits for the
// persist nor gets lost by it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "processor/persistence/database.hpp"
#include "processor/persistence/library_removal.hpp"
#include "processor/persistence/processing_profile.hpp"
#include "processor/persistence/prompts.hpp"
#include "processor/persistence/schema.hpp"
#include "processor/persistence/videos.hpp"
#include "processor/persistence/videos/manual_overrides.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"
#include "support/fake_libsql_server.hpp"
#include "support/temp_dir.hpp"

namespace orvane::processor::persistence {
namespace {

namespace fs = std::filesystem;
namespace overrides = videos::manual_overrides;

constexpr const char* kRoundTripToken = "round-trip-token";

AnalyticsRecord flight_record(const fs::path& input) {
    AnalyticsRecord record;
    record.schema_version = kRecordSchemaVersion;
    record.taxonomy_version = kTaxonomyVersion;
    record.provider = "gemini";
    record.model = "model-a";
    record.source = {input.string(), input.filename().string(), "2024-05-01T10:00:00", "filename_pattern"};
    record.video_duration_seconds = 90.0;
    record.drone_name = "Nazgul";
    record.video_summary = "Loops over a field.";
    record.keyframe_timestamp = "00:20";
    for (int i = 0; i < 8; ++i) {
        const std::string time = "00:" + std::to_string(10 + i * 5);
        record.events.push_back({"trick", "maneuver", time, "Power loop over the tree", {}, 0.8, {{"field"}}, "clean"});
        record.closed_events.push_back({i % 2 ? "flip" : "power_loop", time, "Trick over the tree", 0.8});
    }
    record.objects = {{"big tree", 2}, {"white car", 1}};
    record.locations = {{"field", 0.9, true}};
    return record;
}

class RemoteRoundTripsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // As in a process that has not reached any database yet.
        forget_completed_schema_steps();
        auto local = open_session(file().string(), std::nullopt);
        ASSERT_TRUE(local) << local.error();
        // A libSQL server keeps its databases in WAL mode.
        ASSERT_TRUE(local->connection->execute_batch("PRAGMA journal_mode = WAL"));
    }

    [[nodiscard]] fs::path file() const { return dir_.path() / "library.db"; }
    [[nodiscard]] fs::path input(const char* name) const { return dir_.path() / "absent" / name; }

    Result<std::optional<PersistOutcome>> persist(const std::string& url, const char* video, const char* run,
                                                  const char* name = "flight.mp4") {
        const AnalyticsRecord record = flight_record(input(name));
        const std::string payload = serialize_record(record, OutputFormat::Json).value();
        PersistOptions options;
        options.artifact_root = dir_.path() / "artifacts";
        options.database_url = url;
        options.auth_token = std::string(kRoundTripToken);
        options.video_id = video;
        options.run_id = run;
        options.enabled = true;
        return persist_record(record.source.input_path, OutputFormat::Json, record, payload, options);
    }

    //! Renames the drone of vid-a's first run.
    static Result<std::string> rename_drone(const std::string& url, const char* name) {
        return overrides::update_video_run_drone_name(url, std::string(kRoundTripToken), "vid-a", "run-1000", name);
    }

    int requests_of(const std::function<void()>& operation) {
        const int before = server_.pipeline_requests();
        operation();
        return server_.pipeline_requests() - before;
    }

    std::string stored_text(const std::string& sql) {
        auto local = open_session(file().string(), std::nullopt);
        auto rows = local->connection->query(sql);
        if (!rows || !(*rows)->step().value_or(false)) return "no row";
        auto text = (*rows)->read_text(0);
        return text ? *text : "not text";
    }

    TempDir dir_ = orvane::testing::make_test_dir();
    orvane::testing::FakeLibsqlServer server_{kRoundTripToken};
    std::string url_ = server_.add_database(file());
};

TEST_F(RemoteRoundTripsTest, APersistAndAMetadataWriteTakeAFewRequests) {
    // The first persist of the process connects (one request), runs the schema
    // step on the empty database and writes; the seeds go out in one batch.
    const int first_persist = requests_of([&] { ASSERT_TRUE(persist(url_, "vid-a", "run-1000")); });
    EXPECT_LE(first_persist, 24);
    // From here on no request comes while another one holds the write lock.
    const int holding_before = server_.requests_holding_write_lock();
    // Then: the transaction's reads, then its writes with the commit.
    EXPECT_EQ(requests_of([&] { ASSERT_TRUE(persist(url_, "vid-b", "run-1001", "other.mp4")); }), 2);
    EXPECT_EQ(server_.requests_holding_write_lock(), holding_before);

    // The manual edits' schema step once (with the backfill of the runs stored
    // since); then the same two requests.
    const int first_edit = requests_of([&] { ASSERT_TRUE(rename_drone(url_, "Quad A")); });
    EXPECT_LE(first_edit, 10);
    EXPECT_EQ(requests_of([&] { ASSERT_TRUE(rename_drone(url_, "Quad B")); }), 2);
    EXPECT_EQ(stored_text("SELECT drone_name FROM video_outputs WHERE video_id = 'vid-a'"), "Quad B");
    EXPECT_EQ(stored_text("SELECT drone_name FROM video_manual_overrides WHERE video_id = 'vid-a'"), "Quad B");

    // A new run of the edited video reads the edits with the rest and replays them in its write.
    EXPECT_EQ(requests_of([&] { ASSERT_TRUE(persist(url_, "vid-a", "run-2000")); }), 2);
    EXPECT_EQ(stored_text("SELECT run_id || ' ' || drone_name FROM video_outputs WHERE video_id = 'vid-a'"),
              "run-2000 Quad B");
    // No write lock was held across a round trip.
    EXPECT_EQ(server_.requests_holding_write_lock(), holding_before);
}

TEST_F(RemoteRoundTripsTest, AVideosRemovalIsOneBatchThatHoldsTheWriteLockForNoRoundTrip) {
    ASSERT_TRUE(persist(url_, "vid-a", "run-1000"));
    ASSERT_TRUE(persist(url_, "vid-b", "run-1001", "other.mp4"));
    ASSERT_TRUE(rename_drone(url_, "Quad A"));
    const int holding_before = server_.requests_holding_write_lock();
    const std::optional<std::string> token(kRoundTripToken);
    EXPECT_EQ(requests_of([&] { ASSERT_TRUE(delete_video_from_library(url_, token, "vid-a")); }), 1);
    EXPECT_EQ(server_.requests_holding_write_lock(), holding_before);
    EXPECT_EQ(stored_text("SELECT group_concat(video_id) FROM videos"), "vid-b");
    EXPECT_EQ(stored_text("SELECT group_concat(video_id) FROM video_outputs"), "vid-b");
    EXPECT_EQ(stored_text("SELECT coalesce(group_concat(video_id), 'none') FROM video_manual_overrides"), "none");

    // A table the database lacks costs one more request, and the rest goes.
    auto local = open_session(file().string(), std::nullopt);
    ASSERT_TRUE(local->connection->execute("DROP TABLE video_manual_timeline_events"));
    EXPECT_EQ(requests_of([&] {
                  auto removed = delete_video_from_library_by_input_path(url_, token, input("other.mp4").string());
                  ASSERT_TRUE(removed) << removed.error();
                  EXPECT_EQ(*removed, std::optional<std::string>("vid-b"));
              }),
              3);
    EXPECT_EQ(stored_text("SELECT coalesce(group_concat(video_id), 'none') FROM video_outputs"), "none");
    EXPECT_EQ(server_.requests_holding_write_lock(), holding_before);
}

TEST_F(RemoteRoundTripsTest, SeedsAndTheBackfillGoOutOncePerProcessAndDatabase) {
    ASSERT_TRUE(persist(url_, "vid-a", "run-1000"));
    ASSERT_TRUE(persist(url_, "vid-b", "run-1001", "other.mp4"));
    // A run as an older version left it, for the backfill to fill; and
    // another client moves the schema, so that every step runs again.
    auto local = open_session(file().string(), std::nullopt);
    ASSERT_TRUE(local->connection->execute(
        "UPDATE video_outputs SET backfill_state = 0, drone_name = NULL WHERE video_id = 'vid-b'"));
    ASSERT_TRUE(local->connection->execute("CREATE TABLE another_clients_table (x)"));

    std::mutex mutex;
    int seeds = 0;
    int fills = 0;
    server_.set_after_request([&](const nlohmann::json& requests) {
        const std::string text = requests.dump();
        std::lock_guard lock(mutex);
        if (text.find("INSERT INTO event_definitions") != std::string::npos) ++seeds;
        if (text.find("UPDATE video_outputs SET extracted_datetime = CASE") != std::string::npos) ++fills;
    });
    const std::optional<std::string> token(kRoundTripToken);
    ASSERT_TRUE(rename_drone(url_, "Quad A"));
    ASSERT_TRUE(load_video_run_processing_profile(url_, token, "vid-b", "run-1001"));
    ASSERT_TRUE(persist(url_, "vid-c", "run-1002", "third.mp4"));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seeds, 0);
        EXPECT_EQ(fills, 0);
    }
    EXPECT_EQ(stored_text("SELECT coalesce(drone_name, 'unfilled') FROM video_outputs WHERE video_id = 'vid-b'"),
              "unfilled");

    // The next process seeds and fills again, once.
    forget_completed_schema_steps();
    ASSERT_TRUE(rename_drone(url_, "Quad B"));
    ASSERT_TRUE(rename_drone(url_, "Quad C"));
    ASSERT_TRUE(persist(url_, "vid-d", "run-1003", "fourth.mp4"));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seeds, 1);
        EXPECT_EQ(fills, 1);
    }
    EXPECT_EQ(stored_text("SELECT drone_name FROM video_outputs WHERE video_id = 'vid-b'"), "Nazgul");
    server_.set_after_request(nullptr);
}

TEST_F(RemoteRoundTripsTest, SchemaStepsOfADatabaseThatHasItAllSendNothingButTheirWork) {
    const std::optional<std::string> token(kRoundTripToken);
    ASSERT_TRUE(prompts::load_user_prompt_context(url_, token));
    ASSERT_TRUE(videos::saved_cuts::list_saved_cuts(url_, token));

    // The next process (a URL of its own): it connects, reads the schema with
    // its version, finds every table and index of the steps and sends the reads alone.
    orvane::testing::FakeLibsqlServer next(kRoundTripToken);
    const std::string next_url = next.add_database(file());
    forget_completed_schema_steps();
    const auto next_requests_of = [&](const std::function<void()>& operation) {
        const int before = next.pipeline_requests();
        operation();
        return next.pipeline_requests() - before;
    };
    EXPECT_EQ(next_requests_of([&] { ASSERT_TRUE(videos::saved_cuts::list_saved_cuts(next_url, token)); }), 3);
    // The next use of that connection has not read the schema itself: it sends its step.
    EXPECT_EQ(next_requests_of([&] { ASSERT_TRUE(prompts::load_user_prompt_context(next_url, token)); }), 2);

    // A table another client dropped meanwhile: a kept connection that has not
    // read the schema again in this use runs the step's statements and makes it again.
    auto local = open_session(file().string(), std::nullopt);
    ASSERT_TRUE(local->connection->execute("DROP TABLE saved_cut_clips"));
    forget_completed_schema_steps();
    ASSERT_TRUE(videos::saved_cuts::list_saved_cuts(next_url, token));
    EXPECT_EQ(stored_text("SELECT name FROM sqlite_master WHERE name = 'saved_cut_clips'"), "saved_cut_clips");
}

TEST_F(RemoteRoundTripsTest, ACorrectionDuringAPersistIsStoredAndReplayedOntoTheNewRun) {
    ASSERT_TRUE(persist(url_, "vid-a", "run-1000"));

    // The correction reaches the same file through a second server, as another
    // client of the database would; it waits a while for a lock, as servers do.
    orvane::testing::FakeLibsqlServer other(kRoundTripToken);
    other.set_busy_timeout(2000);
    const std::string other_url = other.add_database(file());

    // The persist of the video's next run is held after its reads, before it writes.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    server_.set_after_request([&](const nlohmann::json& requests) {
        if (requests.dump().find("video_outputs_retention") == std::string::npos) return;
        std::unique_lock lock(mutex);
        if (held) return;
        held = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
    });
    Result<std::optional<PersistOutcome>> persisted = fail("not run");
    std::thread persisting([&] { persisted = persist(url_, "vid-a", "run-2000"); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
    }

    auto corrected = rename_drone(other_url, "Corrected Quad");
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    persisting.join();

    ASSERT_TRUE(corrected) << corrected.error();
    ASSERT_TRUE(persisted) << persisted.error();
    // The persist wrote after the correction and replayed it onto its run.
    EXPECT_EQ(stored_text("SELECT run_id || ' ' || drone_name FROM video_outputs WHERE video_id = 'vid-a'"),
              "run-2000 Corrected Quad");
    EXPECT_EQ(stored_text("SELECT drone_name FROM video_manual_overrides WHERE video_id = 'vid-a'"),
              "Corrected Quad");
}

}  // namespace
}  // namespace orvane::processor::persistence
