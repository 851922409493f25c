// A library index in a fresh temporary SQLite file, filled by direct INSERTs.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/service.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "support/temp_dir.hpp"

namespace orvane::core::testing {

namespace persistence = processor::persistence;

// Values for one video_outputs row, written by add_run. A run with neither extracted_ts nor
// extracted_datetime is dated by created_at, which holds Unix seconds as text. A run without a
// duration passes the minimum-duration predicate, since that predicate accepts NULL.
struct RunSpec {
    std::string video_id;
    std::string run_id;
    std::string created_at = "1700000000";
    std::optional<std::string> drone_name;
    std::optional<std::string> vtx_type;
    std::optional<double> duration;
    std::optional<std::string> extracted_datetime;
    std::optional<std::int64_t> extracted_ts;
    std::optional<std::string> summary;
    std::optional<std::string> thumbnail_uri;
    std::string status = "ok";
};

// Opens a session on an empty library.db for each test. No table exists after SetUp, so a test
// calls create_library_tables or create_full_schema before the add_ helpers, or builds an older
// layout itself through exec.
class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The minimum is a process-wide value that tests overwrite, so it is set both before and
        // after each test. Without this, a test that stores 0 would change which runs the next one
        // sees.
        MIN_RUN_DURATION_SECONDS.store(60.0);
        auto session = persistence::open_session(path(), std::nullopt);
        ASSERT_TRUE(session) << session.error();
        session_ = std::move(*session);
    }
    void TearDown() override { MIN_RUN_DURATION_SECONDS.store(60.0); }

    [[nodiscard]] std::string path() const { return (dir_.path() / "library.db").string(); }
    // Names the same file that db() writes to, for functions that open their own connection.
    [[nodiscard]] DatabaseLocation location() const { return {path(), std::nullopt}; }
    persistence::Connection& db() { return *session_.connection; }

    // A failed ASSERT leaves only this helper, not the calling test, which goes on after the
    // failure is recorded.
    void exec(std::string_view sql, std::initializer_list<persistence::Value> params = {}) {
        auto done = db().execute(sql, params);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }

    //! The rows of a statement, each read by `read`.
    template <class Read>
    auto read_rows(const std::string& sql, Read read, std::initializer_list<persistence::Value> params = {}) {
        // The element type is whatever `read` returns for a statement. The checks below are
        // EXPECTs because ASSERT cannot be used in a function that returns a value, so an error
        // yields the rows read so far.
        std::vector<decltype(read(std::declval<const persistence::Statement&>()))> out;
        auto rows = db().query(sql, params);
        EXPECT_TRUE(rows) << rows.error();
        if (!rows) return out;
        while (true) {
            auto more = (*rows)->step();
            EXPECT_TRUE(more) << more.error();
            if (!more || !*more) break;
            // `read` is called while the statement stands on the row, so it should copy out what
            // it needs before the next step.
            out.push_back(read(**rows));
        }
        return out;
    }

    //! The library tables of the schema, without the canonical-group tables.
    void create_library_tables() {
        namespace s = persistence::schema_sql;
        for (auto sql : {s::kCreateVideos, s::kCreateVideoOutputs, s::kCreateRunEventExtractions,
                         s::kCreateRunObjectExtractions, s::kCreateRunLocationExtractions,
                         s::kCreateRunOsdMetricRanges, s::kCreateVideoManualOverrides}) {
            exec(sql);
        }
    }

    //! The whole index schema as a run write creates it (seeded definitions included).
    void create_full_schema() {
        auto done = persistence::ensure_run_persistence_schema(db());
        ASSERT_TRUE(done) << done.error();
    }

    // The file name is what follows the last slash: "/flights/a.mp4" gives "a.mp4". With no slash,
    // rfind gives npos, npos + 1 wraps to 0 and the whole path is used. ?4 is bound to both times,
    // so first_seen_at equals last_seen_at.
    void add_video(const std::string& video_id, const std::string& path, const std::string& last_seen = "1700000500") {
        exec("INSERT INTO videos (video_id, input_path, input_file_name, first_seen_at, last_seen_at) VALUES (?1, ?2, "
             "?3, ?4, ?4)",
             {video_id, path, path.substr(path.rfind('/') + 1), last_seen});
    }

    // The parameters are numbered, so their order in VALUES is free: status is ?11 but stands
    // before ?6. A new column needs its number matched to the position in the list below.
    void add_run(const RunSpec& run) {
        exec("INSERT INTO video_outputs (video_id, run_id, schema_version, created_at, extracted_datetime, "
             "extracted_ts, status, output_format, artifact_uri, checksum_sha256, drone_name, video_summary, "
             "thumbnail_uri, vtx_type, video_duration_seconds) VALUES (?1, ?2, '1', ?3, ?4, ?5, ?11, 'json', "
             "'artifact.json', 'x', ?6, ?7, ?8, ?9, ?10)",
             {run.video_id, run.run_id, run.created_at, run.extracted_datetime, run.extracted_ts, run.drone_name,
              run.summary, run.thumbnail_uri, run.vtx_type, run.duration, run.status});
    }

    // Leaves event_offset_seconds out of the row; add_timed_event sets it.
    void add_event(const std::string& video_id, const std::string& run_id, int index, const std::string& key,
                   std::optional<double> absolute_ts = std::nullopt) {
        exec("INSERT INTO run_event_extractions (video_id, run_id, event_index, event_key, absolute_event_ts) VALUES "
             "(?1, ?2, ?3, ?4, ?5)",
             {video_id, run_id, index, key, absolute_ts});
    }
    void add_timed_event(const std::string& video_id, const std::string& run_id, int index, const std::string& key,
                         std::optional<double> offset, std::optional<double> absolute_ts = std::nullopt,
                         std::optional<std::string> manual_event_id = std::nullopt,
                         std::optional<std::string> description = std::nullopt) {
        exec("INSERT INTO run_event_extractions (video_id, run_id, event_index, event_key, event_offset_seconds, "
             "absolute_event_ts, manual_event_id, description) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
             {video_id, run_id, index, key, offset, absolute_ts, manual_event_id, description});
    }
    // The bounds are taken as raw Values, so a test can store a number, a text or NULL in them.
    void add_metric_range(const std::string& video_id, const std::string& run_id, const std::string& name,
                          persistence::Value min_value, persistence::Value max_value) {
        exec("INSERT INTO run_osd_metric_ranges (video_id, run_id, metric_name, min_value, max_value) VALUES (?1, ?2, "
             "?3, ?4, ?5)",
             {video_id, run_id, name, min_value, max_value});
    }
    void add_object(const std::string& video_id, const std::string& run_id, const std::string& key) {
        exec("INSERT INTO run_object_extractions (video_id, run_id, object_key) VALUES (?1, ?2, ?3)",
             {video_id, run_id, key});
    }
    void add_location(const std::string& video_id, const std::string& run_id, const std::string& key) {
        exec("INSERT INTO run_location_extractions (video_id, run_id, location_key) VALUES (?1, ?2, ?3)",
             {video_id, run_id, key});
    }
    // Writes a fixed range of 0 to 1, for tests that need only the metric's name to be present.
    void add_metric(const std::string& video_id, const std::string& run_id, const std::string& name) {
        exec("INSERT INTO run_osd_metric_ranges (video_id, run_id, metric_name, min_value, max_value) VALUES (?1, ?2, "
             "?3, 0, 1)",
             {video_id, run_id, name});
    }

    // Declared before session_ because members are destroyed in reverse order: the session goes
    // first, while the directory with its open file still exists.
    TempDir dir_ = orvane::testing::make_test_dir("orvane-core-test-");
    persistence::DatabaseSession session_;
};

}  // namespace orvane::core::testing
