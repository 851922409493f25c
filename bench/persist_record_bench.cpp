// Cost of storing one run into libraries of 1,000 and 10,000 stored runs: the
// whole persist_record call, and its parts (schema steps, backfill, the
// metadata transaction, the artifact write) measured one by one. A persist
// after the first takes up the connection the last one kept.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "processor/analytics.hpp"
#include "processor/persistence/artifacts.hpp"
#include "processor/persistence/backfill.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "processor/persistence/videos.hpp"
#include "util/file_io.hpp"
#include "util/hash.hpp"

namespace {

using namespace orvane::processor;
using namespace orvane::processor::persistence;

// Ends the whole program on the first failed step, so a failure is never timed as if it were a
// fast success. It only looks at the result; a caller that wants the value moves it out
// afterwards, as make_library does with the directory and the session.
template <class T>
void check(const orvane::Result<T>& result) {
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        std::abort();
    }
}

// A record like a real analysis: a few events, objects, locations and OSD samples.
AnalyticsRecord sample_record(const std::string& input_path) {
    // Only the source's input path comes from the caller. All else is fixed, so payloads made from
    // this record differ in size only by the path.
    AnalyticsRecord record;
    record.schema_version = kRecordSchemaVersion;
    record.taxonomy_version = kTaxonomyVersion;
    record.provider = "gemini";
    record.model = "model-a";
    record.source = {input_path, "clip.mp4", "2024-05-01T10:00:00", "filename_pattern"};
    record.video_duration_seconds = 120.0;
    record.drone_name = "Nazgul";
    record.video_summary = "Loops and flips over a field.";
    record.keyframe_timestamp = "00:30";
    OsdAnalysis osd;
    for (int i = 0; i < 8; ++i) {
        OsdMetadata metadata;
        metadata.rssi = 40.0 + i;
        metadata.drone_battery_level = 16.0 - 0.1 * i;
        metadata.vtx_type = "analog";
        osd.samples.push_back({"power_loop", 10.0 * i, "before", 10.0 * i - 1, metadata});
    }
    record.osd = osd;
    for (int i = 0; i < 10; ++i) {
        // Ten events four seconds apart give "00:10" to "00:46", so the seconds always have two
        // digits and stay inside the 120 second duration.
        const std::string time = "00:" + std::to_string(10 + i * 4);
        record.events.push_back({"trick", "maneuver", time, "Power loop over the big tree", {}, 0.8, {{"field"}},
                                 "clean exit"});
        // Even indexes become power_loop and odd ones flip, five of each.
        record.closed_events.push_back({i % 2 ? "flip" : "power_loop", time, "Trick over the tree", 0.8});
    }
    record.objects = {{"big tree", 2}, {"white car", 1}};
    record.locations = {{"field", 0.9, true}, {"forest", 0.4, false}};
    return record;
}

// A library of `runs` videos with one complete run each and its derived rows.
struct Library {
    // Members are destroyed in reverse order, so the session goes before the directory that holds
    // its database file. Keep the directory first; make_library's braced initialiser relies on
    // this order too.
    orvane::TempDir dir;
    std::string location;
    // The schema, backfill and metadata benchmarks work on this connection directly, while
    // persist_runs passes on only the location.
    DatabaseSession session;
};

