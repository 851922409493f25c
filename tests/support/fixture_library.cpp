/*
 * Builds complete test libraries on disk from a deterministic plan: recordings, artifacts,
 * thumbnails and a filled SQLite database. The plan comes first and is read by each writer; media
 * goes before runs, since thumbnails are extracted from the recordings, and runs go before
 * corrections, locations and saved cuts, which refer to run ids. Runs are staged in in-memory
 * databases on worker threads and copied into the library in chunk order, while one connection
 * owns the library's transaction. A cache layer keeps one folder per set of options, guarded by a
 * file lock and a marker that is written last. Failures travel upwards as Status or Result values,
 * and the first one ends the generation.
 */
#include "support/fixture_library.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/filter_canonicalization.hpp"
#include "processor/analytics.hpp"
#include "processor/persistence/artifact_fields.hpp"
#include "processor/persistence/artifacts.hpp"
#include "processor/persistence/corrections.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/index_rows.hpp"
#include "processor/persistence/locations.hpp"
#include "processor/persistence/prompts.hpp"
#include "processor/persistence/schema.hpp"
#include "processor/persistence/videos.hpp"
#include "processor/persistence/videos/manual_overrides.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"
#include "processor/video_tools.hpp"
#include "support/fixture_library_version.hpp"
#include "support/fixture_media.hpp"
#include "support/fixture_plan.hpp"
#include "util/file_io.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
namespace persistence = processor::persistence;
namespace manual = processor::persistence::videos::manual_overrides;
namespace cuts = processor::persistence::videos::saved_cuts;
namespace locations = processor::persistence::locations;
namespace canonical = core::filter_canonicalization;

using fixture::build_run_record;
using fixture::ClipPlan;
using fixture::clock_text;
using fixture::CutPlan;
using fixture::make_plan;
using fixture::Plan;
using fixture::RunExtras;
using fixture::VideoExtras;
using processor::AnalyticsRecord;

// ---- Writing ----

Status make_folder(const fs::path& folder, fs::perms perms) {
    // A folder that already exists is no error here, but its permissions are still replaced.
    // Parents created on the way keep their default permissions, because only the last folder is
    // passed to the permissions call.
    std::error_code error;
    fs::create_directories(folder, error);
    if (!error) fs::permissions(folder, perms, error);
    if (error) return fail("Failed creating fixture folder '" + folder.string() + "': " + error.message());
    return {};
}

// Truncates and writes in place, so a reader could meet a half-written file; callers that need
// atomic replacement use the artifact writer instead.
Status write_plain_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Stream failures stick, so this one check after the close covers a failed open, a short write
    // and a failed final flush.
    if (!out) return fail("Failed writing fixture file '" + path.string() + "'");
    return {};
}

//! Runs `work(i)` for every i below `count` on a few threads; the first error wins.
Status parallel_for(std::size_t count, const std::function<Status(std::size_t)>& work) {
    // Mostly waiting on the artifact writer's syncs, so more threads than cores.
    constexpr std::size_t workers = 6;
    // The shared counter hands out each index once, whichever thread asks for it, so `work` needs
    // no lock for data that belongs to its own index alone.
    std::atomic<std::size_t> next{0};
    std::mutex error_mutex;
    std::optional<std::string> first_error;
    std::vector<std::jthread> threads;
    // With a count of zero no thread starts and the call succeeds; with a count of 2 only two
    // threads start.
    for (std::size_t w = 0; w < std::min(workers, count); ++w) {
        threads.emplace_back([&] {
            while (true) {
                const std::size_t i = next.fetch_add(1);
                if (i >= count) return;
                {
                    // Checked before each new item, so a failure stops further work, while items
                    // that other threads have already begun still run to their end.
                    std::lock_guard lock(error_mutex);
                    if (first_error) return;
                }
                Status done = work(i);
                if (!done) {
                    std::lock_guard lock(error_mutex);
                    // First means first to be recorded in time, not the lowest index, so the
                    // reported error can differ between runs when several items fail.
                    if (!first_error) first_error = done.error();
                    return;
                }
            }
        });
    }
    // Destroying the jthreads joins them. Only after that may `first_error` be read without the
    // mutex, and the references captured by the threads stay valid until here.
    threads.clear();
    if (first_error) return fail(*first_error);
    return {};
}

// Writes the recordings of the videos marked `has_media` and measures each one afterwards. The
// indices are gathered first so that the threads share out only real work, and `media[k]` leads
// back to both the video and its extras, which are parallel lists.
Status write_media(const Plan& plan) {
    const fs::path cache = fixture_cache_root() / "media";
    std::vector<std::size_t> media;
    for (std::size_t i = 0; i < plan.library.videos.size(); ++i) {
        if (plan.library.videos[i].has_media) media.push_back(i);
    }
    return parallel_for(media.size(), [&](std::size_t k) -> Status {
        const FixtureVideo& video = plan.library.videos[media[k]];
        const VideoExtras& extras = plan.extras[media[k]];
        FixtureClipSpec wanted;
        wanted.container = extras.container;
        // The clip is requested in whole seconds. A planned 12.4 s would ask for 12 s, and a clip
        // of exactly that length would miss the plan by 0.4 s and be refused below.
        wanted.duration_seconds = static_cast<int>(video.duration_seconds);
        wanted.hue = static_cast<int>(extras.hue);
        wanted.audio = extras.audio;
        if (auto written = write_fixture_clip(wanted, extras.media_path, cache); !written) return written;
        // The file is written through `extras.media_path` but measured through `video.input_path`,
        // the path that the run rows and saved cuts carry, so both have to lead to the same
        // recording.
        auto probed = processor::probe_media_duration_seconds(video.input_path);
        if (!probed) return fail(probed.error());
        // Offsets elsewhere are clamped to the planned duration, so a recording that strays more
        // than 0.05 s from it fails the generation instead of leaving a library that disagrees
        // with its media.
        if (std::fabs(*probed - video.duration_seconds) > 0.05) {
            return fail("Fixture recording '" + video.input_path + "' lasts " + std::to_string(*probed) +
                        " s instead of " + std::to_string(video.duration_seconds) + " s.");
        }
        return {};
    });
}

