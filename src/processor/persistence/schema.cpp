// Ensure steps of the library index schema. Every statement is idempotent, so
// a step may run in full whenever it is asked to; the steps of one call are
// gathered and sent in as few batches as the column scans allow, and a
// process runs each step on a database once while its schema stays as it was.
#include "processor/persistence/schema.hpp"

#include <sys/stat.h>

#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "processor/analytics/event_taxonomy.hpp"
#include "processor/persistence/backfill.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/name_key.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence {

std::string schema_sql::create_video_outputs_drone_name_key_index_sql() {
    return "CREATE INDEX IF NOT EXISTS idx_video_outputs_drone_name_key ON video_outputs(" +
           name_key_sql("drone_name") + ")";
}

namespace {

// The creation time of run `alias` as the latest-run order reads it.
std::string created_seconds_sql(const std::string& alias) {
    const std::string c = alias + ".created_at";
    return "COALESCE(CASE WHEN trim(" + c + ") <> '' AND trim(" + c + ") NOT GLOB '*[^0-9]*' THEN CAST(trim(" + c +
           ") AS INTEGER) ELSE CAST(strftime('%s', " + c + ") AS INTEGER) END, 0)";
}

std::string earliest_event_sql(const std::string& video, const std::string& run) {
    return "(SELECT MIN(CAST(e.absolute_event_ts AS INTEGER)) FROM run_event_extractions e WHERE e.video_id = " +
           video + " AND e.run_id = " + run + ")";
}

// Ranks the runs of the videos that `where` names and takes their earliest
// event times and the longest duration among their newer runs.
std::string rank_runs_sql(const std::string& where) {
    const std::string newer = "FROM video_outputs o WHERE o.video_id = video_outputs.video_id AND (" +
                              created_seconds_sql("o") + ", o.run_id) > (" + created_seconds_sql("video_outputs") +
                              ", video_outputs.run_id)";
    return "UPDATE video_outputs SET run_rank = CASE WHEN EXISTS (SELECT 1 FROM video_outputs t WHERE t.video_id = "
           "video_outputs.video_id AND lower(t.created_at) = 'now') THEN NULL ELSE (SELECT count(*) " +
           newer + ") END, newer_max_duration = (SELECT MAX(CASE WHEN o.video_duration_seconds IS NULL THEN 9e999 "
           "ELSE CAST(o.video_duration_seconds AS REAL) END) " +
           newer + "), earliest_event_ts = " + earliest_event_sql("video_outputs.video_id", "video_outputs.run_id") +
           " WHERE " + where;
}

// Takes the earliest event time of one run again, writing only a change.
std::string retime_run_sql(const std::string& row) {
    const std::string earliest = earliest_event_sql(row + ".video_id", row + ".run_id");
    return "UPDATE video_outputs SET earliest_event_ts = " + earliest + " WHERE video_id = " + row +
           ".video_id AND run_id = " + row + ".run_id AND earliest_event_ts IS NOT " + earliest;
}

}  // namespace

const std::array<std::string, 6>& schema_sql::run_order_trigger_sql() {
    static const std::array<std::string, 6> statements = {
        "CREATE TRIGGER IF NOT EXISTS trg_video_outputs_run_order_insert AFTER INSERT ON video_outputs BEGIN " +
            rank_runs_sql("video_id = NEW.video_id") + "; END",
        "CREATE TRIGGER IF NOT EXISTS trg_video_outputs_run_order_delete AFTER DELETE ON video_outputs BEGIN " +
            rank_runs_sql("video_id = OLD.video_id") + "; END",
        "CREATE TRIGGER IF NOT EXISTS trg_video_outputs_run_order_update AFTER UPDATE OF video_id, run_id, created_at, "
        "video_duration_seconds ON video_outputs BEGIN " +
            rank_runs_sql("video_id = OLD.video_id") + "; " + rank_runs_sql("video_id = NEW.video_id") + "; END",
        // Taken whole rather than compared with the new time, so that a row
        // an insert replaced is forgotten too.
        "CREATE TRIGGER IF NOT EXISTS trg_run_event_extractions_earliest_insert AFTER INSERT ON "
        "run_event_extractions BEGIN " +
            retime_run_sql("NEW") + "; END",
        "CREATE TRIGGER IF NOT EXISTS trg_run_event_extractions_earliest_delete AFTER DELETE ON "
        "run_event_extractions WHEN OLD.absolute_event_ts IS NOT NULL BEGIN " +
            retime_run_sql("OLD") + "; END",
        "CREATE TRIGGER IF NOT EXISTS trg_run_event_extractions_earliest_update AFTER UPDATE OF video_id, run_id, "
        "absolute_event_ts ON run_event_extractions BEGIN " +
            retime_run_sql("OLD") + "; " + retime_run_sql("NEW") + "; END",
    };
    return statements;
}

const std::string& schema_sql::fill_run_order_sql() {
    static const std::string sql = rank_runs_sql("run_rank IS NULL");
    return sql;
}

