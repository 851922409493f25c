// The library index schema: the create statements of its tables and indexes,
// the idempotent ensure steps that bring an older database up to date (missing
// tables, indexes and columns, legacy tables, vocabulary seeds, retired keys)
// and the full sequence run before a run is stored. No version is stored: the
// database itself is the only test of what is missing. The statements of a
// step go out in as few batches as its column scans allow, and
// ensure_schema_once keeps a process from running a step again on a database
// whose schema has not changed since, and from seeding or backfilling one twice.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orvane::processor::persistence {

class Connection;

namespace schema_sql {

inline constexpr std::string_view kCreateVideos =
    "CREATE TABLE IF NOT EXISTS videos (\n"
    "    video_id TEXT PRIMARY KEY,\n"
    "    input_path TEXT NOT NULL,\n"
    "    input_file_name TEXT NOT NULL,\n"
    "    first_seen_at TEXT NOT NULL,\n"
    "    last_seen_at TEXT NOT NULL\n"
    ")";
inline constexpr std::string_view kCreateVideosInputPathIndex =
    "CREATE INDEX IF NOT EXISTS idx_videos_input_path ON videos(input_path)";

inline constexpr std::string_view kCreateVideoOutputs =
    "CREATE TABLE IF NOT EXISTS video_outputs (\n"
    "    video_id TEXT NOT NULL,\n"
    "    run_id TEXT NOT NULL,\n"
    "    schema_version TEXT NOT NULL,\n"
    "    analytics_index_version TEXT NOT NULL DEFAULT '1.0.0',\n"
    "    created_at TEXT NOT NULL,\n"
    "    extracted_datetime TEXT,\n"
    "    extracted_datetime_source TEXT,\n"
    "    extracted_ts INTEGER,\n"
    "    status TEXT NOT NULL,\n"
    "    output_format TEXT NOT NULL,\n"
    "    artifact_uri TEXT NOT NULL,\n"
    "    checksum_sha256 TEXT NOT NULL,\n"
    "    provider TEXT,\n"
    "    model TEXT,\n"
    "    drone_name TEXT,\n"
    "    video_summary TEXT,\n"
    "    keyframe_timestamp TEXT,\n"
    "    thumbnail_uri TEXT,\n"
    "    vtx_type TEXT,\n"
    "    processed_fps REAL,\n"
    "    processed_height INTEGER,\n"
    "    prompt_version TEXT,\n"
    "    video_duration_seconds REAL,\n"
    "    PRIMARY KEY (video_id, run_id),\n"
    "    FOREIGN KEY (video_id) REFERENCES videos(video_id)\n"
    ")";
inline constexpr std::string_view kCreateVideoOutputsLatestIndex =
    "CREATE INDEX IF NOT EXISTS idx_video_outputs_latest ON video_outputs(video_id, created_at DESC, run_id DESC)";
inline constexpr std::string_view kCreateVideoOutputsExtractedTsIndex =
    "CREATE INDEX IF NOT EXISTS idx_video_outputs_extracted_ts ON video_outputs(extracted_ts)";
inline constexpr std::string_view kCreateVideoOutputsDroneNameIndex =
    "CREATE INDEX IF NOT EXISTS idx_video_outputs_drone_name ON video_outputs(drone_name)";
inline constexpr std::string_view kCreateVideoOutputsVtxTypeIndex =
    "CREATE INDEX IF NOT EXISTS idx_video_outputs_vtx_type ON video_outputs(vtx_type)";
//! The drone name as the drone filter compares it (name_key_sql of the
//! column); replaces the older index that folded fewer separators.
std::string create_video_outputs_drone_name_key_index_sql();
inline constexpr std::string_view kDropRetiredDroneNameIndex =
    "DROP INDEX IF EXISTS idx_video_outputs_drone_name_normalized";
//! Orders each video's runs by creation time read as Unix seconds (digits, or
//! an ISO 8601 text), then run id, both descending; it carries the duration
//! and creation columns so that picking the latest run reads no table rows.
//! The expression must stay identical to the one the library queries order by.
inline constexpr std::string_view kCreateVideoOutputsLatestRunIndex =
    "CREATE INDEX IF NOT EXISTS idx_video_outputs_latest_run ON video_outputs(video_id, COALESCE(CASE WHEN "
    "trim(created_at) <> '' AND trim(created_at) NOT GLOB '*[^0-9]*' THEN CAST(trim(created_at) AS INTEGER) ELSE "
    "CAST(strftime('%s', created_at) AS INTEGER) END, 0) DESC, run_id DESC, video_duration_seconds, created_at)";
//! Runs by their creation time read as Unix seconds, the last fallback of a
//! run's own time: a time range finds its runs without event times through
//! it. The expression must stay identical to the library queries' one.
inline constexpr std::string_view kCreateVideoOutputsCreatedTimeIndex =
    "CREATE INDEX IF NOT EXISTS idx_video_outputs_created_time ON video_outputs(CASE WHEN trim(created_at) <> '' AND "
    "trim(created_at) NOT GLOB '*[^0-9]*' THEN CAST(trim(created_at) AS INTEGER) ELSE CAST(strftime('%s', "
    "created_at) AS INTEGER) END)";
//! The runs whose extracted datetime was not read into extracted_ts (their
//! own time is then the datetime text as SQLite reads it); normally none.
inline constexpr std::string_view kCreateVideoOutputsUnreadDatetimeIndex =
    "CREATE INDEX IF NOT EXISTS idx_video_outputs_unread_datetime ON video_outputs(video_id) WHERE extracted_ts IS "
    "NULL AND extracted_datetime IS NOT NULL";

//! The order of each video's runs and each run's earliest event time, kept
//! in two video_outputs columns by triggers, so that the library queries
//! pick a video's latest run and read its time without ranking every run
//! or reading its events. `run_rank` is 0 for the newest run (created_at
//! read as Unix seconds, unreadable as 0, then run_id, both descending), 1
//! for the next and so on. It is NULL while unknown: before the step has
//! filled it, and for every run of a video with a run created "now", whose
//! order moves with the clock. Where the rank is known, `earliest_event_ts`
//! is the earliest absolute time of the run's events in whole seconds
//! (NULL when none has one) and `newer_max_duration` the longest duration
//! of the video's newer runs as a REAL, a newer run without a stored
//! duration counting as infinite (NULL for the newest run): a run that
//! lasts at least M seconds (or has no stored duration) is its video's
//! newest such run exactly when this is NULL or below M.
inline constexpr std::string_view kCreateVideoOutputsRunRankIndex =
    "CREATE INDEX IF NOT EXISTS idx_video_outputs_run_rank ON video_outputs(video_id, run_rank, "
    "video_duration_seconds)";
inline constexpr std::string_view kCreateVideoOutputsUnrankedIndex =
    "CREATE INDEX IF NOT EXISTS idx_video_outputs_unranked ON video_outputs(video_id) WHERE run_rank IS NULL";
//! The paths that start at the latest runs: every video's newest run in
//! (video_id, run_id) order with what the latest-run conditions and the
//! option lists read, so that a join to the tables of a run walks them in
//! their own order; the same runs in table order, for the statements that
//! read whole rows; and the older runs by the longest duration of their
//! newer runs, the few that stand for their video under a minimum duration.
inline constexpr std::string_view kCreateVideoOutputsNewestRunKeysIndex =
    "CREATE INDEX IF NOT EXISTS idx_video_outputs_newest_run_keys ON video_outputs(video_id, run_id, run_rank, "
    "newer_max_duration, video_duration_seconds, status, vtx_type, drone_name) WHERE run_rank = 0";
inline constexpr std::string_view kCreateVideoOutputsNewestRunsIndex =
    "CREATE INDEX IF NOT EXISTS idx_video_outputs_newest_runs ON video_outputs(run_rank) WHERE run_rank = 0";
inline constexpr std::string_view kCreateVideoOutputsOlderRunsIndex =
    "CREATE INDEX IF NOT EXISTS idx_video_outputs_older_runs ON video_outputs(newer_max_duration) WHERE run_rank > 0";
//! The triggers that keep both columns, in the order the step creates them.
const std::array<std::string, 6>& run_order_trigger_sql();
//! Ranks the runs whose rank is unknown and takes their earliest event times.
const std::string& fill_run_order_sql();
//! Whether some run's rank is unknown, found through the unranked index
//! (left to itself the planner walks the whole rank index).
inline constexpr std::string_view kFindUnrankedRun =
    "SELECT 1 FROM video_outputs INDEXED BY idx_video_outputs_unranked WHERE run_rank IS NULL LIMIT 1";

//! Whether some video may hold more than its newest run: set by the triggers
//! below whenever a second run of a video appears, cleared by the run writer
//! after pruning, so that a write into a tidy library need not look at every
//! video. A new table starts as pending, as it cannot know the rows before it.
inline constexpr std::string_view kCreateRunRetentionState =
    "CREATE TABLE IF NOT EXISTS video_outputs_retention (\n"
    "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "    prune_pending INTEGER NOT NULL\n"
    ")";
inline constexpr std::string_view kSeedRunRetentionState =
    "INSERT OR IGNORE INTO video_outputs_retention (id, prune_pending) VALUES (1, 1)";
inline constexpr std::string_view kCreateRunRetentionInsertTrigger =
    "CREATE TRIGGER IF NOT EXISTS trg_video_outputs_second_run_insert AFTER INSERT ON video_outputs "
    "WHEN EXISTS (SELECT 1 FROM video_outputs WHERE video_id = NEW.video_id AND run_id <> NEW.run_id) "
    "BEGIN UPDATE video_outputs_retention SET prune_pending = 1 WHERE id = 1; END";
inline constexpr std::string_view kCreateRunRetentionUpdateTrigger =
    "CREATE TRIGGER IF NOT EXISTS trg_video_outputs_second_run_update AFTER UPDATE OF video_id ON video_outputs "
    "WHEN EXISTS (SELECT 1 FROM video_outputs WHERE video_id = NEW.video_id AND run_id <> NEW.run_id) "
    "BEGIN UPDATE video_outputs_retention SET prune_pending = 1 WHERE id = 1; END";

inline constexpr std::string_view kCreateRunEventExtractions =
    "CREATE TABLE IF NOT EXISTS run_event_extractions (\n"
    "    video_id TEXT NOT NULL,\n"
    "    run_id TEXT NOT NULL,\n"
    "    event_index INTEGER NOT NULL,\n"
    "    manual_event_id TEXT,\n"
    "    event_key TEXT NOT NULL,\n"
    "    event_offset_seconds REAL,\n"
    "    absolute_event_ts REAL,\n"
    "    confidence REAL NOT NULL DEFAULT 0.0,\n"
    "    description TEXT,\n"
    "    PRIMARY KEY (video_id, run_id, event_index),\n"
    "    FOREIGN KEY (video_id, run_id) REFERENCES video_outputs(video_id, run_id)\n"
    ")";
inline constexpr std::string_view kCreateRunEventExtractionsIndex =
    "CREATE INDEX IF NOT EXISTS idx_run_event_extractions_key_ts ON run_event_extractions(event_key, "
    "absolute_event_ts)";
//! A run's event times and keys without reading its event rows (the earliest
//! event gives the run's time in the library lists; the keys are counted).
inline constexpr std::string_view kCreateRunEventExtractionsRunTsIndex =
    "CREATE INDEX IF NOT EXISTS idx_run_event_extractions_run_ts ON run_event_extractions(video_id, run_id, "
    "absolute_event_ts, event_key)";
//! Events by their time in whole seconds, as the library's time ranges read it.
inline constexpr std::string_view kCreateRunEventExtractionsEventTimeIndex =
    "CREATE INDEX IF NOT EXISTS idx_run_event_extractions_event_time ON run_event_extractions(CAST(absolute_event_ts "
    "AS INTEGER), video_id)";

inline constexpr std::string_view kCreateRunObjectExtractions =
    "CREATE TABLE IF NOT EXISTS run_object_extractions (\n"
    "    video_id TEXT NOT NULL,\n"
    "    run_id TEXT NOT NULL,\n"
    "    object_key TEXT NOT NULL,\n"
    "    object_count INTEGER NOT NULL DEFAULT 1,\n"
    "    PRIMARY KEY (video_id, run_id, object_key),\n"
    "    FOREIGN KEY (video_id, run_id) REFERENCES video_outputs(video_id, run_id)\n"
    ")";
inline constexpr std::string_view kCreateRunObjectExtractionsIndex =
    "CREATE INDEX IF NOT EXISTS idx_run_object_extractions_key_count ON run_object_extractions(object_key, "
    "object_count)";

inline constexpr std::string_view kCreateRunLocationExtractions =
    "CREATE TABLE IF NOT EXISTS run_location_extractions (\n"
    "    video_id TEXT NOT NULL,\n"
    "    run_id TEXT NOT NULL,\n"
    "    location_key TEXT NOT NULL,\n"
    "    confidence REAL NOT NULL DEFAULT 0.0,\n"
    "    is_primary INTEGER NOT NULL DEFAULT 0,\n"
    "    PRIMARY KEY (video_id, run_id, location_key),\n"
    "    FOREIGN KEY (video_id, run_id) REFERENCES video_outputs(video_id, run_id)\n"
    ")";
inline constexpr std::string_view kCreateRunLocationExtractionsIndex =
    "CREATE INDEX IF NOT EXISTS idx_run_location_extractions_primary ON run_location_extractions(location_key, "
    "is_primary)";

inline constexpr std::string_view kCreateRunOsdMetricRanges =
    "CREATE TABLE IF NOT EXISTS run_osd_metric_ranges (\n"
    "    video_id TEXT NOT NULL,\n"
    "    run_id TEXT NOT NULL,\n"
    "    metric_name TEXT NOT NULL,\n"
    "    min_value REAL,\n"
    "    max_value REAL,\n"
    "    sample_count INTEGER NOT NULL DEFAULT 0,\n"
    "    PRIMARY KEY (video_id, run_id, metric_name),\n"
    "    FOREIGN KEY (video_id, run_id) REFERENCES video_outputs(video_id, run_id)\n"
    ")";
inline constexpr std::string_view kCreateRunOsdMetricRangesIndex =
    "CREATE INDEX IF NOT EXISTS idx_run_osd_metric_ranges_lookup ON run_osd_metric_ranges(metric_name, min_value, "
    "max_value)";

inline constexpr std::string_view kCreateRunKeywords =
    "CREATE TABLE IF NOT EXISTS run_keywords (\n"
    "    video_id TEXT NOT NULL,\n"
    "    run_id TEXT NOT NULL,\n"
    "    keyword TEXT NOT NULL,\n"
    "    source_field TEXT NOT NULL,\n"
    "    PRIMARY KEY (video_id, run_id, keyword, source_field),\n"
    "    FOREIGN KEY (video_id, run_id) REFERENCES video_outputs(video_id, run_id)\n"
    ")";
inline constexpr std::string_view kCreateRunKeywordsIndex =
    "CREATE INDEX IF NOT EXISTS idx_run_keywords_keyword ON run_keywords(keyword)";

inline constexpr std::string_view kCreateEventDefinitions =
    "CREATE TABLE IF NOT EXISTS event_definitions (\n"
    "    event_key TEXT PRIMARY KEY,\n"
    "    display_name TEXT NOT NULL,\n"
    "    description TEXT,\n"
    "    sort_order INTEGER NOT NULL\n"
    ")";
inline constexpr std::string_view kCreateObjectDefinitions =
    "CREATE TABLE IF NOT EXISTS object_definitions (\n"
    "    object_key TEXT PRIMARY KEY,\n"
    "    display_name TEXT NOT NULL,\n"
    "    sort_order INTEGER NOT NULL\n"
    ")";
inline constexpr std::string_view kCreateLocationDefinitions =
    "CREATE TABLE IF NOT EXISTS location_definitions (\n"
    "    location_key TEXT PRIMARY KEY,\n"
    "    display_name TEXT NOT NULL,\n"
    "    sort_order INTEGER NOT NULL\n"
    ")";

inline constexpr std::string_view kCreateVideoManualOverrides =
    "CREATE TABLE IF NOT EXISTS video_manual_overrides (\n"
    "    video_id TEXT PRIMARY KEY,\n"
    "    drone_name TEXT,\n"
    "    vtx_type TEXT,\n"
    "    keyframe_timestamp TEXT,\n"
    "    updated_at TEXT NOT NULL,\n"
    "    FOREIGN KEY (video_id) REFERENCES videos(video_id)\n"
    ")";
inline constexpr std::string_view kCreateVideoEventTypeOverrides =
    "CREATE TABLE IF NOT EXISTS video_event_type_overrides (\n"
    "    video_id TEXT NOT NULL,\n"
    "    source_event_key TEXT NOT NULL,\n"
    "    target_event_key TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL,\n"
    "    PRIMARY KEY (video_id, source_event_key),\n"
    "    FOREIGN KEY (video_id) REFERENCES videos(video_id)\n"
    ")";
inline constexpr std::string_view kCreateVideoEventTypeOverridesIndex =
    "CREATE INDEX IF NOT EXISTS idx_video_event_type_overrides_updated ON video_event_type_overrides(video_id, "
    "updated_at ASC, source_event_key)";
inline constexpr std::string_view kCreateVideoManualTimelineEvents =
    "CREATE TABLE IF NOT EXISTS video_manual_timeline_events (\n"
    "    video_id TEXT NOT NULL,\n"
    "    manual_event_id TEXT NOT NULL,\n"
    "    event_key TEXT NOT NULL,\n"
    "    display_name TEXT NOT NULL,\n"
    "    event_offset_seconds REAL NOT NULL,\n"
    "    description TEXT,\n"
    "    updated_at TEXT NOT NULL,\n"
    "    PRIMARY KEY (video_id, manual_event_id),\n"
    "    FOREIGN KEY (video_id) REFERENCES videos(video_id)\n"
    ")";
inline constexpr std::string_view kCreateVideoManualTimelineEventsIndex =
    "CREATE INDEX IF NOT EXISTS idx_video_manual_timeline_events_lookup ON video_manual_timeline_events(video_id, "
    "event_offset_seconds ASC, updated_at ASC, manual_event_id ASC)";

inline constexpr std::string_view kCreateSavedCuts =
    "CREATE TABLE IF NOT EXISTS saved_cuts (\n"
    "    cut_id TEXT PRIMARY KEY,\n"
    "    name TEXT NOT NULL,\n"
    "    created_at TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL,\n"
    "    last_export_name TEXT,\n"
    "    last_export_height INTEGER,\n"
    "    last_export_fps REAL,\n"
    "    export_artifact_uri TEXT\n"
    ")";
inline constexpr std::string_view kCreateSavedCutClips =
    "CREATE TABLE IF NOT EXISTS saved_cut_clips (\n"
    "    cut_id TEXT NOT NULL,\n"
    "    clip_id TEXT NOT NULL,\n"
    "    sort_index INTEGER NOT NULL,\n"
    "    source_surface TEXT NOT NULL,\n"
    "    source_label TEXT,\n"
    "    source_video_id TEXT NOT NULL,\n"
    "    source_run_id TEXT,\n"
    "    source_path TEXT NOT NULL,\n"
    "    event_offset_seconds REAL,\n"
    "    before_seconds INTEGER,\n"
    "    after_seconds INTEGER,\n"
    "    start_offset_seconds REAL NOT NULL,\n"
    "    end_offset_seconds REAL NOT NULL,\n"
    "    source_processed_fps REAL,\n"
    "    source_processed_height INTEGER,\n"
    "    availability_state TEXT,\n"
    "    created_at TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL,\n"
    "    PRIMARY KEY (cut_id, clip_id),\n"
    "    FOREIGN KEY (cut_id) REFERENCES saved_cuts(cut_id) ON DELETE CASCADE\n"
    ")";
inline constexpr std::string_view kCreateSavedCutClipsIndex =
    "CREATE INDEX IF NOT EXISTS idx_saved_cut_clips_lookup ON saved_cut_clips(cut_id, sort_index ASC, updated_at "
    "ASC, clip_id ASC)";

inline constexpr std::string_view kCreatePromptOverrides =
    "CREATE TABLE IF NOT EXISTS prompt_overrides (\n"
    "    slot_key TEXT PRIMARY KEY,\n"
    "    prompt_text TEXT NOT NULL,\n"
    "    source TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL\n"
    ")";
inline constexpr std::string_view kCreatePromptOverridesIndex =
    "CREATE INDEX IF NOT EXISTS idx_prompt_overrides_updated_at ON prompt_overrides(updated_at DESC, slot_key)";
inline constexpr std::string_view kCreatePromptVersions =
    "CREATE TABLE IF NOT EXISTS prompt_versions (\n"
    "    version_id TEXT PRIMARY KEY,\n"
    "    source_action TEXT NOT NULL,\n"
    "    created_at TEXT NOT NULL,\n"
    "    change_summary TEXT NOT NULL DEFAULT '',\n"
    "    summary_model TEXT,\n"
    "    restored_from_version_id TEXT\n"
    ")";
inline constexpr std::string_view kCreatePromptVersionsIndex =
    "CREATE INDEX IF NOT EXISTS idx_prompt_versions_created ON prompt_versions(created_at DESC, version_id DESC)";
inline constexpr std::string_view kCreatePromptVersionSlots =
    "CREATE TABLE IF NOT EXISTS prompt_version_slots (\n"
    "    version_id TEXT NOT NULL,\n"
    "    slot_key TEXT NOT NULL,\n"
    "    prompt_text TEXT NOT NULL,\n"
    "    is_default INTEGER NOT NULL,\n"
    "    PRIMARY KEY (version_id, slot_key),\n"
    "    FOREIGN KEY (version_id) REFERENCES prompt_versions(version_id)\n"
    ")";
inline constexpr std::string_view kCreatePromptProfileState =
    "CREATE TABLE IF NOT EXISTS prompt_profile_state (\n"
    "    profile_key TEXT PRIMARY KEY,\n"
    "    active_version_id TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL,\n"
    "    FOREIGN KEY (active_version_id) REFERENCES prompt_versions(version_id)\n"
    ")";

inline constexpr std::string_view kCreateAnalysisCorrections =
    "CREATE TABLE IF NOT EXISTS analysis_corrections (\n"
    "    correction_id TEXT PRIMARY KEY,\n"
    "    video_id TEXT NOT NULL,\n"
    "    original_run_id TEXT NOT NULL,\n"
    "    reanalysis_run_id TEXT,\n"
    "    status TEXT NOT NULL,\n"
    "    requested_downsample_fps REAL,\n"
    "    requested_downscale_height INTEGER,\n"
    "    wrong_notes TEXT,\n"
    "    expected_notes TEXT,\n"
    "    rules_hints TEXT,\n"
    "    prompt_profile_json TEXT,\n"
    "    error_text TEXT,\n"
    "    created_at TEXT NOT NULL,\n"
    "    completed_at TEXT,\n"
    "    learning_resolved_at TEXT,\n"
    "    learning_resolution_action TEXT\n"
    ")";
inline constexpr std::string_view kCreateAnalysisCorrectionsIndex =
    "CREATE INDEX IF NOT EXISTS idx_analysis_corrections_video_created ON analysis_corrections(video_id, "
    "CAST(created_at AS INTEGER) DESC, correction_id DESC)";

// The location tables belong to the location service, which creates them on
// first use; the run persistence sequence leaves them out.
inline constexpr std::string_view kCreateVideoLocations =
    "CREATE TABLE IF NOT EXISTS video_locations (\n"
    "    video_id TEXT NOT NULL,\n"
    "    run_id TEXT NOT NULL,\n"
    "    latitude REAL NOT NULL,\n"
    "    longitude REAL NOT NULL,\n"
    "    place_label TEXT,\n"
    "    updated_at INTEGER NOT NULL,\n"
    "    PRIMARY KEY (video_id, run_id)\n"
    ")";
inline constexpr std::string_view kCreateLocationFrameAnchors =
    "CREATE TABLE IF NOT EXISTS location_frame_anchors (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    video_id TEXT NOT NULL,\n"
    "    run_id TEXT NOT NULL,\n"
    "    timestamp_ms INTEGER NOT NULL,\n"
    "    latitude REAL NOT NULL,\n"
    "    longitude REAL NOT NULL,\n"
    "    place_label TEXT,\n"
    "    embedding_json TEXT NOT NULL,\n"
    "    thumbnail_uri TEXT,\n"
    "    frame_hash TEXT,\n"
    "    trust_source TEXT NOT NULL,\n"
    "    active INTEGER NOT NULL DEFAULT 1,\n"
    "    created_at INTEGER NOT NULL\n"
    ")";
inline constexpr std::string_view kCreateLocationFrameAnchorsIndex =
    "CREATE INDEX IF NOT EXISTS idx_location_frame_anchors_active ON location_frame_anchors(active, video_id, "
    "run_id)";
inline constexpr std::string_view kCreateVideoLocationSuggestions =
    "CREATE TABLE IF NOT EXISTS video_location_suggestions (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    video_id TEXT NOT NULL,\n"
    "    run_id TEXT NOT NULL,\n"
    "    latitude REAL NOT NULL,\n"
    "    longitude REAL NOT NULL,\n"
    "    place_label TEXT,\n"
    "    confidence REAL NOT NULL,\n"
    "    evidence_count INTEGER NOT NULL,\n"
    "    matched_anchor_ids_json TEXT NOT NULL,\n"
    "    status TEXT NOT NULL,\n"
    "    created_at INTEGER NOT NULL,\n"
    "    reviewed_at INTEGER\n"
    ")";
inline constexpr std::string_view kCreateVideoLocationSuggestionsIndex =
    "CREATE INDEX IF NOT EXISTS idx_video_location_suggestions_active ON video_location_suggestions(video_id, "
    "run_id, status)";
inline constexpr std::string_view kCreateLocationMatchSkips =
    "CREATE TABLE IF NOT EXISTS location_match_skips (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    video_id TEXT NOT NULL,\n"
    "    run_id TEXT NOT NULL,\n"
    "    reason TEXT NOT NULL,\n"
    "    message TEXT,\n"
    "    created_at INTEGER NOT NULL\n"
    ")";

}  // namespace schema_sql