// Builds the library in the order the steps need: directory, session, schema, then the rows in one
// transaction. Each run takes 12 inserts (1 video, 1 output, 3 keywords, 4 events and one each for
// OSD range, object and location), so 10,000 runs make 120,000.
Library make_library(int runs) {
    auto dir = orvane::TempDir::create_in_temp("orvane-bench-");
    check(dir);
    Library library{std::move(*dir), {}, {}};
    library.location = (library.dir.path() / "library.db").string();
    auto session = open_session(library.location, std::nullopt);
    check(session);
    library.session = std::move(*session);
    Connection& db = *library.session.connection;
    // As on the connection a persist keeps.
    db.keep_prepared_statements();
    check(ensure_run_persistence_schema(db));
    // One transaction around all rows means one commit instead of one for each insert, which keeps
    // the setup of the large library bearable. Immediate takes the write lock at the start.
    auto tx = db.transaction(TransactionMode::Immediate);
    check(tx);
    for (int i = 0; i < runs; ++i) {
        const std::string video = "vid-" + std::to_string(i);
        const std::string path = "/videos/2024-05/clip" + std::to_string(i) + ".mp4";
        // With no column list the values go in by position, so a column added to this table makes
        // the insert fail until a value is added here. The same holds for the keyword, OSD range,
        // object and location inserts below.
        check(db.execute("INSERT INTO videos VALUES (?1, ?2, 'clip.mp4', '1', '1')", {video, path}));
        // All videos share the run id run-1, so the video id tells their rows apart. The timestamp
        // is the date text read as UTC: 1714521600 for midnight plus 36000 for ten hours.
        check(db.execute("INSERT INTO video_outputs (video_id, run_id, schema_version, created_at, status, "
                         "output_format, artifact_uri, checksum_sha256, extracted_datetime, "
                         "extracted_datetime_source, extracted_ts, drone_name, vtx_type, video_duration_seconds, "
                         "video_summary, keyframe_timestamp, thumbnail_uri) VALUES (?1, 'run-1', '1.0.0', '1', "
                         "'success', 'json', '/missing/run-1.json', 'c', '2024-05-01T10:00:00', "
                         "'filename_pattern', 1714557600, 'Drone', 'analog', 60.0, 'Summary.', '00:10', '/t.jpg')",
                         {video}));
        for (const char* keyword : {"loop", "tree", "field"}) {
            check(db.execute("INSERT INTO run_keywords VALUES (?1, 'run-1', ?2, 'description')", {video, keyword}));
        }
        // Events lie at 0, 10, 20 and 30 seconds, inside the 60 second duration stored above.
        for (int e = 0; e < 4; ++e) {
            check(db.execute("INSERT INTO run_event_extractions (video_id, run_id, event_index, event_key, "
                             "event_offset_seconds, confidence) VALUES (?1, 'run-1', ?2, 'power_loop', ?3, 0.8)",
                             {video, e, 10.0 * e}));
        }
        check(db.execute("INSERT INTO run_osd_metric_ranges VALUES (?1, 'run-1', 'rssi', 40, 60, 8)", {video}));
        check(db.execute("INSERT INTO run_object_extractions VALUES (?1, 'run-1', 'big tree', 2)", {video}));
        check(db.execute("INSERT INTO run_location_extractions VALUES (?1, 'run-1', 'field', 0.9, 1)", {video}));
    }
    // Until this commit no other connection to the file can see the rows or write to it.
    check(tx->commit());
    return library;
}

// The video id is fixed and is not one of make_library's vid-0, vid-1 and so on, so all persisted
// runs gather under one additional video and only the run id varies. Artifacts go below the
// library's own temporary directory.
PersistOptions options_for(const Library& library, std::string run_id) {
    PersistOptions options;
    options.artifact_root = library.dir.path() / "artifacts";
    options.database_url = library.location;
    options.video_id = "vid-new";
    options.run_id = std::move(run_id);
    options.enabled = true;
    return options;
}

// Persists a new run each time; `first` closes the kept connections before
// each one, as for the first persist into a file in this process.
void persist_runs(benchmark::State& state, bool first) {
    // Built before the loop and so not timed. The benchmark library may call this function several
    // times to settle on an iteration count, and each call starts again from a library of its own.
    Library library = make_library(static_cast<int>(state.range(0)));
    // A recording that is not there: the thumbnail step ends at once, so the
    // figure is the artifact and database cost alone.
    const std::string input = (library.dir.path() / "absent.mp4").string();
    const AnalyticsRecord record = sample_record(input);
    // Serialised once out here, so the figure leaves out the cost of making the JSON.
    const std::string payload = serialize_record(record, OutputFormat::Json).value();
    int run = 0;
    for (auto _ : state) {
        if (first) {
            // Closing is kept off the clock; the opening that the next persist then needs is on
            // it.
            state.PauseTiming();
            close_kept_sessions();
            state.ResumeTiming();
        }
        // Counting up gives run-1, run-2 and so on, so each iteration stores a new run instead of
        // repeating a stored one. The library therefore grows by one run per iteration.
        auto outcome = persist_record(input, OutputFormat::Json, record, payload,
                                      options_for(library, "run-" + std::to_string(++run)));
        check(outcome);
    }
}