namespace {

namespace sql = schema_sql;

struct ColumnMigration {
    std::string_view name;
    std::string_view alter_sql;
    std::string_view error_prefix;
};

struct ColumnScanErrors {
    std::string_view query;
    std::string_view row;
    std::string_view name;
};

constexpr ColumnMigration kVideoOutputsColumns[] = {
    {"analytics_index_version",
     "ALTER TABLE video_outputs ADD COLUMN analytics_index_version TEXT NOT NULL DEFAULT '1.0.0'",
     "Failed adding analytics_index_version column: "},
    {"processed_fps", "ALTER TABLE video_outputs ADD COLUMN processed_fps REAL", "Failed adding processed_fps column: "},
    {"processed_height", "ALTER TABLE video_outputs ADD COLUMN processed_height INTEGER",
     "Failed adding processed_height column: "},
    {"extracted_datetime", "ALTER TABLE video_outputs ADD COLUMN extracted_datetime TEXT",
     "Failed adding extracted_datetime column: "},
    {"extracted_datetime_source", "ALTER TABLE video_outputs ADD COLUMN extracted_datetime_source TEXT",
     "Failed adding extracted_datetime_source column: "},
    {"extracted_ts", "ALTER TABLE video_outputs ADD COLUMN extracted_ts INTEGER", "Failed adding extracted_ts column: "},
    {"drone_name", "ALTER TABLE video_outputs ADD COLUMN drone_name TEXT", "Failed adding drone_name column: "},
    {"video_summary", "ALTER TABLE video_outputs ADD COLUMN video_summary TEXT", "Failed adding video_summary column: "},
    {"keyframe_timestamp", "ALTER TABLE video_outputs ADD COLUMN keyframe_timestamp TEXT",
     "Failed adding keyframe_timestamp column: "},
    {"thumbnail_uri", "ALTER TABLE video_outputs ADD COLUMN thumbnail_uri TEXT", "Failed adding thumbnail_uri column: "},
    {"vtx_type", "ALTER TABLE video_outputs ADD COLUMN vtx_type TEXT", "Failed adding vtx_type column: "},
    {"video_duration_seconds", "ALTER TABLE video_outputs ADD COLUMN video_duration_seconds REAL",
     "Failed adding video_duration_seconds column: "},
    // Where the backfill stands with the row: 0 not yet, 1 done, 2 waiting for its artifact file.
    {"backfill_state", "ALTER TABLE video_outputs ADD COLUMN backfill_state INTEGER NOT NULL DEFAULT 0",
     "Failed adding backfill_state column: "},
    // 1 once the pilot set or removed the run's key frame: neither it nor the
    // thumbnail is filled in again from the analysis.
    {"keyframe_edited", "ALTER TABLE video_outputs ADD COLUMN keyframe_edited INTEGER NOT NULL DEFAULT 0",
     "Failed adding keyframe_edited column: "},
};
constexpr ColumnScanErrors kVideoOutputsScan = {
    "Failed reading video_outputs schema: ",
    "Failed iterating video_outputs schema: ",
    "Failed reading schema column name: ",
};

// The run order columns, which the run order step adds with its triggers.
constexpr ColumnMigration kRunOrderColumns[] = {
    {"run_rank", "ALTER TABLE video_outputs ADD COLUMN run_rank INTEGER", "Failed adding run_rank column: "},
    {"earliest_event_ts", "ALTER TABLE video_outputs ADD COLUMN earliest_event_ts INTEGER",
     "Failed adding earliest_event_ts column: "},
    {"newer_max_duration", "ALTER TABLE video_outputs ADD COLUMN newer_max_duration REAL",
     "Failed adding newer_max_duration column: "},
};

constexpr ColumnMigration kManualOverrideColumns[] = {
    {"keyframe_timestamp", "ALTER TABLE video_manual_overrides ADD COLUMN keyframe_timestamp TEXT",
     "Failed adding keyframe_timestamp column to video_manual_overrides: "},
};
constexpr ColumnScanErrors kManualOverrideScan = {
    "Failed inspecting video_manual_overrides columns: ",
    "Failed reading video_manual_overrides column info: ",
    "Failed reading video_manual_overrides column name: ",
};

constexpr ColumnMigration kSavedCutClipColumns[] = {
    {"event_offset_seconds", "ALTER TABLE saved_cut_clips ADD COLUMN event_offset_seconds REAL",
     "Failed adding saved_cut_clips event_offset_seconds column: "},
    {"before_seconds", "ALTER TABLE saved_cut_clips ADD COLUMN before_seconds INTEGER",
     "Failed adding saved_cut_clips before_seconds column: "},
    {"after_seconds", "ALTER TABLE saved_cut_clips ADD COLUMN after_seconds INTEGER",
     "Failed adding saved_cut_clips after_seconds column: "},
};
constexpr ColumnScanErrors kSavedCutClipScan = {
    "Failed reading saved_cut_clips schema: ",
    "Failed iterating saved_cut_clips schema rows: ",
    "Failed reading saved_cut_clips column name: ",
};

constexpr ColumnMigration kPromptVersionColumns[] = {
    {"change_summary", "ALTER TABLE prompt_versions ADD COLUMN change_summary TEXT NOT NULL DEFAULT ''",
     "Failed adding prompt_versions.change_summary column: "},
    {"summary_model", "ALTER TABLE prompt_versions ADD COLUMN summary_model TEXT",
     "Failed adding prompt_versions.summary_model column: "},
};
constexpr ColumnScanErrors kPromptVersionScan = {
    "Failed reading prompt_versions schema: ",
    "Failed iterating prompt_versions schema rows: ",
    "Failed reading prompt_versions column name: ",
};

constexpr ColumnMigration kAnalysisCorrectionColumns[] = {
    {"learning_resolved_at", "ALTER TABLE analysis_corrections ADD COLUMN learning_resolved_at TEXT",
     "Failed adding learning_resolved_at column: "},
    {"learning_resolution_action", "ALTER TABLE analysis_corrections ADD COLUMN learning_resolution_action TEXT",
     "Failed adding learning_resolution_action column: "},
};
constexpr ColumnScanErrors kAnalysisCorrectionScan = {
    "Failed reading analysis_corrections schema: ",
    "Failed iterating analysis_corrections schema rows: ",
    "Failed reading analysis_corrections column name: ",
};

constexpr ColumnMigration kRunEventExtractionColumns[] = {
    {"manual_event_id", "ALTER TABLE run_event_extractions ADD COLUMN manual_event_id TEXT",
     "Failed adding manual_event_id column: "},
};
constexpr ColumnScanErrors kRunEventExtractionScan = {
    "Failed reading run_event_extractions schema: ",
    "Failed iterating run_event_extractions schema: ",
    "Failed reading run_event_extractions column name: ",
};

// A stored description survives reseeding unless it is NULL or blank.
constexpr std::string_view kSeedEventDefinition =
    "INSERT INTO event_definitions (event_key, display_name, description, sort_order) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(event_key) DO UPDATE SET "
    "display_name = excluded.display_name, "
    "description = CASE WHEN event_definitions.description IS NULL OR trim(event_definitions.description) = '' "
    "THEN excluded.description ELSE event_definitions.description END, "
    "sort_order = excluded.sort_order";
constexpr std::string_view kSeedObjectDefinition =
    "INSERT OR IGNORE INTO object_definitions (object_key, display_name, sort_order) VALUES (?1, ?2, ?3)";
constexpr std::string_view kSeedLocationDefinition =
    "INSERT OR IGNORE INTO location_definitions (location_key, display_name, sort_order) VALUES (?1, ?2, ?3)";

struct RetiredKeyDelete {
    std::string_view sql;
    std::string_view error_prefix;
};

constexpr RetiredKeyDelete kRetiredKeyDeletes[] = {
    {"DELETE FROM video_manual_timeline_events WHERE event_key = ?1",
     "Failed deleting retired manual timeline events for event_key="},
    {"DELETE FROM run_event_extractions WHERE event_key = ?1",
     "Failed deleting retired run event extractions for event_key="},
    {"DELETE FROM video_event_type_overrides WHERE source_event_key = ?1 OR target_event_key = ?1",
     "Failed deleting retired event overrides for event_key="},
    {"DELETE FROM event_definitions WHERE event_key = ?1", "Failed deleting retired event definition for event_key="},
};

//! The object a CREATE ... IF NOT EXISTS or DROP ... IF EXISTS statement
//! names, when it names one plainly (no quotes, no schema, not temporary).
struct ConditionalSchemaTarget {
    bool creates = false;
    std::string type;  //!< as sqlite_master names it: "table", "index", "trigger", "view"
    std::string name;
};

std::optional<ConditionalSchemaTarget> conditional_schema_target(std::string_view sql) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const auto name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    // The leading words, as written, each followed by white space or the end.
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (words.size() < 8) {
        while (at < sql.size() && space(sql[at])) ++at;
        const std::size_t start = at;
        while (at < sql.size() && name_char(sql[at])) ++at;
        if (at == start || (at < sql.size() && !space(sql[at]))) break;
        words.push_back(sql.substr(start, at - start));
    }
    const auto is = [&](std::size_t i, std::string_view word) {
        return i < words.size() && to_ascii_lower(words[i]) == word;
    };
    ConditionalSchemaTarget target;
    std::size_t next = 1;
    if (is(0, "create")) {
        target.creates = true;
        if (is(next, "unique")) ++next;
    } else if (!is(0, "drop")) {
        return std::nullopt;
    }
    if (next >= words.size()) return std::nullopt;
    target.type = to_ascii_lower(words[next++]);
    if (target.type != "table" && target.type != "index" && target.type != "trigger" && target.type != "view") {
        return std::nullopt;
    }
    if (!is(next++, "if") || (target.creates && !is(next++, "not")) || !is(next++, "exists")) return std::nullopt;
    // "main.t", "t(" or a quoted name ends no word here and is left to the statement.
    if (next >= words.size()) return std::nullopt;
    target.name = std::string(words[next]);
    return target;
}

