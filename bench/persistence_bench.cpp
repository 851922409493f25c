// Cost of the schema sequence that runs before every stored run, on a library
// index that is already up to date.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "util/file_io.hpp"

namespace {

using namespace orvane::processor::persistence;

// Aborts on failure, so a broken setup or step cannot yield a figure.
void check(const orvane::Status& status) {
    if (!status) {
        std::fprintf(stderr, "%s\n", status.error().c_str());
        std::abort();
    }
}

// A migrated library of `runs` complete rows plus a few that can never be
// completed (no artifact, no date in the path), which the backfill rewrites
// on every call.
DatabaseSession migrated_library(const orvane::TempDir& dir, bool wal, int runs) {
    auto session = open_session((dir.path() / "library.db").string(), std::nullopt);
    if (!session) std::abort();
    Connection& db = *session->connection;
    // Set before the transaction below, since SQLite cannot switch to or from WAL inside one.
    if (wal) check(apply_local_pragmas(db, "library.db"));
    check(ensure_run_persistence_schema(db));
    auto tx = db.transaction(TransactionMode::Immediate);
    if (!tx) std::abort();
    // For 200 runs the indexes 0 to 199 get a date and 200 to 204 get a null one.
    for (int i = 0; i < runs + 5; ++i) {
        const std::string video_id = "vid-" + std::to_string(i);
        const bool complete = i < runs;
        // The map drops the value execute returns, leaving the plain status that check takes.
        check(db.execute("INSERT INTO videos VALUES (?1, ?2, 'clip.mp4', '1', '1')",
                         {video_id, "/videos/clip" + std::to_string(i) + ".mp4"})
                  .map([](auto) {}));
        check(db.execute("INSERT INTO video_outputs (video_id, run_id, schema_version, created_at, status, "
                         "output_format, artifact_uri, checksum_sha256, extracted_datetime, "
                         "extracted_datetime_source, extracted_ts, drone_name, vtx_type, video_duration_seconds, "
                         "video_summary, keyframe_timestamp, thumbnail_uri) VALUES (?1, 'run-1', '1', '1', 'ok', "
                         "'json', '/missing/run-1.json', 'c', ?2, 'filename_pattern', 1, 'Drone', 'analog', 60.0, "
                         "'Summary.', '00:10', '/t.jpg')",
                         {video_id, complete ? Value("2024-01-01T00:00:00") : Value()})
                  .map([](auto) {}));
    }
    check(tx->commit());
    // Run again now that there are rows, so work they need only once is done before the timing
    // starts.
    check(ensure_run_persistence_schema(db));
    return std::move(*session);
}

// The first argument picks the journal and the second the transaction mode. Both modes start from
// the same kind of library, so their times can be compared. The directory is declared before the
// session and so outlives it.
void BM_PersistSchemaSequence(benchmark::State& state) {
    const bool wal = state.range(0) != 0;
    const bool one_transaction = state.range(1) != 0;
    auto dir = orvane::TempDir::create_in_temp("orvane-bench-");
    if (!dir) std::abort();
    auto session = migrated_library(*dir, wal, 200);
    Connection& db = *session.connection;
    for (auto _ : state) {
        // Either one call that wraps the steps in a transaction, or the bare steps with each
        // statement committing by itself.
        check(one_transaction ? ensure_run_persistence_schema(db) : run_persistence_schema_steps(db));
    }
    state.SetLabel(std::string(wal ? "wal" : "rollback journal") + (one_transaction ? ", one transaction" : ", autocommit"));
}
// Runs all four pairs of the two switches; 1 and 0, for example, is labelled "wal, autocommit".
BENCHMARK(BM_PersistSchemaSequence)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