// The run's row as the run persistence fills it from the record and the payload.
Result<persistence::RunMetadataWrite> prepare_run(const FixtureLibrary& library, const FixtureVideo& video,
                                                  const VideoExtras& extras, std::size_t run_index) {
    // Runs on several threads at once: it reads the shared plan, writes only files that belong to
    // this run, and returns the row without touching a database.
    const FixtureRun& run = video.runs[run_index];
    const AnalyticsRecord record = build_run_record(video, extras, run_index, library.options.seed);
    // These exact bytes are the source of the checksum, the artifact file and the index rows,
    // which keeps the three in agreement. Serializing again for one of them would risk a
    // difference.
    auto payload = processor::serialize_record(record, processor::OutputFormat::Json);
    if (!payload) return fail(payload.error());
    auto artifact = persistence::artifact_path_for_run(library.artifact_root(), video.video_id, run.run_id);
    if (!artifact) return fail(artifact.error());

    persistence::RunMetadataWrite row;
    row.database_url = library.database_path().string();
    row.video_id = video.video_id;
    row.run_id = run.run_id;
    row.created_at = std::to_string(run.created_at);
    row.status = "success";
    row.output_format = "json";
    row.artifact_uri = utf8_lossy(artifact->native());
    row.checksum_sha256 = sha256_hex(*payload);
    // The artifact is written before the thumbnail and long before the row is inserted, so a row
    // that reaches the database refers to a file that was already written.
    if (auto written = persistence::write_artifact_atomically(*artifact, *payload, row.checksum_sha256); !written) {
        return fail(written.error());
    }
    if (library.options.thumbnails) {
        const fs::path thumbnail = processor::thumbnail_path_for_artifact(*artifact);
        // With a recording, the thumbnail is extracted from it near the record's keyframe; without
        // one, a drawn JPEG takes its place at the same derived path.
        if (video.has_media) {
            auto extracted = processor::extract_thumbnail_for_artifact(
                video.input_path, *artifact, record.keyframe_timestamp, record.video_duration_seconds);
            if (!extracted) return fail(extracted.error());
            // The extraction can succeed without yielding a picture. The row then keeps an empty
            // `thumbnail_uri` and the run is still written.
            if (*extracted) row.thumbnail_uri = utf8_lossy((*extracted)->native());
        } else {
            // The hue moves by 25 for each run, so the runs of one video can be told apart: from a
            // hue of 100, run indices 0, 1 and 2 give 100, 125 and 150.
            auto jpeg = make_thumbnail_jpeg(extras.hue + 25.0 * static_cast<double>(run_index), video.index + 1);
            if (!jpeg) return fail(jpeg.error());
            if (auto written = write_plain_file(thumbnail, *jpeg); !written) return fail(written.error());
            row.thumbnail_uri = utf8_lossy(thumbnail.native());
        }
    }
    // Without an extracted datetime the timestamp stays unset. It has to be settled before the
    // index rows are derived, since they take it as input.
    if (record.source.extracted_datetime) {
        row.extracted_ts = persistence::parse_extracted_datetime_to_unix_seconds(*record.source.extracted_datetime);
    }
    // Derived from the serialized payload and not from the record, so the index describes what the
    // artifact file holds.
    auto index_rows = persistence::derive_index_rows_from_json(*payload, row.extracted_ts);
    if (!index_rows) return fail("Failed deriving index rows from structured JSON payload: " + index_rows.error());
    row.index_rows = std::move(*index_rows);
    row.vtx_type = persistence::derive_run_vtx_type(record);
    row.input_path = record.source.input_path;
    row.input_file_name = record.source.input_file_name;
    row.schema_version = record.schema_version;
    row.provider = record.provider;
    row.model = record.model;
    row.video_summary = record.video_summary;
    row.processed_fps = record.processed_fps;
    row.processed_height = record.processed_height;
    row.keyframe_timestamp = record.keyframe_timestamp;
    row.drone_name = record.drone_name;
    row.extracted_datetime = record.source.extracted_datetime;
    row.extracted_datetime_source = record.source.extracted_datetime_source;
    row.video_duration_seconds = record.video_duration_seconds;
    return row;
}