// ---- parts done once per process and database --------------------------------

// The parts of the steps that write rows rather than make schema: run by
// ensure_schema_once at most once per process and database, however often
// the schema moves and whichever step comes first.
constexpr std::string_view kVocabularySeedsPart = "vocabulary seeds";
constexpr std::string_view kBackfillPart = "extracted_datetime backfill";

struct CompletedParts {
    std::mutex mutex;
    std::set<std::pair<std::string, std::string>> done;  // (database, part)
};

CompletedParts& completed_parts() {
    // Never destroyed: a worker may finish a step while the process exits.
    static auto* const parts = new CompletedParts;
    return *parts;
}

// While ensure_schema_once runs a step on a database: its key, and the
// parts the step ran, to be counted done once it has succeeded.
struct OnceContext {
    std::string database;
    std::set<std::string_view> ran;
};
thread_local OnceContext* t_once_context = nullptr;

// The statements of one or more ensure steps, in their order. Run, they go
// out in batches: the columns of every scanned table are read first, and a
// batch ends early only where a scanned table did not exist yet (it is read
// again once the statements before it have made it) or where the backfill
// has to read the rows those statements left.
class SchemaProgram {
public:
    // The words in front of the errors of everything added while it lives.
    class Scope {
    public:
        Scope(SchemaProgram& program, std::string_view prefix) : program_(program) {
            program_.scopes_.push_back(program_.scopes_[program_.open_scopes_.back()] + std::string(prefix));
            program_.open_scopes_.push_back(program_.scopes_.size() - 1);
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ~Scope() { program_.open_scopes_.pop_back(); }

    private:
        SchemaProgram& program_;
    };

    // Everything added while it lives is a part run once per process and
    // database under ensure_schema_once.
    class OncePart {
    public:
        OncePart(SchemaProgram& program, std::string_view part) : program_(program) { program_.once_ = part; }
        OncePart(const OncePart&) = delete;
        OncePart& operator=(const OncePart&) = delete;
        ~OncePart() { program_.once_ = {}; }

    private:
        SchemaProgram& program_;
    };

    //! `sql` and `error_prefix` must outlive the program.
    void statement(std::string_view sql, std::string_view error_prefix, std::vector<Value> params = {}) {
        Entry entry = make(Kind::Statement, sql, error_prefix);
        entry.params = std::move(params);
        entries_.push_back(std::move(entry));
    }
    void statement_with_prefix(std::string_view sql, std::string error_prefix, std::vector<Value> params) {
        Entry entry = make(Kind::Statement, sql, {});
        entry.owned_prefix = std::move(error_prefix);
        entry.params = std::move(params);
        entries_.push_back(std::move(entry));
    }
    //! An index over the creation time: a row whose created_at reads "now"
    //! makes SQLite refuse it, and such a table stays without the index (the
    //! queries only get slower) rather than blocking the schema.
    void time_index(std::string_view sql, std::string_view error_prefix, std::string_view name) {
        Entry entry = make(Kind::TimeIndex, sql, error_prefix);
        entry.table = std::string(name);
        entries_.push_back(std::move(entry));
    }
    //! Reads the table's column names with PRAGMA table_info and adds each
    //! missing column in list order. A table that does not exist lists no
    //! columns, so every ALTER runs and the first one reports the missing table.
    void columns(std::string_view table, std::span<const ColumnMigration> migrations,
                 const ColumnScanErrors& errors) {
        Entry entry = make(Kind::Columns, {}, {});
        entry.table = std::string(table);
        entry.migrations = migrations;
        entry.scan_errors = errors;
        entries_.push_back(std::move(entry));
    }
    //! A statement a local database runs only when `probe` finds a row; one
    //! that gathers batches sends it unasked, as asking costs a request.
    void statement_when(std::string_view probe, std::string_view sql, std::string_view error_prefix) {
        Entry entry = make(Kind::StatementWhen, sql, error_prefix);
        entry.probe = probe;
        entries_.push_back(std::move(entry));
    }
    //! Fills empty derived fields of the stored runs (backfill.hpp).
    void backfill() {
        Entry entry = make(Kind::Backfill, {}, {});
        entry.once = kBackfillPart;
        entries_.push_back(std::move(entry));
    }

