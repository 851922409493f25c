// One manual metadata edit and one run write into a pilot's library of 1,000
// and 10,000 videos (the shared fixture library, copied so the edits do not
// touch the cache): the cost a pilot pays per saved correction.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_check.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "processor/persistence/videos.hpp"
#include "processor/persistence/videos/manual_overrides.hpp"
#include "support/fixture_library.hpp"
#include "util/file_io.hpp"

namespace {

using namespace orvane;
namespace fs = std::filesystem;
namespace overrides = processor::persistence::videos::manual_overrides;

// A private copy of the cached library's database; its rows name the cached
// artifacts, which the edits only read.
struct EditableLibrary {
    testing::FixtureLibrary fixture;
    TempDir dir;
    std::string location;
};

EditableLibrary editable_library(int videos) {
    testing::FixtureLibraryOptions options;
    options.videos = videos;
    options.media_videos = 0;
    EditableLibrary library{bench::check(testing::fixture_library_cached(options)),
                            bench::check(TempDir::create_in_temp("orvane-edit-bench-")),
                            {}};
    const fs::path database = library.dir.path() / "library.db";
    for (const char* suffix : {"", "-wal"}) {
        const fs::path from = library.fixture.database_path().string() + suffix;
        if (fs::exists(from)) fs::copy_file(from, database.string() + suffix);
    }
    library.location = database.string();
    return library;
}

void BM_DroneNameEdit(benchmark::State& state) {
    EditableLibrary library = editable_library(static_cast<int>(state.range(0)));
    const testing::FixtureVideo& video = library.fixture.videos[library.fixture.videos.size() / 2];
    // The first edit settles what a fresh copy of the library still needs.
    bench::check(overrides::update_video_run_drone_name(library.location, std::nullopt, video.video_id,
                                                        video.latest_run().run_id, "Warm up"));
    int edit = 0;
    for (auto _ : state) {
        const std::string name = "Edited " + std::to_string(++edit % 2);
        bench::check(overrides::update_video_run_drone_name(library.location, std::nullopt, video.video_id,
                                                            video.latest_run().run_id, name));
    }
}

// The metadata transaction of a persist, replacing one video's run.
void BM_RunWrite(benchmark::State& state) {
    using namespace processor::persistence;
    EditableLibrary library = editable_library(static_cast<int>(state.range(0)));
    DatabaseSession session = bench::check(open_session(library.location, std::nullopt));
    Connection& db = *session.connection;
    // As on the connection a persist keeps.
    db.keep_prepared_statements();
    bench::check(ensure_run_persistence_schema(db));
    const testing::FixtureVideo& video = library.fixture.videos[library.fixture.videos.size() / 2];
    RunMetadataWrite write;
    write.database_url = library.location;
    write.video_id = video.video_id;
    write.input_path = video.input_path;
    write.input_file_name = video.input_file_name;
    write.schema_version = "1.0.0";
    write.created_at = "1900000000";
    write.extracted_datetime_source = "unavailable";
    write.output_format = "json";
    write.artifact_uri = "/artifacts/bench/run.json";
    write.checksum_sha256 = "bench-checksum";
    write.provider = "gemini";
    write.model = "model-a";
    write.drone_name = "Nazgul";
    write.video_duration_seconds = 60.0;
    // The first write prunes the earlier runs the fixture keeps in the index.
    write.run_id = "run-bench-0";
    bench::check(write_run_metadata(db, write));
    int run = 0;
    for (auto _ : state) {
        write.run_id = "run-bench-" + std::to_string(++run);
        bench::check(write_run_metadata(db, write));
    }
}

BENCHMARK(BM_DroneNameEdit)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunWrite)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