// The edits remembered per video, written before its runs so that the run
// write replays them as it does for every new run.
Status write_remembered_edits(persistence::Connection& connection, const FixtureVideo& video) {
    // Each pair joins a column name to a pointer to an optional value, so below one star reaches
    // the optional and two reach its text. An unset optional writes no override at all.
    const std::array<std::pair<std::string_view, const std::optional<std::string>*>, 3> fields = {{
        {"drone_name", &video.manual_drone_name},
        {"vtx_type", &video.manual_vtx_type},
        {"keyframe_timestamp", &video.manual_keyframe},
    }};
    for (const auto& [column, value] : fields) {
        if (!*value) continue;
        if (auto done = manual::upsert_video_manual_override(connection, video.video_id, column, **value); !done) {
            return done;
        }
    }
    // One row per renamed event type, from the type in the run to the type that should replace it
    // when the run writer replays the edits.
    for (const auto& [source, target] : video.event_type_overrides) {
        if (auto done = manual::upsert_video_event_type_override(connection, video.video_id, source, target); !done) {
            return done;
        }
    }
    // The manual event writer derives every blank field of the whole library
    // from the artifacts before each insert, so the events are stored here and
    // reach the run through the replay.
    for (const auto& event : video.manual_events) {
        // The display name is derived here by the same helper namespace that holds the override
        // writers, since this insert goes past the manual event writer. The time of adding is
        // stored as decimal text in `updated_at`, and the description stays NULL.
        if (auto done = connection.execute(
                "INSERT INTO video_manual_timeline_events (video_id, manual_event_id, event_key, display_name, "
                "event_offset_seconds, description, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6)",
                {video.video_id, event.manual_event_id, event.event_key,
                 manual::derive_event_display_name(event.event_type, event.event_key), event.offset_seconds,
                 std::to_string(event.added_at)});
            !done) {
            return fail("Failed writing manual timeline event: " + done.error());
        }
    }
    return {};
}

Status ensure_schema(persistence::Connection& connection, const std::string& location) {
    if (auto pragmas = persistence::apply_local_pragmas(connection, location); !pragmas) return pragmas;
    if (auto done = persistence::ensure_run_persistence_schema(connection); !done) return done;
    if (auto done = persistence::ensure_saved_cut_tables(connection); !done) return done;
    if (auto done = persistence::ensure_video_locations_table(connection); !done) return done;
    if (auto done = persistence::ensure_location_anchor_tables(connection); !done) return done;
    return canonical::ensure_canonicalization_tables(connection);
}

// The rows of one table, read from a staging database to be copied.
struct TableRows {
    // `cells` is one flat list whose size is a multiple of `columns`. With 3 columns, the third
    // row occupies cells 6 to 8.
    std::string table;
    int columns = 0;
    std::vector<persistence::Value> cells;  //!< row after row
};

// A chunk of videos with its artifacts written and its rows staged.
struct StagedChunk {
    // Kept in the order they were read, which is also the order of copying. A table can appear
    // several times, once for each earlier run and once for its final state.
    std::vector<TableRows> tables;
};

// Videos per staging database. A library of 300 videos gives chunks starting at 0, 128 and 256,
// the last holding 44.
constexpr std::size_t kChunkVideos = 128;
//! Chunks staged at once, each writing its files on a few more threads. More
//! threads in SQLite at once contend on its locks: three are slower than two.
constexpr std::size_t kStagingWorkers = 2;

// What a run write and the replay of the remembered edits fill.
constexpr std::array<std::string_view, 11> kLibraryTables = {
    "videos",
    "video_outputs",
    "run_event_extractions",
    "run_object_extractions",
    "run_location_extractions",
    "run_osd_metric_ranges",
    "run_keywords",
    "video_manual_overrides",
    "video_event_type_overrides",
    "video_manual_timeline_events",
    "event_definitions",
};
// What a run write fills for the run alone.
constexpr std::array<std::string_view, 6> kRunTables = {
    "video_outputs",         "run_event_extractions", "run_object_extractions", "run_location_extractions",
    "run_osd_metric_ranges", "run_keywords",
};

// Each in-memory database belongs to its own connection, so chunks staged at the same time share
// no tables, and the data is gone once the session closes. Whatever is needed has to be read out
// before that.
Result<persistence::DatabaseSession> open_staging() {
    auto session = persistence::open_session(":memory:", std::nullopt);
    if (!session) return fail(session.error());
    if (auto schema = persistence::ensure_run_persistence_schema(*session->connection); !schema) {
        return fail("Failed preparing staging schema: " + schema.error());
    }
    return session;
}

//! The table's rows, or those of one run.
Status read_rows(persistence::Connection& staging, std::string_view table, const std::optional<std::string>& video_id,
                 const std::optional<std::string>& run_id, StagedChunk& chunk) {
    // `video_id` and `run_id` go together: when the first is set the second is read as well, so
    // passing a video without a run is not allowed.
    TableRows rows;
    rows.table = std::string(table);
    // A table name cannot be bound as a parameter, so it is joined into the text; the callers take
    // it from the constant lists above. `SELECT *` fixes the column order, which the copy relies
    // on because its insert names no columns.
    auto statement = video_id ? staging.query("SELECT * FROM " + rows.table + " WHERE video_id = ?1 AND run_id = ?2",
                                              {*video_id, *run_id})
                              : staging.query("SELECT * FROM " + rows.table);
    if (!statement) return fail(statement.error());
    rows.columns = (*statement)->column_count();
    while (true) {
        auto step = (*statement)->step();
        if (!step) return fail(step.error());
        if (!*step) break;
        for (int column = 0; column < rows.columns; ++column) rows.cells.push_back((*statement)->column_value(column));
    }
    // A table without rows is still added; the copy skips it.
    chunk.tables.push_back(std::move(rows));
    return {};
}