    //! Runs the statements, each committing by itself unless the caller has a
    //! transaction open.
    Status run(Connection& connection) const { return Runner(*this, connection, std::nullopt).run(); }
    //! Runs them in one transaction: all or, on a failure, none.
    Status run_atomically(Connection& connection, TransactionMode mode) const {
        return Runner(*this, connection, mode).run();
    }

private:
    enum class Kind { Statement, StatementWhen, TimeIndex, Columns, Backfill };

    struct Entry {
        Kind kind = Kind::Statement;
        std::string_view sql;
        std::string_view probe;  // of a statement run only when it finds a row
        std::size_t scope = 0;  // in scopes_
        std::string_view own_prefix;
        std::string owned_prefix;  // in place of own_prefix when not empty
        std::vector<Value> params;
        std::string table;  // of a column step; the index name of a time index
        std::span<const ColumnMigration> migrations;
        ColumnScanErrors scan_errors{};
        std::string_view once;  // the part run once per process and database it belongs to
    };

    Entry make(Kind kind, std::string_view sql, std::string_view error_prefix) const {
        Entry entry;
        entry.kind = kind;
        entry.sql = sql;
        entry.scope = open_scopes_.back();
        entry.own_prefix = error_prefix;
        entry.once = once_;
        return entry;
    }

    //! The words in front of the entry's errors.
    std::string prefix_of(const Entry& entry) const {
        return scopes_[entry.scope] + (entry.owned_prefix.empty() ? std::string(entry.own_prefix) : entry.owned_prefix);
    }

    class Runner {
    public:
        Runner(const SchemaProgram& program, Connection& connection, std::optional<TransactionMode> mode)
            : program_(program), connection_(connection), mode_(mode), direct_(!connection.gathers_batches()) {}

        Status run() {
            if (!direct_) {
                read_ahead();
            } else if (mode_) {
                auto opened = connection_.transaction(*mode_);
                if (!opened) return fail(std::string(kOpenError) + opened.error());
                transaction_ = std::move(*opened);
            }
            for (const Entry& entry : program_.entries_) {
                if (done_before(entry)) continue;
                Status done = {};
                switch (entry.kind) {
                    case Kind::Statement: done = add(entry.sql, entry.params, entry); break;
                    case Kind::StatementWhen: done = add_when_found(entry); break;
                    case Kind::TimeIndex: last_.reset(); done = time_index(entry); break;
                    case Kind::Columns: last_.reset(); done = columns(entry); break;
                    case Kind::Backfill: last_.reset(); done = backfill(entry); break;
                }
                if (!done) return done;
            }
            return finish();
        }

    private:
        using Scan = tl::expected<std::vector<TableColumn>, ProbeError>;

        // A part done once per process that this process has done on the
        // database; a part about to run is noted as run by the step.
        static bool done_before(const Entry& entry) {
            if (entry.once.empty() || t_once_context == nullptr) return false;
            {
                CompletedParts& parts = completed_parts();
                std::lock_guard lock(parts.mutex);
                if (parts.done.contains({t_once_context->database, std::string(entry.once)})) return true;
            }
            t_once_context->ran.insert(entry.once);
            return false;
        }

        // The columns of the scanned tables and, when video_outputs has every
        // column the backfill reads, the backfill's updates, as they are before
        // anything runs.
        void read_ahead() {
            for (const Entry& entry : program_.entries_) {
                if (entry.kind == Kind::Columns && !scans_.contains(entry.table)) {
                    scans_.emplace(entry.table, connection_.table_columns(entry.table));
                }
            }
            for (const Entry& entry : program_.entries_) {
                if (entry.kind != Kind::Backfill || done_before(entry)) continue;
                const auto scan = scans_.find("video_outputs");
                if (scan == scans_.end() || !scan->second || !missing_columns(*scan->second, kVideoOutputsColumns).empty()) {
                    break;
                }
                auto updates = backfill_row_updates(connection_);
                if (updates) early_backfill_ = std::move(*updates);
                break;
            }
        }

        // CREATE ... IF NOT EXISTS of an object the schema holds, or DROP ...
        // IF EXISTS of one it lacks.
        // An object this run drops or creates itself is not judged by the schema as it was.
        bool changes_nothing(std::string_view sql) {
            const auto target = conditional_schema_target(sql);
            if (!target || !connection_.schema_known_current()) return false;
            if (!touched_.insert(target->name).second) return false;
            auto exists = object_exists(target->type, target->name);
            if (!exists || *exists != target->creates) return false;
            touched_.erase(target->name);
            return true;
        }

        // A local database lists its objects once per run: one read costs
        // less than parsing the statements that would change nothing.
        tl::expected<bool, ProbeError> object_exists(const std::string& type, const std::string& name) {
            if (!direct_) return connection_.schema_object_exists(type, name);
            if (!objects_) {
                auto rows = connection_.query("SELECT type, lower(name) FROM sqlite_master");
                if (!rows) return tl::unexpected(ProbeError{ProbeError::Stage::Query, rows.error()});
                std::set<std::pair<std::string, std::string>> listed;
                for (;;) {
                    auto row = (*rows)->step();
                    if (!row) return tl::unexpected(ProbeError{ProbeError::Stage::Row, row.error()});
                    if (!*row) break;
                    auto listed_type = (*rows)->read_text(0);
                    auto listed_name = (*rows)->read_text(1);
                    if (!listed_type || !listed_name) return tl::unexpected(ProbeError{ProbeError::Stage::Name, {}});
                    listed.emplace(std::move(*listed_type), std::move(*listed_name));
                }
                objects_ = std::move(listed);
            }
            return objects_->contains({type, to_ascii_lower(name)});
        }