//! One seeded row of object_definitions or location_definitions; its sort
//! order is its position in the list.
inline constexpr std::array<std::string_view, 10> kObjectDefinitionSeeds = {
    "cat", "white car", "highway", "hill", "in house", "woman", "kid", "basketball", "swimming pool", "big tree",
};
inline constexpr std::array<std::string_view, 5> kLocationDefinitionSeeds = {
    "indoors", "outdoor", "backyard", "field", "forest",
};
//! Event keys whose rows are deleted wherever they appear.
inline constexpr std::array<std::string_view, 1> kRetiredEventKeys = {"scenery"};

//! Creates saved_cuts, saved_cut_clips and the clip index; adds missing clip columns.
Status ensure_saved_cut_tables(Connection& connection);

//! Creates video_locations; errors read "Failed creating video_locations table: {}".
Status ensure_video_locations_table(Connection& connection);

//! Creates location_frame_anchors and its index, video_location_suggestions and
//! its index, and location_match_skips, in that order, stopping at the first
//! failure ("Failed creating <table> table: {}" or "... index: {}").
Status ensure_location_anchor_tables(Connection& connection);

//! Creates the three vocabulary tables, seeds them and deletes retired keys.
Status ensure_definition_tables(Connection& connection);

//! Adds the missing video_outputs columns, creates its three secondary indexes
//! and fills empty derived fields from the artifacts. The table must exist.
Status ensure_video_outputs_columns(Connection& connection);