// Writes the chunk's artifacts and thumbnails, then each video's runs in order
// through the run writer into a staging database in memory, and reads back
// its rows: the videos rows, the latest runs with the edits replayed and,
// when asked for, each earlier run as it stood before the next replaced it.
Result<StagedChunk> stage_chunk(const Plan& plan, std::size_t begin) {
    // Called on a worker thread with a reference to the plan, which therefore has to outlive the
    // call. File work is spread over further threads, while all SQLite work of the chunk stays on
    // this one.
    const FixtureLibrary& library = plan.library;
    // The last chunk is usually shorter, so its end is cut to the number of videos.
    const std::size_t end = std::min(begin + kChunkVideos, library.videos.size());
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // (video, run), each video's runs oldest first
    for (std::size_t v = begin; v < end; ++v) {
        for (std::size_t r = 0; r < library.videos[v].runs.size(); ++r) runs.emplace_back(v, r);
    }
    // Sized in advance so that each thread fills its own slot `k` without a lock, and so that the
    // rows keep the order of `runs` however the threads finish.
    std::vector<persistence::RunMetadataWrite> rows(runs.size());
    auto prepared = parallel_for(runs.size(), [&](std::size_t k) -> Status {
        const auto [video, run] = runs[k];
        auto row = prepare_run(library, library.videos[video], plan.extras[video], run);
        if (!row) return fail(row.error());
        rows[k] = std::move(*row);
        return {};
    });
    // The staging database is opened only after all files of the chunk are written, so a failed
    // artifact or thumbnail costs no database work.
    if (!prepared) return fail(prepared.error());

    auto staging = open_staging();
    if (!staging) return fail(staging.error());
    persistence::Connection& connection = *staging->connection;
    StagedChunk chunk;
    // The number of videos is no valid index, so the first run always counts as a new video and
    // gets its edits written.
    std::size_t previous_video = library.videos.size();
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const auto [index, run] = runs[k];
        const FixtureVideo& video = library.videos[index];
        // The runs of a video stand next to each other in `runs`, so its remembered edits are
        // written once, before its oldest run.
        if (index != previous_video) {
            previous_video = index;
            if (auto edits = write_remembered_edits(connection, video); !edits) {
                return fail("Failed remembering fixture edits: " + edits.error());
            }
        }
        // The writes go one by one in run order, because a later run replaces the earlier one and
        // the newest has to be last.
        if (auto written = persistence::write_run_metadata(connection, rows[k]); !written) {
            return fail("Failed writing fixture run " + rows[k].run_id + ": " + written.error());
        }
        // An earlier run is taken before the next run of the video replaces it.
        if (!library.options.earlier_runs_in_index || run + 1 == video.runs.size()) continue;
        // For a video with three runs, indices 0 and 1 are read here, each right after its own
        // write, and index 2 is left to the whole-table read below. Reading the last run here as
        // well would stage its rows twice.
        for (std::string_view table : kRunTables) {
            if (auto read = read_rows(connection, table, video.video_id, rows[k].run_id, chunk); !read) {
                return fail(read.error());
            }
        }
    }
    // Taken once at the end, when the tables hold the state after the last run of each video in
    // the chunk.
    for (std::string_view table : kLibraryTables) {
        if (auto read = read_rows(connection, table, std::nullopt, std::nullopt, chunk); !read)
            return fail(read.error());
    }
    return chunk;
}

// Copies staged rows into the library with one prepared insert per table.
class RowCopier {
public:
    // The connection is only referenced and has to outlive the copier, whose prepared statements
    // belong to it.
    explicit RowCopier(persistence::Connection& library) : library_(library) {}

    // Inserts the rows in their stored order. It opens no transaction of its own, so the caller
    // decides when the copied rows become permanent.
    Status copy(const TableRows& rows) {
        if (rows.cells.empty()) return {};
        // The statement is prepared on the first non-empty batch of a table and reused for later
        // chunks. Its parameter count comes from that first batch, so each batch of a table needs
        // the same number of columns, which holds because all staging databases share one schema.
        auto& statement = statements_[rows.table];
        if (!statement) {
            // Every staging database holds the seeded event definitions.
            std::string sql = (rows.table == "event_definitions" ? "INSERT OR IGNORE INTO " : "INSERT INTO ") +
                              rows.table + " VALUES (";
            // Numbers the parameters from 1. Three columns of `videos` give `INSERT INTO videos
            // VALUES (?1, ?2, ?3)`, so the staged column order has to match that of the library's
            // table.
            for (int column = 1; column <= rows.columns; ++column) {
                sql += (column > 1 ? ", ?" : "?") + std::to_string(column);
            }
            auto prepared = library_.prepare(sql + ")");
            if (!prepared) return fail(prepared.error());
            statement = std::move(*prepared);
        }
        // Never zero at this point, since a batch without cells has already returned; a zero step
        // would keep the loop below from advancing.
        const auto row_size = static_cast<std::size_t>(rows.columns);
        const std::span<const persistence::Value> cells(rows.cells);
        for (std::size_t at = 0; at < cells.size(); at += row_size) {
            if (auto bound = statement->bind_all(cells.subspan(at, row_size)); !bound) return bound;
            if (auto stepped = statement->step(); !stepped) return fail(stepped.error());
            // A statement that has been stepped must be reset before SQLite accepts new bindings
            // for the next row.
            if (auto reset = statement->reset(); !reset) return reset;
        }
        return {};
    }

private:
    persistence::Connection& library_;
    std::map<std::string, std::unique_ptr<persistence::Statement>> statements_;
};