        static std::vector<const ColumnMigration*> missing_columns(const std::vector<TableColumn>& present,
                                                                   std::span<const ColumnMigration> wanted) {
            std::vector<const ColumnMigration*> missing;
            for (const auto& migration : wanted) {
                const bool seen = std::any_of(present.begin(), present.end(),
                                              [&](const TableColumn& column) { return column.name == migration.name; });
                if (!seen) missing.push_back(&migration);
            }
            return missing;
        }

        // A statement of the program: run at once on a database that does
        // not gather batches, gathered for the next batch on one that does
        // unless the schema shows it would change nothing.
        Status add(std::string_view sql, std::span<const Value> params, const Entry& entry,
                   std::string_view more_prefix = {}) {
            if (params.empty() && changes_nothing(sql)) return {};
            if (!direct_) {
                pending_.add(std::string(sql), std::vector<Value>(params.begin(), params.end()),
                             program_.prefix_of(entry) + std::string(more_prefix));
                return {};
            }
            if (auto done = execute_now(sql, params); !done) {
                return fail(program_.prefix_of(entry) + std::string(more_prefix) + done.error());
            }
            return {};
        }

        Status add_when_found(const Entry& entry) {
            if (direct_) {
                last_.reset();
                auto found = connection_.query(entry.probe).and_then([](std::unique_ptr<Statement> rows) {
                    return rows->step();
                });
                if (!found) return fail(program_.prefix_of(entry) + found.error());
                if (!*found) return {};
            }
            return add(entry.sql, {}, entry);
        }

        // Runs one statement; one with the same text as the one before it (a
        // seed row after another) runs on that one's prepared statement.
        Status execute_now(std::string_view sql, std::span<const Value> params) {
            if (!last_ || sql != last_sql_) {
                last_.reset();
                auto prepared = connection_.prepare(sql);
                if (!prepared) return fail(prepared.error());
                last_ = std::move(*prepared);
                last_sql_ = sql;
            } else if (params.size() != last_params_) {
                // Values bound before and not bound now must not stay.
                if (auto cleared = last_->clear_bindings(); !cleared) return cleared;
            }
            last_params_ = params.size();
            Status done = last_->bind_all(params);
            while (done) {
                auto row = last_->step();
                if (!row) done = fail(row.error());
                if (!row || !*row) break;
            }
            if (auto reset = last_->reset(); done && !reset) done = reset;
            if (!done) last_.reset();
            return done;
        }

        Status columns(const Entry& entry) {
            Scan rescanned;
            const Scan* scan = &rescanned;
            if (direct_) {
                // What an earlier scan of this run found, with the columns it added since.
                if (const auto known = local_columns_.find(entry.table); known != local_columns_.end()) {
                    rescanned = known->second;
                } else {
                    rescanned = connection_.table_columns(entry.table);
                }
            } else if (scan = &scans_.at(entry.table); !*scan || (*scan)->empty()) {
                // A table missing from the first read may have been made since.
                if (auto sent = flush(); !sent) return sent;
                rescanned = connection_.table_columns(entry.table);
                scan = &rescanned;
            }
            if (!*scan) {
                const ProbeError& error = scan->error();
                const std::string_view words = error.stage == ProbeError::Stage::Query ? entry.scan_errors.query
                                               : error.stage == ProbeError::Stage::Row ? entry.scan_errors.row
                                                                                       : entry.scan_errors.name;
                return fail(program_.prefix_of(entry) + std::string(words) + error.message);
            }
            std::vector<TableColumn> present = **scan;
            for (const ColumnMigration* migration : missing_columns(**scan, entry.migrations)) {
                if (auto done = add(migration->alter_sql, {}, entry, migration->error_prefix); !done) return done;
                present.push_back(TableColumn{std::string(migration->name), {}, false, 0});
            }
            // A table missing from the scan is made by a later statement and read again then.
            if (direct_ && !present.empty()) local_columns_[entry.table] = std::move(present);
            return {};
        }

        Status time_index(const Entry& entry) {
            // CREATE INDEX IF NOT EXISTS would change nothing.
            if (auto exists = object_exists("index", entry.table); exists && *exists) return {};
            if (auto sent = flush(); !sent) return sent;
            auto done = connection_.execute(entry.sql);
            if (done || done.error().find("non-deterministic") != std::string::npos) return {};
            return fail(program_.prefix_of(entry) + done.error());
        }

        Status backfill(const Entry& entry) {
            std::vector<std::vector<Value>> updates;
            if (early_backfill_) {
                updates = std::move(*early_backfill_);
                early_backfill_.reset();
            } else {
                if (auto sent = flush(); !sent) return sent;
                auto read = backfill_row_updates(connection_);
                if (!read) return fail(program_.prefix_of(entry) + read.error());
                updates = std::move(*read);
            }
            if (updates.empty()) return {};
            StatementBatch batch = backfill_update_batch(std::move(updates));
            if (mode_ && !direct_) {
                // Inside the program's transaction already.
                for (std::size_t i = 0; i < batch.size(); ++i) {
                    pending_.add(batch.statements()[i].sql, batch.statements()[i].params,
                                 program_.prefix_of(entry) + "Failed updating extracted_datetime backfill row: ");
                }
                return {};
            }
            if (auto sent = flush(); !sent) return sent;
            if (auto done = connection_.run_atomically(TransactionMode::Immediate, batch.statements()); !done) {
                return fail(program_.prefix_of(entry) +
                            batch.error_text(done.error(), "Failed opening extracted_datetime backfill transaction: ",
                                             "Failed committing extracted_datetime backfill transaction: "));
            }
            return {};
        }