//! Creates the three manual-edit tables and their indexes; adds a missing column.
Status ensure_manual_override_tables(Connection& connection);

//! Creates the four prompt tables and analysis_corrections with their indexes;
//! adds missing columns.
Status ensure_prompt_and_correction_tables(Connection& connection);

//! Adds run_event_extractions.manual_event_id when missing. Errors carry the
//! prefix "Failed ensuring run_event_extractions columns: ".
Status ensure_run_event_extractions_columns(Connection& connection);

//! The schema sequence that runs before a run is stored: every table and index
//! of the library index except the saved-cut ones, the column migrations with
//! the backfill, the legacy drops, the seeds and the retired keys. Each
//! statement commits by itself unless the caller has a transaction open.
Status run_persistence_schema_steps(Connection& connection);

//! run_persistence_schema_steps in one immediate transaction: all of it or,
//! on failure, none of it. Errors of the transaction itself read "Failed
//! opening schema transaction: {}" and "Failed committing schema transaction: {}".
Status ensure_run_persistence_schema(Connection& connection);

//! The schema step of the manual edits: video_outputs, event_definitions and
//! run_event_extractions, then the video_outputs columns, the manual-edit
//! tables and the vocabulary tables.
Status ensure_manual_edit_schema(Connection& connection);

//! Runs `ensure` unless this process ran it successfully on the same database
//! and the schema version has not moved since: a step then costs one read of
//! the version (none more on a remote connection that read it already).
//! The parts that write rows, the vocabulary seeds and the backfill, run at
//! most once per process and database whichever step comes first, however
//! often the schema moves. `step` names the step; a connection without a
//! database key always runs it, all of it.
Status ensure_schema_once(Connection& connection, std::string_view step, Status (*ensure)(Connection&));

//! Forgets which steps and parts ran, as a new process would not know.
void forget_completed_schema_steps();

}  // namespace orvane::processor::persistence