// Name and creating statement of one index, kept so that the index can be made again exactly as
// the schema defined it.
struct IndexDefinition {
    std::string name;
    std::string sql;
};

// The secondary indexes of the tables that the copy fills, with the statements
// that made them: they are dropped for the copy and built once after it.
Result<std::vector<IndexDefinition>> library_table_indexes(persistence::Connection& connection) {
    // Indexes that SQLite makes itself for PRIMARY KEY and UNIQUE constraints have no SQL text and
    // cannot be dropped. Leaving them out also keeps those constraints enforced during the copy.
    auto statement = connection.query(
        "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
    if (!statement) return fail(statement.error());
    // Collected in full before returning, so the SELECT is finished when the caller starts to drop
    // indexes; SQLite refuses a drop while another statement on the connection is still reading.
    std::vector<IndexDefinition> indexes;
    while (true) {
        auto step = (*statement)->step();
        if (!step) return fail(step.error());
        if (!*step) break;
        auto name = (*statement)->read_text(0);
        auto table = (*statement)->read_text(1);
        auto sql = (*statement)->read_text(2);
        if (!name || !table || !sql) return fail("Failed reading the fixture schema's indexes.");
        // Indexes on other tables, such as those for cuts or locations, stay in place, since the
        // copy does not fill their tables.
        if (std::find(kLibraryTables.begin(), kLibraryTables.end(), *table) != kLibraryTables.end()) {
            indexes.push_back({std::move(*name), std::move(*sql)});
        }
    }
    return indexes;
}

// Artifacts, thumbnails and every run row, in one transaction of the library.
// The run writer looks through the whole index for videos with several runs
// before each write, which grows with the library; so the runs are written a
// chunk of videos at a time into staging databases in memory, on a few
// threads, and their rows are copied unchanged into the library in chunk order.
Status write_runs(const Plan& plan) {
    // This thread alone uses the library connection. Workers receive only the plan and hand back
    // plain rows, so no connection is shared between threads.
    const FixtureLibrary& library = plan.library;
    const std::string location = library.database_path().string();
    auto session = persistence::open_session(location, std::nullopt);
    if (!session) return fail(session.error());
    persistence::Connection& connection = *session->connection;
    if (auto schema = ensure_schema(connection, location); !schema) {
        return fail("Failed preparing fixture schema: " + schema.error());
    }
    // Room for every page the transaction changes: pages pushed out of a small
    // cache are written and read again.
    if (auto sized = connection.execute("PRAGMA cache_size = -524288"); !sized) {
        return fail("Failed sizing the fixture page cache: " + sized.error());
    }
    // Immediate mode takes the write lock now, so a competing writer shows up here and not halfway
    // through the copy. Dropping the indexes, copying and building them again all belong to this
    // one transaction, so other connections never see the tables without their indexes.
    auto transaction = connection.transaction(persistence::TransactionMode::Immediate);
    if (!transaction) return fail("Failed opening fixture transaction: " + transaction.error());
    auto indexes = library_table_indexes(connection);
    if (!indexes) return fail("Failed reading the fixture schema: " + indexes.error());
    for (const IndexDefinition& index : *indexes) {
        if (auto dropped = connection.execute("DROP INDEX " + index.name); !dropped) {
            return fail("Failed dropping index " + index.name + ": " + dropped.error());
        }
    }

    // Futures from `std::async` wait for their task when destroyed. On an early error return the
    // remaining chunks are therefore finished first, which keeps the referenced plan valid for
    // them.
    std::deque<std::future<Result<StagedChunk>>> pending;
    std::size_t next_begin = 0;
    // Keeps up to two chunks in flight, which also bounds the staged rows held in memory. With 300
    // videos, the chunks at 0 and 128 start at once, and the one at 256 starts when the first has
    // been taken.
    const auto launch_more = [&] {
        while (pending.size() < kStagingWorkers && next_begin < library.videos.size()) {
            pending.push_back(std::async(std::launch::async, stage_chunk, std::cref(plan), next_begin));
            next_begin += kChunkVideos;
        }
    };
    launch_more();
    RowCopier copier(connection);
    while (!pending.empty()) {
        // Waits for the oldest chunk even when a later one is ready, so the insertion order
        // follows the plan and not the speed of the threads.
        auto chunk = pending.front().get();
        pending.pop_front();
        if (!chunk) return fail(chunk.error());
        // The next chunk starts before this one is copied, so staging goes on while this thread is
        // busy with the library.
        launch_more();
        for (const TableRows& rows : chunk->tables) {
            if (auto copied = copier.copy(rows); !copied) {
                return fail("Failed copying staged " + rows.table + " rows: " + copied.error());
            }
        }
    }
    // Building an index once over the finished table is cheaper than updating it for every
    // inserted row. It has to happen before the commit, or the library would be left without these
    // indexes.
    for (const IndexDefinition& index : *indexes) {
        if (auto built = connection.execute(index.sql); !built) {
            return fail("Failed building index " + index.name + ": " + built.error());
        }
    }
    if (auto committed = transaction->commit(); !committed) {
        return fail("Failed committing fixture runs: " + committed.error());
    }
    return {};
}

// Gives the correction functions a fixed wall clock, so the stored times come from the plan. Only
// `wall_now` is set; the value is captured by copy because the function outlives this call.
persistence::CorrectionClocks clocks_at(std::int64_t unix_seconds) {
    persistence::CorrectionClocks clocks;
    clocks.wall_now = [unix_seconds] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
    };
    return clocks;
}