        // Sends what is gathered; the first batch of a transaction opens it.
        Status flush() {
            if (direct_) return {};
            if (pending_.empty() && (!mode_ || transaction_)) return {};
            StatementBatch batch = std::move(pending_);
            pending_ = {};
            if (!mode_) {
                if (auto done = connection_.run_batch(batch.statements()); !done) {
                    return fail(batch.error_text(done.error()));
                }
                return {};
            }
            if (!transaction_) {
                auto opened = connection_.transaction_with(*mode_, batch.statements());
                if (!opened) return fail(batch.error_text(opened.error(), kOpenError));
                transaction_ = std::move(opened->transaction);
                return {};
            }
            if (auto done = transaction_->run(batch.statements()); !done) return fail(batch.error_text(done.error()));
            return {};
        }

        Status finish() {
            last_.reset();
            if (!mode_) return flush();
            if (direct_) {
                if (auto committed = transaction_->commit(); !committed) {
                    return fail(std::string(kCommitError) + committed.error());
                }
                return {};
            }
            if (!transaction_) {
                // One request: the transaction opens, runs everything and commits.
                StatementBatch batch = std::move(pending_);
                pending_ = {};
                if (auto done = connection_.run_atomically(*mode_, batch.statements()); !done) {
                    return fail(batch.error_text(done.error(), kOpenError, kCommitError));
                }
                return {};
            }
            StatementBatch batch = std::move(pending_);
            pending_ = {};
            if (auto done = transaction_->commit_with(batch.statements()); !done) {
                return fail(batch.error_text(done.error(), {}, kCommitError));
            }
            return {};
        }

        static constexpr std::string_view kOpenError = "Failed opening schema transaction: ";
        static constexpr std::string_view kCommitError = "Failed committing schema transaction: ";

        const SchemaProgram& program_;
        Connection& connection_;
        std::optional<TransactionMode> mode_;
        const bool direct_;
        std::map<std::string, Scan> scans_;
        std::optional<std::vector<std::vector<Value>>> early_backfill_;
        StatementBatch pending_;
        std::optional<Transaction> transaction_;
        // Dropped before the transaction ends.
        std::unique_ptr<Statement> last_;
        std::string_view last_sql_;
        std::size_t last_params_ = 0;
        std::set<std::string> touched_;  // objects this run's own statements create or drop
        // The objects of a local database as the run found them, read at the first need.
        std::optional<std::set<std::pair<std::string, std::string>>> objects_;
        // The columns of the tables a local run scanned, with those it added.
        std::map<std::string, std::vector<TableColumn>> local_columns_;
    };

