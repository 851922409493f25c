// A library database in a temporary folder with the full run schema, and
// small helpers to seed runs and read rows back as text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "processor/diagnostics.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"

namespace orvane::processor::persistence::testing {

class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto session = open_session(location(), std::nullopt);
        ASSERT_TRUE(session) << session.error();
        session_ = std::move(*session);
        ASSERT_TRUE(ensure_run_persistence_schema(db()));
        set_runtime_log_path(dir_.path() / "logs" / "desktop.log");
    }
    // The log path set in SetUp is not tied to this object, so it must be cleared here, or later
    // code could go on using a path into a folder that is gone.
    void TearDown() override { set_runtime_log_path({}); }

    [[nodiscard]] std::string location() const { return (dir_.path() / "library.db").string(); }
    // Valid only once SetUp has opened the session.
    Connection& db() { return *session_.connection; }

    // ASSERT_TRUE leaves exec() alone, not the calling test, which runs on after a failed
    // statement.
    void exec(const std::string& sql) {
        auto done = db().execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }

    // A video with one run; created_at and extracted_ts as given (raw SQL).
    void seed_run(const std::string& video, const std::string& run, const std::string& created_at = "'1700000000'",
                  const std::string& extracted_ts = "NULL") {
        // OR IGNORE lets a second run be seeded for a video that is already there. The two times
        // go in unquoted, so a caller passes a literal with its own quotes, such as '1700000000',
        // or NULL.
        exec("INSERT OR IGNORE INTO videos VALUES ('" + video + "', '/v/" + video + ".mp4', '" + video +
             ".mp4', '1', '1');"
             "INSERT INTO video_outputs (video_id, run_id, schema_version, created_at, extracted_ts, status, "
             "output_format, artifact_uri, checksum_sha256, drone_name, vtx_type, keyframe_timestamp, thumbnail_uri) "
             "VALUES ('" +
             video + "', '" + run + "', '1', " + created_at + ", " + extracted_ts +
             ", 'ok', 'json', '/a.json', 'x', 'Analysed', 'analog', '00:03', '/thumb.jpg')");
    }

    // One analysis row: index, key, offset and absolute time as SQL literals.
    void add_event(const std::string& video, const std::string& run, int index, const std::string& key,
                   const std::string& offset, const std::string& absolute = "NULL",
                   const std::string& manual_id = "NULL") {
        // The two ids and the key get their quotes here; offset, absolute and manual_id must be
        // complete SQL literals. Confidence is 0.5 on each row.
        exec("INSERT INTO run_event_extractions (video_id, run_id, event_index, manual_event_id, event_key, "
             "event_offset_seconds, absolute_event_ts, confidence, description) VALUES ('" +
             video + "', '" + run + "', " + std::to_string(index) + ", " + manual_id + ", '" + key + "', " + offset +
             ", " + absolute + ", 0.5, NULL)");
    }

    // Every row of the query, its cells joined by "|" (NULL as "NULL").
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        auto statement = db().query(sql);
        EXPECT_TRUE(statement) << statement.error();
        if (!statement) return out;
        while (true) {
            auto step = (*statement)->step();
            EXPECT_TRUE(step) << step.error();
            // Both an error and the end of the rows stop the loop; on an error the rows read so
            // far are returned and the test is marked failed.
            if (!step || !*step) break;
            std::string line;
            for (int i = 0; i < (*statement)->column_count(); ++i) {
                if (i) line += "|";
                const Value v = (*statement)->column_value(i);
                if (const auto* t = v.if_text()) line += *t;
                else if (const auto* n = v.if_integer()) line += std::to_string(*n);
                else if (const auto* r = v.if_real()) {
                    // to_string writes six decimals, so 12.5 arrives as "12.500000" and is cut to
                    // "12.5". 5.0 is cut to "5." and then to "5", which reads the same as the
                    // integer 5.
                    std::string s = std::to_string(*r);
                    s.erase(s.find_last_not_of('0') + 1);
                    if (s.back() == '.') s.pop_back();
                    line += s;
                } else line += "NULL";
            }
            out.push_back(line);
        }
        return out;
    }

    // Any row count other than one is marked as a failure; the first row, or "" when there is
    // none, still comes back so the caller can go on.
    std::string one(const std::string& sql) {
        auto all = rows(sql);
        EXPECT_EQ(all.size(), 1u) << sql;
        return all.empty() ? std::string() : all.front();
    }

    // The run's events as "index|key|offset|absolute|manual?" lines.
    std::vector<std::string> events(const std::string& video, const std::string& run) {
        return rows("SELECT event_index, event_key, event_offset_seconds, absolute_event_ts, "
                    "CASE WHEN manual_event_id IS NULL THEN '-' ELSE 'm' END FROM run_event_extractions "
                    "WHERE video_id = '" + video + "' AND run_id = '" + run + "' ORDER BY event_index");
    }

    std::string log_text() {
        // When the log cannot be read the result is "", which looks the same as an empty log.
        auto text = read_regular_file(dir_.path() / "logs" / "desktop.log", 1 << 20);
        return text ? *text : std::string();
    }

    // Declared before session_, so the connection is closed before its folder goes away.
    TempDir dir_ = orvane::testing::make_test_dir();
    DatabaseSession session_;
};

}  // namespace orvane::processor::persistence::testing