// Takes each correction through the same create and mark calls as the application's persistence
// code, once with the clock at its creation and once with the clock at its completion.
Status write_corrections(const Plan& plan) {
    const std::string location = plan.library.database_path().string();
    for (const auto& correction : plan.corrections) {
        const FixtureVideo& video = plan.library.videos[correction.video];
        persistence::AnalysisCorrectionRequest request;
        request.video_id = video.video_id;
        request.original_run_id = correction.original_run_id;
        request.requested_downsample_fps = 2.0;
        request.requested_downscale_height = 720;
        request.wrong_notes = correction.wrong_notes;
        request.expected_notes =
            correction.expected_notes.empty() ? std::nullopt : std::optional(correction.expected_notes);
        request.rules_hints = "Count a split S only when the quad inverts fully.";
        auto id =
            persistence::create_analysis_correction(location, std::nullopt, request, clocks_at(correction.created_at));
        if (!id) return fail(id.error());
        // Starts out as success. A correction with neither a reanalysis run nor an error text is
        // marked by no call and stays as it was created, and the check below passes.
        Status marked;
        // A reanalysis run decides first: if a correction carried both a run and an error text, it
        // would be marked as a success.
        if (correction.reanalysis_run_id) {
            marked = persistence::mark_analysis_correction_success(
                location, std::nullopt, *id, *correction.reanalysis_run_id, clocks_at(correction.completed_at));
        } else if (correction.error_text) {
            marked = persistence::mark_analysis_correction_failed(location, std::nullopt, *id, *correction.error_text,
                                                                  clocks_at(correction.completed_at));
        }
        if (!marked) return marked;
    }
    return {};
}

// Gives videos a saved pin, a suggestion or a recorded skip, each tied to the latest run. Each
// video therefore needs at least one run, and the runs have to be in the database already.
Status write_locations(const Plan& plan) {
    const persistence::DatabaseLocation location = plan.library.location();
    // Counts the recorded skips, which stop at three however large the library is.
    std::size_t skips = 0;
    for (std::size_t i = 0; i < plan.library.videos.size(); ++i) {
        const FixtureVideo& video = plan.library.videos[i];
        const VideoExtras& extras = plan.extras[i];
        const std::string& run_id = video.latest_run().run_id;
        if (video.location == FixtureLocationKind::Saved) {
            auto saved = locations::save_video_location(location, video.video_id, run_id, video.pin.latitude,
                                                        video.pin.longitude, video.pin.label);
            if (!saved) return fail(saved.error());
        } else if (video.location == FixtureLocationKind::Suggested) {
            locations::NewLocationSuggestion suggestion;
            suggestion.video_id = video.video_id;
            suggestion.run_id = run_id;
            suggestion.latitude = video.pin.latitude;
            suggestion.longitude = video.pin.longitude;
            suggestion.place_label = video.pin.label;
            suggestion.confidence = extras.suggestion_confidence;
            suggestion.evidence_count = extras.suggestion_evidence;
            auto saved = locations::save_location_suggestion(location, suggestion);
            if (!saved) return fail(saved.error());
        } else if (skips < 3 && video.index % 7 == 3) {
            // Reached by videos that have neither a pin nor a suggestion and whose index leaves 3
            // when divided by 7, so 3, 10, 17 and so on. The others without a location get no row
            // here.
            ++skips;
            if (auto done = locations::record_location_match_skip(location, video.video_id, run_id,
                                                                  locations::LocationMatchSkipReason::NoAnchors,
                                                                  std::string("No location anchors are stored yet."));
                !done) {
                return done;
            }
        }
    }
    return {};
}