    std::vector<Entry> entries_;
    // The words of every scope opened so far, outer ones first; the first
    // is the empty one outside every scope.
    std::vector<std::string> scopes_{std::string()};
    std::vector<std::size_t> open_scopes_{0};
    std::string_view once_;
};

void add_saved_cut_tables(SchemaProgram& program) {
    program.statement(sql::kCreateSavedCuts, "Failed creating saved_cuts table: ");
    program.statement(sql::kCreateSavedCutClips, "Failed creating saved_cut_clips table: ");
    program.statement(sql::kCreateSavedCutClipsIndex, "Failed creating saved_cut_clips index: ");
    program.columns("saved_cut_clips", kSavedCutClipColumns, kSavedCutClipScan);
}

void add_definition_tables(SchemaProgram& program) {
    program.statement(sql::kCreateEventDefinitions, "Failed ensuring event_definitions table: ");
    program.statement(sql::kCreateObjectDefinitions, "Failed ensuring object_definitions table: ");
    program.statement(sql::kCreateLocationDefinitions, "Failed ensuring location_definitions table: ");
    SchemaProgram::OncePart once(program, kVocabularySeedsPart);
    std::int64_t sort_order = 0;
    for (const auto key : analytics::closed_event_keys()) {
        program.statement(kSeedEventDefinition, "Failed inserting event_definitions seed row: ",
                          {Value(key), Value(analytics::closed_event_display_name(key)),
                           Value(analytics::default_event_definition_description(key)), Value(sort_order++)});
    }
    const auto seed_named = [&](std::string_view insert, std::span<const std::string_view> keys,
                                std::string_view error_prefix) {
        std::int64_t order = 0;
        for (const auto key : keys) program.statement(insert, error_prefix, {Value(key), Value(key), Value(order++)});
    };
    seed_named(kSeedObjectDefinition, kObjectDefinitionSeeds, "Failed inserting object_definitions seed row: ");
    seed_named(kSeedLocationDefinition, kLocationDefinitionSeeds, "Failed inserting location_definitions seed row: ");
    for (const auto key : kRetiredEventKeys) {
        for (const auto& removal : kRetiredKeyDeletes) {
            program.statement_with_prefix(removal.sql, std::string(removal.error_prefix) + std::string(key) + ": ",
                                          {Value(key)});
        }
    }
}

void add_video_outputs_columns(SchemaProgram& program) {
    program.columns("video_outputs", kVideoOutputsColumns, kVideoOutputsScan);
    program.statement(sql::kCreateVideoOutputsExtractedTsIndex, "Failed creating extracted_ts index: ");
    program.statement(sql::kCreateVideoOutputsDroneNameIndex, "Failed creating drone_name index: ");
    program.statement(sql::kCreateVideoOutputsVtxTypeIndex, "Failed creating vtx_type index: ");
    program.statement(sql::kDropRetiredDroneNameIndex, "Failed dropping retired normalized drone_name index: ");
    static const std::string drone_name_key_index = sql::create_video_outputs_drone_name_key_index_sql();
    program.statement(drone_name_key_index,
                      "Failed creating normalized drone_name index: ");
    program.time_index(sql::kCreateVideoOutputsLatestRunIndex, "Failed creating latest-run index: ",
                       "idx_video_outputs_latest_run");
    static const std::string backfill_index = backfill_pending_index_sql();
    program.statement(backfill_index, "Failed creating backfill index: ");
    program.backfill();
}

void add_manual_override_tables(SchemaProgram& program) {
    program.statement(sql::kCreateVideoManualOverrides, "Failed creating video_manual_overrides table: ");
    program.columns("video_manual_overrides", kManualOverrideColumns, kManualOverrideScan);
    program.statement(sql::kCreateVideoEventTypeOverrides, "Failed creating video_event_type_overrides table: ");
    program.statement(sql::kCreateVideoEventTypeOverridesIndex, "Failed creating video_event_type_overrides index: ");
    program.statement(sql::kCreateVideoManualTimelineEvents, "Failed creating video_manual_timeline_events table: ");
    program.statement(sql::kCreateVideoManualTimelineEventsIndex,
                      "Failed creating video_manual_timeline_events index: ");
}

void add_prompt_and_correction_tables(SchemaProgram& program) {
    program.statement(sql::kCreatePromptOverrides, "Failed creating prompt_overrides table: ");
    program.statement(sql::kCreatePromptOverridesIndex, "Failed creating prompt_overrides updated index: ");
    program.statement(sql::kCreatePromptVersions, "Failed creating prompt_versions table: ");
    program.statement(sql::kCreatePromptVersionsIndex, "Failed creating prompt_versions created index: ");
    program.statement(sql::kCreatePromptVersionSlots, "Failed creating prompt_version_slots table: ");
    program.statement(sql::kCreatePromptProfileState, "Failed creating prompt_profile_state table: ");
    program.columns("prompt_versions", kPromptVersionColumns, kPromptVersionScan);
    program.statement(sql::kCreateAnalysisCorrections, "Failed creating analysis_corrections table: ");
    program.statement(sql::kCreateAnalysisCorrectionsIndex, "Failed creating analysis_corrections index: ");
    program.columns("analysis_corrections", kAnalysisCorrectionColumns, kAnalysisCorrectionScan);
}

void add_run_event_extractions_columns(SchemaProgram& program) {
    SchemaProgram::Scope scope(program, "Failed ensuring run_event_extractions columns: ");
    program.columns("run_event_extractions", kRunEventExtractionColumns, kRunEventExtractionScan);
}

//! The indexes that let a time range find runs without event times.
void add_run_time_indexes(SchemaProgram& program) {
    program.time_index(sql::kCreateVideoOutputsCreatedTimeIndex, "Failed creating created-time index: ",
                       "idx_video_outputs_created_time");
    program.statement(sql::kCreateVideoOutputsUnreadDatetimeIndex, "Failed creating unread-datetime index: ");
}

//! The run order columns: added, then their triggers made, then filled for
//! the rows of unknown rank, so that a rank is only ever known where the
//! triggers keep it. Needs video_outputs and run_event_extractions.
void add_run_order(SchemaProgram& program) {
    SchemaProgram::Scope scope(program, "Failed ensuring run order: ");
    program.columns("video_outputs", kRunOrderColumns, kVideoOutputsScan);
    for (const std::string& trigger : sql::run_order_trigger_sql()) {
        program.statement(trigger, "Failed creating run order trigger: ");
    }
    program.statement(sql::kCreateVideoOutputsRunRankIndex, "Failed creating run rank index: ");
    program.statement(sql::kCreateVideoOutputsUnrankedIndex, "Failed creating unranked run index: ");
    program.statement(sql::kCreateVideoOutputsNewestRunKeysIndex, "Failed creating newest run index: ");
    program.statement(sql::kCreateVideoOutputsNewestRunsIndex, "Failed creating newest run index: ");
    program.statement(sql::kCreateVideoOutputsOlderRunsIndex, "Failed creating older run index: ");
    program.statement_when(sql::kFindUnrankedRun, sql::fill_run_order_sql(), "Failed ranking runs: ");
}

void add_persistence_schema(SchemaProgram& program) {
    // The indexes on extracted_ts and drone_name are left to the video_outputs
    // column step: on an older table those columns exist only after it.
    program.statement(sql::kCreateVideoOutputs, "Failed creating metadata table: ");
    program.statement(sql::kCreateVideos, "Failed creating videos table: ");
    program.statement(sql::kCreateVideosInputPathIndex, "Failed creating videos path index: ");
    program.statement(sql::kCreateVideoOutputsLatestIndex, "Failed creating metadata index: ");
    program.statement(sql::kCreateRunRetentionState, "Failed creating video_outputs_retention table: ");
    program.statement(sql::kSeedRunRetentionState, "Failed seeding video_outputs_retention table: ");
    program.statement(sql::kCreateRunRetentionInsertTrigger, "Failed creating video_outputs retention trigger: ");
    program.statement(sql::kCreateRunRetentionUpdateTrigger, "Failed creating video_outputs retention trigger: ");
    program.statement(sql::kCreateEventDefinitions, "Failed creating event_definitions table: ");
    program.statement(sql::kCreateObjectDefinitions, "Failed creating object_definitions table: ");
    program.statement(sql::kCreateLocationDefinitions, "Failed creating location_definitions table: ");
    program.statement(sql::kCreateRunEventExtractions, "Failed creating run_event_extractions table: ");
    // The run write inserts manual_event_id, which older tables lack.
    add_run_event_extractions_columns(program);
    program.statement(sql::kCreateRunEventExtractionsIndex, "Failed creating run_event_extractions index: ");
    program.statement(sql::kCreateRunEventExtractionsRunTsIndex, "Failed creating run_event_extractions run index: ");
    program.statement(sql::kCreateRunEventExtractionsEventTimeIndex,
                      "Failed creating run_event_extractions time index: ");
    program.statement(sql::kCreateRunObjectExtractions, "Failed creating run_object_extractions table: ");
    program.statement(sql::kCreateRunObjectExtractionsIndex, "Failed creating run_object_extractions index: ");
    program.statement(sql::kCreateRunLocationExtractions, "Failed creating run_location_extractions table: ");
    program.statement(sql::kCreateRunLocationExtractionsIndex, "Failed creating run_location_extractions index: ");
    program.statement(sql::kCreateRunOsdMetricRanges, "Failed creating run_osd_metric_ranges table: ");
    program.statement(sql::kCreateRunOsdMetricRangesIndex, "Failed creating run_osd_metric_ranges index: ");
    program.statement("DROP TABLE IF EXISTS run_metric_ranges", "Failed dropping legacy run_metric_ranges table: ");
    program.statement(sql::kCreateRunKeywords, "Failed creating run_keywords table: ");
    program.statement(sql::kCreateRunKeywordsIndex, "Failed creating run_keywords index: ");
    {
        SchemaProgram::Scope scope(program, "Failed ensuring prompt/correction tables: ");
        add_prompt_and_correction_tables(program);
    }
    {
        SchemaProgram::Scope scope(program, "Failed applying video_outputs schema migration: ");
        add_video_outputs_columns(program);
    }
    {
        SchemaProgram::Scope scope(program, "Failed ensuring manual override tables: ");
        add_manual_override_tables(program);
    }
    program.statement("DROP TABLE IF EXISTS run_event_counts", "Failed dropping legacy run_event_counts table: ");
    program.statement("DROP TABLE IF EXISTS run_event_timeline", "Failed dropping legacy run_event_timeline table: ");
    {
        SchemaProgram::Scope scope(program, "Failed seeding taxonomy tables: ");
        add_definition_tables(program);
    }
    {
        SchemaProgram::Scope scope(program, "Failed ensuring run time indexes: ");
        add_run_time_indexes(program);
    }
    add_run_order(program);
}

//! The program `Add` makes: the same on every call, so made once.
template <void (*Add)(SchemaProgram&)>
const SchemaProgram& built_program() {
    // Never destroyed: a worker may run a step while the process exits.
    static const SchemaProgram* const program = [] {
        auto* made = new SchemaProgram;
        Add(*made);
        return made;
    }();
    return *program;
}

template <void (*Add)(SchemaProgram&)>
Status run_program(Connection& connection) {
    return built_program<Add>().run(connection);
}

// ---- once per process and database -----------------------------------------

// The schema version each step left a database at, by database and step.
struct CompletedSteps {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::int64_t> versions;
};

CompletedSteps& completed_steps() {
    // Never destroyed: a worker may finish a step while the process exits.
    static auto* const steps = new CompletedSteps;
    return *steps;
}

}  // namespace