// An iteration that has to open the connection is averaged in with those that reuse it.
void BM_PersistRecord(benchmark::State& state) { persist_runs(state, false); }

void BM_PersistRecordFirst(benchmark::State& state) { persist_runs(state, true); }

// make_library has already applied the schema, so this times the repeat on a database that has it.
void BM_SchemaSteps(benchmark::State& state) {
    Library library = make_library(static_cast<int>(state.range(0)));
    for (auto _ : state) check(ensure_run_persistence_schema(*library.session.connection));
}

// The rows already carry a date, drone name, duration, summary and thumbnail, so this times a pass
// over filled rows.
void BM_Backfill(benchmark::State& state) {
    Library library = make_library(static_cast<int>(state.range(0)));
    for (auto _ : state) check(backfill_video_output_fields(*library.session.connection));
}

void BM_MetadataTransaction(benchmark::State& state) {
    Library library = make_library(static_cast<int>(state.range(0)));
    const AnalyticsRecord record = sample_record("/videos/new.mp4");
    const std::string payload = serialize_record(record, OutputFormat::Json).value();
    // Derived once before the loop, so only the storing of the rows is timed, not the parsing of
    // the payload.
    auto rows = derive_index_rows_from_json(payload, 1714557600);
    check(rows);
    RunMetadataWrite write;
    write.database_url = library.location;
    write.video_id = "vid-new";
    write.input_path = record.source.input_path;
    write.input_file_name = record.source.input_file_name;
    write.schema_version = record.schema_version;
    write.created_at = "1714557600";
    write.extracted_datetime = record.source.extracted_datetime;
    write.extracted_datetime_source = record.source.extracted_datetime_source;
    write.output_format = "json";
    write.artifact_uri = "/artifacts/vid-new/run.json";
    write.checksum_sha256 = orvane::sha256_hex(payload);
    write.provider = record.provider;
    write.model = record.model;
    write.drone_name = record.drone_name;
    write.video_summary = record.video_summary;
    write.video_duration_seconds = record.video_duration_seconds;
    // This empties the result, so the row counts below are read from the write itself.
    write.index_rows = std::move(*rows);
    int run = 0;
    for (auto _ : state) {
        // Only the run id changes, so each iteration stores the same set of rows again under a new
        // run.
        write.run_id = "run-" + std::to_string(++run);
        check(write_run_metadata(*library.session.connection, write));
    }
    // The event, keyword and OSD metric rows of one run, to set the time against the amount
    // written.
    state.counters["rows"] = static_cast<double>(write.index_rows.event_rows.size() +
                                                 write.index_rows.keyword_rows.size() +
                                                 write.index_rows.osd_metric_rows.size());
}

// Needs no database, only a directory, so it is registered without a library size.
void BM_ArtifactWrite(benchmark::State& state) {
    auto dir = orvane::TempDir::create_in_temp("orvane-bench-");
    check(dir);
    const std::string payload = serialize_record(sample_record("/videos/new.mp4"), OutputFormat::Json).value();
    const std::string checksum = orvane::sha256_hex(payload);
    int run = 0;
    for (auto _ : state) {
        // A new name each time, so no write replaces an earlier file. The vid-new folder is not
        // made here; the write itself has to provide it.
        const auto path = dir->path() / "vid-new" / ("run-" + std::to_string(++run) + ".json");
        check(write_artifact_atomically(path, payload, checksum));
    }
    // Iterations times payload size, from which the benchmark library reports a byte rate.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

// Wall time is reported because waiting for the disk does not count as CPU time. The argument is
// the number of runs stored beforehand.
BENCHMARK(BM_PersistRecord)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PersistRecordFirst)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SchemaSteps)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Backfill)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MetadataTransaction)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArtifactWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