// Turns the planned cuts into saved cuts with one call per cut. Clip order within a cut follows
// the plan.
Status write_saved_cuts(const Plan& plan) {
    const std::string location = plan.library.database_path().string();
    for (std::size_t k = 0; k < plan.cuts.size(); ++k) {
        const CutPlan& cut = plan.cuts[k];
        cuts::SavedCutInput input;
        input.cut_id = cut.cut_id;
        input.name = cut.name;
        for (std::size_t c = 0; c < cut.clips.size(); ++c) {
            const ClipPlan& clip = cut.clips[c];
            const FixtureVideo& video = plan.library.videos[clip.video];
            // The last run extras have to describe the same run as `latest_run()`, because the
            // clip takes its id from one and its frame rate and height from the other.
            const RunExtras& run = plan.extras[clip.video].runs.back();
            constexpr double kBefore = 3.0;
            constexpr double kAfter = 5.0;
            cuts::SavedCutClipInput entry;
            // Both parts of the id grow with `k * 100 + c`: cut 2, clip 3 ends in 203 in both. Ids
            // stay distinct as long as a cut has at most 100 clips; with more, clip 100 of cut 0
            // would equal clip 0 of cut 1.
            entry.clip_id = "cut-clip-" +
                            std::to_string(1'766'100'000'000'000'000LL + static_cast<long long>(k * 100 + c)) + "-" +
                            std::to_string(k * 100 + c);
            entry.source_surface = clip.surface;
            entry.source_video_id = video.video_id;
            entry.source_run_id = video.latest_run().run_id;
            entry.source_path = video.input_path;
            entry.event_offset_seconds = clip.anchor;
            // The window runs from 3 s before the anchor to 5 s after it, cut to the recording. An
            // anchor at 1.5 s in a 60 s video gives 0 to 6.5 s.
            entry.start_offset_seconds = std::max(clip.anchor - kBefore, 0.0);
            entry.end_offset_seconds = std::min(clip.anchor + kAfter, video.duration_seconds);
            // Computed from the clamped window and rounded to whole seconds, halves upwards here.
            // For the anchor at 1.5 s this gives 2 s before and 5 s after, so the value can differ
            // slightly from the exact offsets.
            entry.before_seconds = static_cast<std::int64_t>(std::lround(clip.anchor - entry.start_offset_seconds));
            entry.after_seconds = static_cast<std::int64_t>(std::lround(entry.end_offset_seconds - clip.anchor));
            entry.source_label = clip.label + " [" + clock_text(entry.start_offset_seconds) + "-" +
                                 clock_text(entry.end_offset_seconds) + "]";
            entry.source_processed_fps = run.processed_fps;
            // Without a processed height the field is left unset and no zero is stored.
            if (run.processed_height) entry.source_processed_height = static_cast<std::int64_t>(*run.processed_height);
            input.clips.push_back(std::move(entry));
        }
        auto saved = cuts::upsert_saved_cut(location, std::nullopt, std::move(input));
        if (!saved) return fail(saved.error());
    }
    return {};
}

// Saves the drone name groups and the prompt context, which belong to the library as a whole and
// not to one video.
Status write_library_settings(const FixtureLibrary& library) {
    for (std::size_t g = 0; g < library.drone_groups.size(); ++g) {
        const FixtureDroneGroup& group = library.drone_groups[g];
        canonical::SaveCanonicalGroupRequest request;
        request.dimension = std::string(canonical::kDroneNameDimension);
        request.display_name = group.display_name;
        request.raw_values = group.raw_values;
        // The last group is marked `ai` and the ones before it `manual`: of three groups, two are
        // manual and the third is `ai`. A single group is `ai`, so both sources appear only from
        // two groups on.
        request.source = g + 1 == library.drone_groups.size() ? "ai" : "manual";
        auto saved = canonical::save_canonical_group(request, library.location());
        if (!saved) return fail(saved.error());
    }
    return processor::persistence::prompts::save_user_prompt_context(library.database_path().string(), std::nullopt,
                                                                     library.prompt_context, "manual");
}

// Refuses a folder that already holds a database file or any artifact, so generation does not mix
// with an existing library. An existing data folder or an empty artifact folder is accepted.
Status check_empty_target(const FixtureLibrary& library) {
    std::error_code error;
    if (fs::exists(library.database_path(), error)) {
        return fail("Fixture library folder already holds a library: " + library.data_dir.string());
    }
    if (fs::exists(library.artifact_root(), error) && !fs::is_empty(library.artifact_root(), error)) {
        return fail("Fixture library folder already holds artifacts: " + library.artifact_root().string());
    }
    return {};
}

// ---- The cache ----

class FileLock {
public:
    // Blocks until the lock is free. Each call opens the file anew, and `flock` belongs to that
    // open file, so the lock excludes other processes as well as other threads of this one.
    // Close-on-exec keeps started programs from inheriting the descriptor and holding the lock
    // longer than intended.
    static Result<FileLock> acquire(const fs::path& path) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return fail("Failed opening fixture lock '" + path.string() + "': " + std::strerror(errno));
        while (::flock(fd, LOCK_EX) != 0) {
            // A signal can interrupt the wait without anything being wrong, so the call is
            // repeated.
            if (errno == EINTR) continue;
            // Copied before the descriptor is closed, since closing may change `errno`.
            const std::string message = std::strerror(errno);
            ::close(fd);
            return fail("Failed locking fixture cache '" + path.string() + "': " + message);
        }
        return FileLock(fd);
    }
    // The source is left with -1, so just one object closes the descriptor. Moving is needed to
    // hand the lock out inside a Result; assignment is removed so that a held lock cannot be
    // overwritten.
    FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock& operator=(FileLock&&) = delete;
    ~FileLock() {
        // Closing the descriptor releases the lock. The lock file itself stays on disk for the
        // next caller.
        if (fd_ >= 0) ::close(fd_);
    }

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Names the cache folder after the options that shape the library and the generator version. With
// 40 videos, 5 with media, seed 7, thumbnails, no earlier runs and time 3600 it begins
// `library-40v-5m-s7-to-at3600-`. An option that changes the output but is absent here would let
// different libraries share a folder.
std::string cache_key(const FixtureLibraryOptions& options) {
    return "library-" + std::to_string(options.videos) + "v-" + std::to_string(options.media_videos) + "m-s" +
           std::to_string(options.seed) + "-" + (options.thumbnails ? "t" : "n") +
           (options.earlier_runs_in_index ? "e" : "o") + "-at" + std::to_string(fixture_library_now(options)) + "-" +
           kFixtureGeneratorVersion;
}

// File whose presence marks a finished cache folder; only its existence is tested, not its
// content.
constexpr std::string_view kCompleteMarker = "complete";

}  // namespace