Status ensure_saved_cut_tables(Connection& connection) { return run_program<add_saved_cut_tables>(connection); }

Status ensure_video_locations_table(Connection& connection) {
    SchemaProgram program;
    program.statement(sql::kCreateVideoLocations, "Failed creating video_locations table: ");
    return program.run(connection);
}

Status ensure_location_anchor_tables(Connection& connection) {
    SchemaProgram program;
    program.statement(sql::kCreateLocationFrameAnchors, "Failed creating location_frame_anchors table: ");
    program.statement(sql::kCreateLocationFrameAnchorsIndex, "Failed creating location_frame_anchors index: ");
    program.statement(sql::kCreateVideoLocationSuggestions, "Failed creating video_location_suggestions table: ");
    program.statement(sql::kCreateVideoLocationSuggestionsIndex, "Failed creating video_location_suggestions index: ");
    program.statement(sql::kCreateLocationMatchSkips, "Failed creating location_match_skips table: ");
    return program.run(connection);
}

Status ensure_definition_tables(Connection& connection) { return run_program<add_definition_tables>(connection); }

Status ensure_video_outputs_columns(Connection& connection) {
    return run_program<add_video_outputs_columns>(connection);
}

Status ensure_manual_override_tables(Connection& connection) {
    return run_program<add_manual_override_tables>(connection);
}

Status ensure_prompt_and_correction_tables(Connection& connection) {
    return run_program<add_prompt_and_correction_tables>(connection);
}

Status ensure_run_event_extractions_columns(Connection& connection) {
    return run_program<add_run_event_extractions_columns>(connection);
}

namespace {

void add_manual_edit_schema(SchemaProgram& program) {
    program.statement(schema_sql::kCreateVideoOutputs, "Failed ensuring metadata table: ");
    program.statement(schema_sql::kCreateEventDefinitions, "Failed ensuring event definitions table: ");
    program.statement(schema_sql::kCreateRunEventExtractions, "Failed ensuring event extraction table: ");
    add_run_event_extractions_columns(program);
    {
        SchemaProgram::Scope scope(program, "Failed ensuring video_outputs columns: ");
        add_video_outputs_columns(program);
    }
    {
        SchemaProgram::Scope scope(program, "Failed ensuring manual override tables: ");
        add_manual_override_tables(program);
    }
    {
        SchemaProgram::Scope scope(program, "Failed ensuring taxonomy seed rows: ");
        add_definition_tables(program);
    }
    add_run_order(program);
}

}  // namespace

Status ensure_manual_edit_schema(Connection& connection) { return run_program<add_manual_edit_schema>(connection); }

Status run_persistence_schema_steps(Connection& connection) {
    return run_program<add_persistence_schema>(connection);
}

Status ensure_run_persistence_schema(Connection& connection) {
    // One transaction instead of one commit per statement: all of it or none.
    return built_program<add_persistence_schema>().run_atomically(connection, TransactionMode::Immediate);
}

Status ensure_schema_once(Connection& connection, std::string_view step, Status (*ensure)(Connection&)) {
    const std::string database = connection.database_key();
    if (database.empty()) return ensure(connection);
    const auto key = std::make_pair(database, std::string(step));
    CompletedSteps& completed = completed_steps();
    auto version = connection.schema_version();
    if (version) {
        std::lock_guard lock(completed.mutex);
        const auto found = completed.versions.find(key);
        if (found != completed.versions.end() && found->second == *version) return {};
    }
    OnceContext context{database, {}};
    OnceContext* const outer = std::exchange(t_once_context, &context);
    Status done = ensure(connection);
    t_once_context = outer;
    if (!done) return done;
    // Rows written inside a transaction of the caller's may still be rolled back.
    if (!connection.in_transaction()) {
        CompletedParts& parts = completed_parts();
        std::lock_guard lock(parts.mutex);
        for (std::string_view part : context.ran) parts.done.emplace(database, std::string(part));
    }
    // What the step changed moved the version on; a failed read only means it runs again next time.
    if (auto after = connection.schema_version()) {
        std::lock_guard lock(completed.mutex);
        completed.versions[key] = *after;
    }
    return {};
}

void forget_completed_schema_steps() {
    {
        CompletedSteps& completed = completed_steps();
        std::lock_guard lock(completed.mutex);
        completed.versions.clear();
    }
    CompletedParts& parts = completed_parts();
    std::lock_guard lock(parts.mutex);
    parts.done.clear();
}

}  // namespace orvane::processor::persistence
