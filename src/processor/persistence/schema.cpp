// Ensure steps of the library index schema. Every statement is idempotent, so
// each step simply runs in full on every call.
#include "processor/persistence/schema.hpp"

#include <span>
#include <string>
#include <vector>

#include "processor/analytics/event_taxonomy.hpp"
#include "processor/persistence/backfill.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/name_key.hpp"

namespace orvane::processor::persistence {

std::string schema_sql::create_video_outputs_drone_name_key_index_sql() {
    return "CREATE INDEX IF NOT EXISTS idx_video_outputs_drone_name_key ON video_outputs(" +
           name_key_sql("drone_name") + ")";
}

namespace {

namespace sql = schema_sql;

Status run_statement(Connection& connection, std::string_view statement, std::string_view error_prefix) {
    if (auto done = connection.execute(statement); !done) return fail(std::string(error_prefix) + done.error());
    return {};
}

Status run_step(Status step, std::string_view error_prefix) {
    if (!step) return fail(std::string(error_prefix) + step.error());
    return {};
}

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

// Reads the table's column names with PRAGMA table_info and adds each missing
// column in list order. A table that does not exist lists no columns, so every
// ALTER runs and the first one reports the missing table.
Status ensure_columns(Connection& connection, std::string_view table, std::span<const ColumnMigration> columns,
                      const ColumnScanErrors& errors) {
    std::vector<bool> seen(columns.size(), false);
    {
        const std::string pragma = "PRAGMA table_info(" + std::string(table) + ")";
        auto statement = connection.query(pragma);
        if (!statement) return fail(std::string(errors.query) + statement.error());
        for (;;) {
            auto row = (*statement)->step();
            if (!row) return fail(std::string(errors.row) + row.error());
            if (!*row) break;
            auto name = (*statement)->read_text(1);
            if (!name) return fail(std::string(errors.name) + name.error());
            for (std::size_t i = 0; i < columns.size(); ++i) {
                if (*name == columns[i].name) seen[i] = true;
            }
        }
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (seen[i]) continue;
        if (auto added = run_statement(connection, columns[i].alter_sql, columns[i].error_prefix); !added) {
            return added;
        }
    }
    return {};
}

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

// Runs `sql` once per row of values on one prepared statement.
Status run_per_row(Connection& connection, std::string_view sql, const std::vector<std::vector<Value>>& rows,
                   std::string_view error_prefix) {
    auto statement = connection.prepare(sql);
    if (!statement) return fail(std::string(error_prefix) + statement.error());
    for (const auto& values : rows) {
        (*statement)->reset();
        if (auto bound = (*statement)->bind_all(values); !bound) return fail(std::string(error_prefix) + bound.error());
        for (;;) {
            auto row = (*statement)->step();
            if (!row) return fail(std::string(error_prefix) + row.error());
            if (!*row) break;
        }
    }
    return {};
}

Status seed_event_definitions(Connection& connection) {
    std::vector<std::vector<Value>> rows;
    std::int64_t sort_order = 0;
    for (const auto key : analytics::closed_event_keys()) {
        rows.push_back({Value(key), Value(analytics::closed_event_display_name(key)),
                        Value(analytics::default_event_definition_description(key)), Value(sort_order++)});
    }
    return run_per_row(connection, kSeedEventDefinition, rows, "Failed inserting event_definitions seed row: ");
}

template <std::size_t N>
Status seed_named_rows(Connection& connection, std::string_view sql, const std::array<std::string_view, N>& keys,
                       std::string_view error_prefix) {
    std::vector<std::vector<Value>> rows;
    std::int64_t sort_order = 0;
    for (const auto key : keys) rows.push_back({Value(key), Value(key), Value(sort_order++)});
    return run_per_row(connection, sql, rows, error_prefix);
}

Status delete_retired_event_keys(Connection& connection) {
    for (const auto key : kRetiredEventKeys) {
        for (const auto& removal : kRetiredKeyDeletes) {
            if (auto done = connection.execute(removal.sql, {Value(key)}); !done) {
                return fail(std::string(removal.error_prefix) + std::string(key) + ": " + done.error());
            }
        }
    }
    return {};
}

}  // namespace

Status ensure_saved_cut_tables(Connection& connection) {
    if (auto s = run_statement(connection, sql::kCreateSavedCuts, "Failed creating saved_cuts table: "); !s) return s;
    if (auto s = run_statement(connection, sql::kCreateSavedCutClips, "Failed creating saved_cut_clips table: "); !s) {
        return s;
    }
    if (auto s = run_statement(connection, sql::kCreateSavedCutClipsIndex, "Failed creating saved_cut_clips index: ");
        !s) {
        return s;
    }
    return ensure_columns(connection, "saved_cut_clips", kSavedCutClipColumns, kSavedCutClipScan);
}

Status ensure_video_locations_table(Connection& connection) {
    return run_statement(connection, sql::kCreateVideoLocations, "Failed creating video_locations table: ");
}

Status ensure_location_anchor_tables(Connection& connection) {
    struct Create {
        std::string_view sql;
        std::string_view error_prefix;
    };
    constexpr Create kCreates[] = {
        {sql::kCreateLocationFrameAnchors, "Failed creating location_frame_anchors table: "},
        {sql::kCreateLocationFrameAnchorsIndex, "Failed creating location_frame_anchors index: "},
        {sql::kCreateVideoLocationSuggestions, "Failed creating video_location_suggestions table: "},
        {sql::kCreateVideoLocationSuggestionsIndex, "Failed creating video_location_suggestions index: "},
        {sql::kCreateLocationMatchSkips, "Failed creating location_match_skips table: "},
    };
    for (const auto& create : kCreates) {
        if (auto s = run_statement(connection, create.sql, create.error_prefix); !s) return s;
    }
    return {};
}

Status ensure_definition_tables(Connection& connection) {
    if (auto s = run_statement(connection, sql::kCreateEventDefinitions, "Failed ensuring event_definitions table: ");
        !s) {
        return s;
    }
    if (auto s = run_statement(connection, sql::kCreateObjectDefinitions, "Failed ensuring object_definitions table: ");
        !s) {
        return s;
    }
    if (auto s =
            run_statement(connection, sql::kCreateLocationDefinitions, "Failed ensuring location_definitions table: ");
        !s) {
        return s;
    }
    if (auto s = seed_event_definitions(connection); !s) return s;
    if (auto s = seed_named_rows(connection, kSeedObjectDefinition, kObjectDefinitionSeeds,
                                 "Failed inserting object_definitions seed row: ");
        !s) {
        return s;
    }
    if (auto s = seed_named_rows(connection, kSeedLocationDefinition, kLocationDefinitionSeeds,
                                 "Failed inserting location_definitions seed row: ");
        !s) {
        return s;
    }
    return delete_retired_event_keys(connection);
}

namespace {

//! The index evaluates the creation time of every row; a row whose
//! created_at reads "now" makes SQLite refuse it. Such a table stays without
//! the index (the queries only get slower) rather than blocking the schema.
Status create_time_index(Connection& connection, std::string_view statement, std::string_view error_prefix) {
    auto done = connection.execute(statement);
    if (done) return {};
    if (done.error().find("non-deterministic") != std::string::npos) return {};
    return fail(std::string(error_prefix) + done.error());
}

Status create_latest_run_index(Connection& connection) {
    return create_time_index(connection, sql::kCreateVideoOutputsLatestRunIndex, "Failed creating latest-run index: ");
}

//! The indexes that let a time range find runs without event times.
Status ensure_run_time_indexes(Connection& connection) {
    if (auto s = create_time_index(connection, sql::kCreateVideoOutputsCreatedTimeIndex,
                                   "Failed creating created-time index: ");
        !s) {
        return s;
    }
    return run_statement(connection, sql::kCreateVideoOutputsUnreadDatetimeIndex,
                         "Failed creating unread-datetime index: ");
}

}  // namespace

Status ensure_video_outputs_columns(Connection& connection) {
    if (auto s = ensure_columns(connection, "video_outputs", kVideoOutputsColumns, kVideoOutputsScan); !s) return s;
    if (auto s = run_statement(connection, sql::kCreateVideoOutputsExtractedTsIndex,
                               "Failed creating extracted_ts index: ");
        !s) {
        return s;
    }
    if (auto s =
            run_statement(connection, sql::kCreateVideoOutputsDroneNameIndex, "Failed creating drone_name index: ");
        !s) {
        return s;
    }
    if (auto s = run_statement(connection, sql::kCreateVideoOutputsVtxTypeIndex, "Failed creating vtx_type index: ");
        !s) {
        return s;
    }
    if (auto s = run_statement(connection, sql::kDropRetiredDroneNameIndex,
                               "Failed dropping retired normalized drone_name index: ");
        !s) {
        return s;
    }
    if (auto s = run_statement(connection, sql::create_video_outputs_drone_name_key_index_sql(),
                               "Failed creating normalized drone_name index: ");
        !s) {
        return s;
    }
    if (auto s = create_latest_run_index(connection); !s) return s;
    if (auto s = run_statement(connection, backfill_pending_index_sql(),
                               "Failed creating backfill index: ");
        !s) {
        return s;
    }
    return backfill_video_output_fields(connection);
}

Status ensure_manual_override_tables(Connection& connection) {
    if (auto s = run_statement(connection, sql::kCreateVideoManualOverrides,
                               "Failed creating video_manual_overrides table: ");
        !s) {
        return s;
    }
    if (auto s = ensure_columns(connection, "video_manual_overrides", kManualOverrideColumns, kManualOverrideScan);
        !s) {
        return s;
    }
    if (auto s = run_statement(connection, sql::kCreateVideoEventTypeOverrides,
                               "Failed creating video_event_type_overrides table: ");
        !s) {
        return s;
    }
    if (auto s = run_statement(connection, sql::kCreateVideoEventTypeOverridesIndex,
                               "Failed creating video_event_type_overrides index: ");
        !s) {
        return s;
    }
    if (auto s = run_statement(connection, sql::kCreateVideoManualTimelineEvents,
                               "Failed creating video_manual_timeline_events table: ");
        !s) {
        return s;
    }
    return run_statement(connection, sql::kCreateVideoManualTimelineEventsIndex,
                         "Failed creating video_manual_timeline_events index: ");
}

Status ensure_prompt_and_correction_tables(Connection& connection) {
    struct Create {
        std::string_view sql;
        std::string_view error_prefix;
    };
    constexpr Create kPromptCreates[] = {
        {sql::kCreatePromptOverrides, "Failed creating prompt_overrides table: "},
        {sql::kCreatePromptOverridesIndex, "Failed creating prompt_overrides updated index: "},
        {sql::kCreatePromptVersions, "Failed creating prompt_versions table: "},
        {sql::kCreatePromptVersionsIndex, "Failed creating prompt_versions created index: "},
        {sql::kCreatePromptVersionSlots, "Failed creating prompt_version_slots table: "},
        {sql::kCreatePromptProfileState, "Failed creating prompt_profile_state table: "},
    };
    for (const auto& create : kPromptCreates) {
        if (auto s = run_statement(connection, create.sql, create.error_prefix); !s) return s;
    }
    if (auto s = ensure_columns(connection, "prompt_versions", kPromptVersionColumns, kPromptVersionScan); !s) return s;
    if (auto s = run_statement(connection, sql::kCreateAnalysisCorrections,
                               "Failed creating analysis_corrections table: ");
        !s) {
        return s;
    }
    if (auto s = run_statement(connection, sql::kCreateAnalysisCorrectionsIndex,
                               "Failed creating analysis_corrections index: ");
        !s) {
        return s;
    }
    return ensure_columns(connection, "analysis_corrections", kAnalysisCorrectionColumns, kAnalysisCorrectionScan);
}

Status ensure_run_event_extractions_columns(Connection& connection) {
    return run_step(ensure_columns(connection, "run_event_extractions", kRunEventExtractionColumns,
                                   kRunEventExtractionScan),
                    "Failed ensuring run_event_extractions columns: ");
}

Status run_persistence_schema_steps(Connection& connection) {
    struct Step {
        std::string_view sql;  // a statement, or empty for the sub-step below
        Status (*sub_step)(Connection&);
        std::string_view error_prefix;
    };
    // The indexes on extracted_ts and drone_name are left to the video_outputs
    // column step: on an older table those columns exist only after it.
    static constexpr Step kSteps[] = {
        {sql::kCreateVideoOutputs, nullptr, "Failed creating metadata table: "},
        {sql::kCreateVideos, nullptr, "Failed creating videos table: "},
        {sql::kCreateVideosInputPathIndex, nullptr, "Failed creating videos path index: "},
        {sql::kCreateVideoOutputsLatestIndex, nullptr, "Failed creating metadata index: "},
        {sql::kCreateRunRetentionState, nullptr, "Failed creating video_outputs_retention table: "},
        {sql::kSeedRunRetentionState, nullptr, "Failed seeding video_outputs_retention table: "},
        {sql::kCreateRunRetentionInsertTrigger, nullptr, "Failed creating video_outputs retention trigger: "},
        {sql::kCreateRunRetentionUpdateTrigger, nullptr, "Failed creating video_outputs retention trigger: "},
        {sql::kCreateEventDefinitions, nullptr, "Failed creating event_definitions table: "},
        {sql::kCreateObjectDefinitions, nullptr, "Failed creating object_definitions table: "},
        {sql::kCreateLocationDefinitions, nullptr, "Failed creating location_definitions table: "},
        {sql::kCreateRunEventExtractions, nullptr, "Failed creating run_event_extractions table: "},
        // The run write inserts manual_event_id, which older tables lack.
        {{}, ensure_run_event_extractions_columns, ""},
        {sql::kCreateRunEventExtractionsIndex, nullptr, "Failed creating run_event_extractions index: "},
        {sql::kCreateRunEventExtractionsRunTsIndex, nullptr, "Failed creating run_event_extractions run index: "},
        {sql::kCreateRunEventExtractionsEventTimeIndex, nullptr,
         "Failed creating run_event_extractions time index: "},
        {sql::kCreateRunObjectExtractions, nullptr, "Failed creating run_object_extractions table: "},
        {sql::kCreateRunObjectExtractionsIndex, nullptr, "Failed creating run_object_extractions index: "},
        {sql::kCreateRunLocationExtractions, nullptr, "Failed creating run_location_extractions table: "},
        {sql::kCreateRunLocationExtractionsIndex, nullptr, "Failed creating run_location_extractions index: "},
        {sql::kCreateRunOsdMetricRanges, nullptr, "Failed creating run_osd_metric_ranges table: "},
        {sql::kCreateRunOsdMetricRangesIndex, nullptr, "Failed creating run_osd_metric_ranges index: "},
        {"DROP TABLE IF EXISTS run_metric_ranges", nullptr, "Failed dropping legacy run_metric_ranges table: "},
        {sql::kCreateRunKeywords, nullptr, "Failed creating run_keywords table: "},
        {sql::kCreateRunKeywordsIndex, nullptr, "Failed creating run_keywords index: "},
        {{}, ensure_prompt_and_correction_tables, "Failed ensuring prompt/correction tables: "},
        {{}, ensure_video_outputs_columns, "Failed applying video_outputs schema migration: "},
        {{}, ensure_manual_override_tables, "Failed ensuring manual override tables: "},
        {"DROP TABLE IF EXISTS run_event_counts", nullptr, "Failed dropping legacy run_event_counts table: "},
        {"DROP TABLE IF EXISTS run_event_timeline", nullptr, "Failed dropping legacy run_event_timeline table: "},
        {{}, ensure_definition_tables, "Failed seeding taxonomy tables: "},
        {{}, ensure_run_time_indexes, "Failed ensuring run time indexes: "},
    };
    for (const auto& step : kSteps) {
        Status done = step.sub_step != nullptr ? run_step(step.sub_step(connection), step.error_prefix)
                                               : run_statement(connection, step.sql, step.error_prefix);
        if (!done) return done;
    }
    return {};
}

Status ensure_run_persistence_schema(Connection& connection) {
    // One transaction instead of one commit per statement: on an up-to-date
    // database this is the per-save cost, and each commit is a journal sync.
    auto transaction = connection.transaction(TransactionMode::Immediate);
    if (!transaction) return fail("Failed opening schema transaction: " + transaction.error());
    if (auto done = run_persistence_schema_steps(connection); !done) return done;
    if (auto committed = transaction->commit(); !committed) {
        return fail("Failed committing schema transaction: " + committed.error());
    }
    return {};
}

}  // namespace orvane::processor::persistence