std::size_t FixtureLibrary::run_count() const {
    std::size_t count = 0;
    for (const auto& video : videos) count += video.runs.size();
    return count;
}

// An explicit time is used unchanged. Otherwise the clock is cut down to the full hour, 7250
// becoming 7200, so calls within the same hour get the same cache key and a later hour gets a new
// one.
std::int64_t fixture_library_now(const FixtureLibraryOptions& options) {
    if (options.now) return *options.now;
    const auto clock =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return clock - clock % 3600;
}

// Both video limits are inclusive, and zero media videos is valid. The cache calls this before it
// creates any folder.
Status validate_fixture_options(const FixtureLibraryOptions& options) {
    if (options.videos < kMinFixtureVideos || options.videos > kMaxFixtureVideos) {
        return fail("Fixture library needs between " + std::to_string(kMinFixtureVideos) + " and " +
                    std::to_string(kMaxFixtureVideos) + " videos.");
    }
    if (options.media_videos < 0 || options.media_videos > options.videos) {
        return fail("Fixture library media videos must be between 0 and the number of videos.");
    }
    return {};
}

// Returns the description of a library without calling the writers. The cache uses it to describe
// a library that is already on disk.
Result<FixtureLibrary> plan_fixture_library(const fs::path& data_dir, const FixtureLibraryOptions& options) {
    auto plan = make_plan(data_dir, options);
    if (!plan) return fail(plan.error());
    return std::move(plan->library);
}

// Generates into a folder that holds no library yet. It does not clean up after a failure, so what
// was written until then stays; the cache removes such remains on its next call with the same
// options.
Result<FixtureLibrary> generate_fixture_library(const fs::path& data_dir, const FixtureLibraryOptions& options) {
    auto plan = make_plan(data_dir, options);
    if (!plan) return fail(plan.error());
    // Refers into the plan, whose library is moved out in the last line, so it must not be used
    // after that.
    const FixtureLibrary& library = plan->library;
    if (auto empty = check_empty_target(library); !empty) return fail(empty.error());
    // The data folder comes before the ones usually placed within it, and each is set to
    // owner-only access on its own.
    for (const auto& folder : {library.data_dir, library.database_path().parent_path(), library.artifact_root()}) {
        if (auto made = make_folder(folder, fs::perms::owner_all); !made) return fail(made.error());
    }
    if (auto media = write_media(*plan); !media) return fail(media.error());
    if (auto runs = write_runs(*plan); !runs) return fail(runs.error());
    // Held open so that the writers below, each with a connection of its own,
    // do not checkpoint and remove the write-ahead log every time they close.
    auto keeper = persistence::open_session(library.database_path().string(), std::nullopt);
    if (!keeper) return fail(keeper.error());
    if (auto done = write_corrections(*plan); !done) return fail("Failed writing corrections: " + done.error());
    if (auto done = write_locations(*plan); !done) return fail("Failed writing locations: " + done.error());
    if (auto done = write_saved_cuts(*plan); !done) return fail("Failed writing saved cuts: " + done.error());
    if (auto done = write_library_settings(library); !done)
        return fail("Failed writing library settings: " + done.error());
    return std::move(plan->library);
}

// The environment variable wins when it is set and not empty. The fallback carries the user id,
// because the folder is made owner-only and a name shared between users would lock out all but the
// first.
fs::path fixture_cache_root() {
    if (const char* tmp = std::getenv("ORVANE_TEST_TMP"); tmp != nullptr && *tmp != '\0') {
        return fs::path(tmp) / "fixture-libraries";
    }
    return system_temp_dir() / ("orvane-fixture-libraries-" + std::to_string(::getuid()));
}

// Returns a library for these options, generating it on the first call and planning it again on
// later ones. The returned library is shared by all callers with the same key, so a test that
// changes it affects the others.
Result<FixtureLibrary> fixture_library_cached(const FixtureLibraryOptions& options) {
    if (auto valid = validate_fixture_options(options); !valid) return fail(valid.error());
    const fs::path root = fixture_cache_root();
    if (auto made = make_folder(root, fs::perms::owner_all); !made) return fail(made.error());
    const std::string key = cache_key(options);
    // The lock file lies beside the cache folder, not in it, so clearing the folder leaves it
    // alone. It is held until this function returns, so a second caller with the same key waits
    // and then finds the marker, while other keys proceed independently.
    auto lock = FileLock::acquire(root / (key + ".lock"));
    if (!lock) return fail(lock.error());
    const fs::path folder = root / key;
    const fs::path data_dir = folder / "orvane";
    std::error_code error;
    // On a hit nothing is read back from the database; the description is planned again. This
    // relies on the same options and folder giving the same plan as when the files were written.
    if (fs::exists(folder / kCompleteMarker, error)) return plan_fixture_library(data_dir, options);

    // A folder without the marker is left over from a generation that did not finish. It has to
    // go, because the generator refuses a target that already holds a database or artifacts.
    fs::remove_all(folder, error);
    if (error) return fail("Failed clearing fixture cache '" + folder.string() + "': " + error.message());
    auto library = generate_fixture_library(data_dir, options);
    if (!library) return library;
    // Written only after everything else has succeeded. Written earlier, it would make a partial
    // library look complete after an interruption.
    if (auto marked = write_plain_file(folder / kCompleteMarker, key); !marked) return fail(marked.error());
    return library;
}

}  // namespace orvane::testing
