CREATE TABLE video_outputs (
    video_id TEXT NOT NULL,
    run_id TEXT NOT NULL,
    schema_version TEXT NOT NULL,
    analytics_index_version TEXT NOT NULL DEFAULT '1.0.0',
    created_at TEXT NOT NULL,
    extracted_datetime TEXT,
    extracted_datetime_source TEXT,
    extracted_ts INTEGER,
    status TEXT NOT NULL,
    output_format TEXT NOT NULL,
    artifact_uri TEXT NOT NULL,
    checksum_sha256 TEXT NOT NULL,
    provider TEXT,
    model TEXT,
    drone_name TEXT,
    video_summary TEXT,
    keyframe_timestamp TEXT,
    thumbnail_uri TEXT,
    vtx_type TEXT,
    processed_fps REAL,
    processed_height INTEGER,
    prompt_version TEXT,
    video_duration_seconds REAL, backfill_state INTEGER NOT NULL DEFAULT 0, keyframe_edited INTEGER NOT NULL DEFAULT 0, run_rank INTEGER, earliest_event_ts INTEGER, newer_max_duration REAL,
    PRIMARY KEY (video_id, run_id),
    FOREIGN KEY (video_id) REFERENCES videos(video_id)
);
CREATE TABLE videos (
    video_id TEXT PRIMARY KEY,
    input_path TEXT NOT NULL,
    input_file_name TEXT NOT NULL,
    first_seen_at TEXT NOT NULL,
    last_seen_at TEXT NOT NULL
);
CREATE INDEX idx_videos_input_path ON videos(input_path);
CREATE INDEX idx_video_outputs_latest ON video_outputs(video_id, created_at DESC, run_id DESC);
CREATE TABLE video_outputs_retention (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    prune_pending INTEGER NOT NULL
);
CREATE TRIGGER trg_video_outputs_second_run_insert AFTER INSERT ON video_outputs WHEN EXISTS (SELECT 1 FROM video_outputs WHERE video_id = NEW.video_id AND run_id <> NEW.run_id) BEGIN UPDATE video_outputs_retention SET prune_pending = 1 WHERE id = 1; END;
CREATE TRIGGER trg_video_outputs_second_run_update AFTER UPDATE OF video_id ON video_outputs WHEN EXISTS (SELECT 1 FROM video_outputs WHERE video_id = NEW.video_id AND run_id <> NEW.run_id) BEGIN UPDATE video_outputs_retention SET prune_pending = 1 WHERE id = 1; END;
CREATE TABLE event_definitions (
    event_key TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    description TEXT,
    sort_order INTEGER NOT NULL
);
CREATE TABLE object_definitions (
    object_key TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    sort_order INTEGER NOT NULL
);
CREATE TABLE location_definitions (
    location_key TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    sort_order INTEGER NOT NULL
);
CREATE TABLE run_event_extractions (
    video_id TEXT NOT NULL,
    run_id TEXT NOT NULL,
    event_index INTEGER NOT NULL,
    manual_event_id TEXT,
    event_key TEXT NOT NULL,
    event_offset_seconds REAL,
    absolute_event_ts REAL,
    confidence REAL NOT NULL DEFAULT 0.0,
    description TEXT,
    PRIMARY KEY (video_id, run_id, event_index),
    FOREIGN KEY (video_id, run_id) REFERENCES video_outputs(video_id, run_id)
);
CREATE INDEX idx_run_event_extractions_key_ts ON run_event_extractions(event_key, absolute_event_ts);
CREATE INDEX idx_run_event_extractions_run_ts ON run_event_extractions(video_id, run_id, absolute_event_ts, event_key);
CREATE INDEX idx_run_event_extractions_event_time ON run_event_extractions(CAST(absolute_event_ts AS INTEGER), video_id);
CREATE TABLE run_object_extractions (
    video_id TEXT NOT NULL,
    run_id TEXT NOT NULL,
    object_key TEXT NOT NULL,
    object_count INTEGER NOT NULL DEFAULT 1,
    PRIMARY KEY (video_id, run_id, object_key),
    FOREIGN KEY (video_id, run_id) REFERENCES video_outputs(video_id, run_id)
);
CREATE INDEX idx_run_object_extractions_key_count ON run_object_extractions(object_key, object_count);
CREATE TABLE run_location_extractions (
    video_id TEXT NOT NULL,
    run_id TEXT NOT NULL,
    location_key TEXT NOT NULL,
    confidence REAL NOT NULL DEFAULT 0.0,
    is_primary INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (video_id, run_id, location_key),
    FOREIGN KEY (video_id, run_id) REFERENCES video_outputs(video_id, run_id)
);
CREATE INDEX idx_run_location_extractions_primary ON run_location_extractions(location_key, is_primary);
CREATE TABLE run_osd_metric_ranges (
    video_id TEXT NOT NULL,
    run_id TEXT NOT NULL,
    metric_name TEXT NOT NULL,
    min_value REAL,
    max_value REAL,
    sample_count INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (video_id, run_id, metric_name),
    FOREIGN KEY (video_id, run_id) REFERENCES video_outputs(video_id, run_id)
);
CREATE INDEX idx_run_osd_metric_ranges_lookup ON run_osd_metric_ranges(metric_name, min_value, max_value);
CREATE TABLE run_keywords (
    video_id TEXT NOT NULL,
    run_id TEXT NOT NULL,
    keyword TEXT NOT NULL,
    source_field TEXT NOT NULL,
    PRIMARY KEY (video_id, run_id, keyword, source_field),
    FOREIGN KEY (video_id, run_id) REFERENCES video_outputs(video_id, run_id)
);
CREATE INDEX idx_run_keywords_keyword ON run_keywords(keyword);
CREATE TABLE prompt_overrides (
    slot_key TEXT PRIMARY KEY,
    prompt_text TEXT NOT NULL,
    source TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_prompt_overrides_updated_at ON prompt_overrides(updated_at DESC, slot_key);
CREATE TABLE prompt_versions (
    version_id TEXT PRIMARY KEY,
    source_action TEXT NOT NULL,
    created_at TEXT NOT NULL,
    change_summary TEXT NOT NULL DEFAULT '',
    summary_model TEXT,
    restored_from_version_id TEXT
);
CREATE INDEX idx_prompt_versions_created ON prompt_versions(created_at DESC, version_id DESC);
CREATE TABLE prompt_version_slots (
    version_id TEXT NOT NULL,
    slot_key TEXT NOT NULL,
    prompt_text TEXT NOT NULL,
    is_default INTEGER NOT NULL,
    PRIMARY KEY (version_id, slot_key),
    FOREIGN KEY (version_id) REFERENCES prompt_versions(version_id)
);
CREATE TABLE prompt_profile_state (
    profile_key TEXT PRIMARY KEY,
    active_version_id TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (active_version_id) REFERENCES prompt_versions(version_id)
);
CREATE TABLE analysis_corrections (
    correction_id TEXT PRIMARY KEY,
    video_id TEXT NOT NULL,
    original_run_id TEXT NOT NULL,
    reanalysis_run_id TEXT,
    status TEXT NOT NULL,
    requested_downsample_fps REAL,
    requested_downscale_height INTEGER,
    wrong_notes TEXT,
    expected_notes TEXT,
    rules_hints TEXT,
    prompt_profile_json TEXT,
    error_text TEXT,
    created_at TEXT NOT NULL,
    completed_at TEXT,
    learning_resolved_at TEXT,
    learning_resolution_action TEXT
);
CREATE INDEX idx_analysis_corrections_video_created ON analysis_corrections(video_id, CAST(created_at AS INTEGER) DESC, correction_id DESC);
CREATE INDEX idx_video_outputs_extracted_ts ON video_outputs(extracted_ts);
CREATE INDEX idx_video_outputs_drone_name ON video_outputs(drone_name);
CREATE INDEX idx_video_outputs_vtx_type ON video_outputs(vtx_type);
CREATE INDEX idx_video_outputs_drone_name_key ON video_outputs(lower(trim(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(COALESCE(drone_name, ''), '_', ' '), '-', ' '), char(9), ' '), char(10), ' '), char(11), ' '), char(12), ' '), char(13), ' '), char(160), ' '), char(12288), ' '), ' ', char(9) || char(10)), char(10) || char(9), ''), char(9) || char(10), ' '))));
CREATE INDEX idx_video_outputs_latest_run ON video_outputs(video_id, COALESCE(CASE WHEN trim(created_at) <> '' AND trim(created_at) NOT GLOB '*[^0-9]*' THEN CAST(trim(created_at) AS INTEGER) ELSE CAST(strftime('%s', created_at) AS INTEGER) END, 0) DESC, run_id DESC, video_duration_seconds, created_at);
CREATE INDEX idx_video_outputs_backfill_pending ON video_outputs(video_id, run_id) WHERE backfill_state IS NOT 1 AND ((extracted_datetime IS NULL OR trim(extracted_datetime) = '') OR (extracted_datetime_source IS NULL OR trim(extracted_datetime_source) = '') OR extracted_ts IS NULL OR (drone_name IS NULL OR trim(drone_name) = '' OR lower(trim(drone_name)) = 'null' OR instr(lower(drone_name), '"overall_flight_time_seconds"') > 0 OR instr(lower(drone_name), '"events"') > 0) OR (vtx_type IS NULL OR trim(vtx_type) = '') OR video_duration_seconds IS NULL OR (video_summary IS NULL OR trim(video_summary) = '') OR (keyframe_edited IS NOT 1 AND ((keyframe_timestamp IS NULL OR trim(keyframe_timestamp) = '') OR (thumbnail_uri IS NULL OR trim(thumbnail_uri) = ''))));
CREATE TABLE video_manual_overrides (
    video_id TEXT PRIMARY KEY,
    drone_name TEXT,
    vtx_type TEXT,
    keyframe_timestamp TEXT,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (video_id) REFERENCES videos(video_id)
);
CREATE TABLE video_event_type_overrides (
    video_id TEXT NOT NULL,
    source_event_key TEXT NOT NULL,
    target_event_key TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (video_id, source_event_key),
    FOREIGN KEY (video_id) REFERENCES videos(video_id)
);
CREATE INDEX idx_video_event_type_overrides_updated ON video_event_type_overrides(video_id, updated_at ASC, source_event_key);
CREATE TABLE video_manual_timeline_events (
    video_id TEXT NOT NULL,
    manual_event_id TEXT NOT NULL,
    event_key TEXT NOT NULL,
    display_name TEXT NOT NULL,
    event_offset_seconds REAL NOT NULL,
    description TEXT,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (video_id, manual_event_id),
    FOREIGN KEY (video_id) REFERENCES videos(video_id)
);
CREATE INDEX idx_video_manual_timeline_events_lookup ON video_manual_timeline_events(video_id, event_offset_seconds ASC, updated_at ASC, manual_event_id ASC);
CREATE INDEX idx_video_outputs_created_time ON video_outputs(CASE WHEN trim(created_at) <> '' AND trim(created_at) NOT GLOB '*[^0-9]*' THEN CAST(trim(created_at) AS INTEGER) ELSE CAST(strftime('%s', created_at) AS INTEGER) END);
CREATE INDEX idx_video_outputs_unread_datetime ON video_outputs(video_id) WHERE extracted_ts IS NULL AND extracted_datetime IS NOT NULL;
CREATE TRIGGER trg_video_outputs_run_order_insert AFTER INSERT ON video_outputs BEGIN UPDATE video_outputs SET run_rank = CASE WHEN EXISTS (SELECT 1 FROM video_outputs t WHERE t.video_id = video_outputs.video_id AND lower(t.created_at) = 'now') THEN NULL ELSE (SELECT count(*) FROM video_outputs o WHERE o.video_id = video_outputs.video_id AND (COALESCE(CASE WHEN trim(o.created_at) <> '' AND trim(o.created_at) NOT GLOB '*[^0-9]*' THEN CAST(trim(o.created_at) AS INTEGER) ELSE CAST(strftime('%s', o.created_at) AS INTEGER) END, 0), o.run_id) > (COALESCE(CASE WHEN trim(video_outputs.created_at) <> '' AND trim(video_outputs.created_at) NOT GLOB '*[^0-9]*' THEN CAST(trim(video_outputs.created_at) AS INTEGER) ELSE CAST(strftime('%s', video_outputs.created_at) AS INTEGER) END, 0), video_outputs.run_id)) END, newer_max_duration = (SELECT MAX(CASE WHEN o.video_duration_seconds IS NULL THEN 9e999 ELSE CAST(o.video_duration_seconds AS REAL) END) FROM video_outputs o WHERE o.video_id = video_outputs.video_id AND (COALESCE(CASE WHEN trim(o.created_at) <> '' AND trim(o.created_at) NOT GLOB '*[^0-9]*' THEN CAST(trim(o.created_at) AS INTEGER) ELSE CAST(strftime('%s', o.created_at) AS INTEGER) END, 0), o.run_id) > (COALESCE(CASE WHEN trim(video_outputs.created_at) <> '' AND trim(video_outputs.created_at) NOT GLOB '*[^0-9]*' THEN CAST(trim(video_outputs.created_at) AS INTEGER) ELSE CAST(strftime('%s', video_outputs.created_at) AS INTEGER) END, 0), video_outputs.run_id)), earliest_event_ts = (SELECT MIN(CAST(e.absolute_event_ts AS INTEGER)) FROM run_event_extractions e WHERE e.video_id = video_outputs.video_id AND e.run_id = video_outputs.run_id) WHERE video_id = NEW.video_id; END;
CREATE TRIGGER trg_video_outputs_run_order_delete AFTER DELETE ON video_outputs BEGIN UPDATE video_outputs SET run_rank = CASE WHEN EXISTS (SELECT 1 FROM video_outputs t WHERE t.video_id = video_outputs.video_id AND lower(t.created_at) = 'now') THEN NULL ELSE (SELECT count(*) FROM video_outputs o WHERE o.video_id = video_outputs.video_id AND (COALESCE(CASE WHEN trim(o.created_at) <> '' AND trim(o.created_at) NOT GLOB '*[^0-9]*' THEN CAST(trim(o.created_at) AS INTEGER) ELSE CAST(strftime('%s', o.created_at) AS INTEGER) END, 0), o.run_id) > (COALESCE(CASE WHEN trim(video_outputs.created_at) <> '' AND trim(video_outputs.created_at) NOT GLOB '*[^0-9]*' THEN CAST(trim(video_outputs.created_at) AS INTEGER) ELSE CAST(strftime('%s', video_outputs.created_at) AS INTEGER) END, 0), video_outputs.run_id)) END, newer_max_duration = (SELECT MAX(CASE WHEN o.video_duration_seconds IS NULL THEN 9e999 ELSE CAST(o.video_duration_seconds AS REAL) END) FROM video_outputs o WHERE o.video_id = video_outputs.video_id AND (COALESCE(CASE WHEN trim(o.created_at) <> '' AND trim(o.created_at) NOT GLOB '*[^0-9]*' THEN CAST(trim(o.created_at) AS INTEGER) ELSE CAST(strftime('%s', o.created_at) AS INTEGER) END, 0), o.run_id) > (COALESCE(CASE WHEN trim(video_outputs.created_at) <> '' AND trim(video_outputs.created_at) NOT GLOB '*[^0-9]*' THEN CAST(trim(video_outputs.created_at) AS INTEGER) ELSE CAST(strftime('%s', video_outputs.created_at) AS INTEGER) END, 0), video_outputs.run_id)), earliest_event_ts = (SELECT MIN(CAST(e.absolute_event_ts AS INTEGER)) FROM run_event_extractions e WHERE e.video_id = video_outputs.video_id AND e.run_id = video_outputs.run_id) WHERE video_id = OLD.video_id; END;
CREATE TRIGGER trg_video_outputs_run_order_update AFTER UPDATE OF video_id, run_id, created_at, video_duration_seconds ON video_outputs BEGIN UPDATE video_outputs SET run_rank = CASE WHEN EXISTS (SELECT 1 FROM video_outputs t WHERE t.video_id = video_outputs.video_id AND lower(t.created_at) = 'now') THEN NULL ELSE (SELECT count(*) FROM video_outputs o WHERE o.video_id = video_outputs.video_id AND (COALESCE(CASE WHEN trim(o.created_at) <> '' AND trim(o.created_at) NOT GLOB '*[^0-9]*' THEN CAST(trim(o.created_at) AS INTEGER) ELSE CAST(strftime('%s', o.created_at) AS INTEGER) END, 0), o.run_id) > (COALESCE(CASE WHEN trim(video_outputs.created_at) <> '' AND trim(video_outputs.created_at) NOT GLOB '*[^0-9]*' THEN CAST(trim(video_outputs.created_at) AS INTEGER) ELSE CAST(strftime('%s', video_outputs.created_at) AS INTEGER) END, 0), video_outputs.run_id)) END, newer_max_duration = (SELECT MAX(CASE WHEN o.video_duration_seconds IS NULL THEN 9e999 ELSE CAST(o.video_duration_seconds AS REAL) END) FROM video_outputs o WHERE o.video_id = video_outputs.video_id AND (COALESCE(CASE WHEN trim(o.created_at) <> '' AND trim(o.created_at) NOT GLOB '*[^0-9]*' THEN CAST(trim(o.created_at) AS INTEGER) ELSE CAST(strftime('%s', o.created_at) AS INTEGER) END, 0), o.run_id) > (COALESCE(CASE WHEN trim(video_outputs.created_at) <> '' AND trim(video_outputs.created_at) NOT GLOB '*[^0-9]*' THEN CAST(trim(video_outputs.created_at) AS INTEGER) ELSE CAST(strftime('%s', video_outputs.created_at) AS INTEGER) END, 0), video_outputs.run_id)), earliest_event_ts = (SELECT MIN(CAST(e.absolute_event_ts AS INTEGER)) FROM run_event_extractions e WHERE e.video_id = video_outputs.video_id AND e.run_id = video_outputs.run_id) WHERE video_id = OLD.video_id; UPDATE video_outputs SET run_rank = CASE WHEN EXISTS (SELECT 1 FROM video_outputs t WHERE t.video_id = video_outputs.video_id AND lower(t.created_at) = 'now') THEN NULL ELSE (SELECT count(*) FROM video_outputs o WHERE o.video_id = video_outputs.video_id AND (COALESCE(CASE WHEN trim(o.created_at) <> '' AND trim(o.created_at) NOT GLOB '*[^0-9]*' THEN CAST(trim(o.created_at) AS INTEGER) ELSE CAST(strftime('%s', o.created_at) AS INTEGER) END, 0), o.run_id) > (COALESCE(CASE WHEN trim(video_outputs.created_at) <> '' AND trim(video_outputs.created_at) NOT GLOB '*[^0-9]*' THEN CAST(trim(video_outputs.created_at) AS INTEGER) ELSE CAST(strftime('%s', video_outputs.created_at) AS INTEGER) END, 0), video_outputs.run_id)) END, newer_max_duration = (SELECT MAX(CASE WHEN o.video_duration_seconds IS NULL THEN 9e999 ELSE CAST(o.video_duration_seconds AS REAL) END) FROM video_outputs o WHERE o.video_id = video_outputs.video_id AND (COALESCE(CASE WHEN trim(o.created_at) <> '' AND trim(o.created_at) NOT GLOB '*[^0-9]*' THEN CAST(trim(o.created_at) AS INTEGER) ELSE CAST(strftime('%s', o.created_at) AS INTEGER) END, 0), o.run_id) > (COALESCE(CASE WHEN trim(video_outputs.created_at) <> '' AND trim(video_outputs.created_at) NOT GLOB '*[^0-9]*' THEN CAST(trim(video_outputs.created_at) AS INTEGER) ELSE CAST(strftime('%s', video_outputs.created_at) AS INTEGER) END, 0), video_outputs.run_id)), earliest_event_ts = (SELECT MIN(CAST(e.absolute_event_ts AS INTEGER)) FROM run_event_extractions e WHERE e.video_id = video_outputs.video_id AND e.run_id = video_outputs.run_id) WHERE video_id = NEW.video_id; END;
CREATE TRIGGER trg_run_event_extractions_earliest_insert AFTER INSERT ON run_event_extractions BEGIN UPDATE video_outputs SET earliest_event_ts = (SELECT MIN(CAST(e.absolute_event_ts AS INTEGER)) FROM run_event_extractions e WHERE e.video_id = NEW.video_id AND e.run_id = NEW.run_id) WHERE video_id = NEW.video_id AND run_id = NEW.run_id AND earliest_event_ts IS NOT (SELECT MIN(CAST(e.absolute_event_ts AS INTEGER)) FROM run_event_extractions e WHERE e.video_id = NEW.video_id AND e.run_id = NEW.run_id); END;
CREATE TRIGGER trg_run_event_extractions_earliest_delete AFTER DELETE ON run_event_extractions WHEN OLD.absolute_event_ts IS NOT NULL BEGIN UPDATE video_outputs SET earliest_event_ts = (SELECT MIN(CAST(e.absolute_event_ts AS INTEGER)) FROM run_event_extractions e WHERE e.video_id = OLD.video_id AND e.run_id = OLD.run_id) WHERE video_id = OLD.video_id AND run_id = OLD.run_id AND earliest_event_ts IS NOT (SELECT MIN(CAST(e.absolute_event_ts AS INTEGER)) FROM run_event_extractions e WHERE e.video_id = OLD.video_id AND e.run_id = OLD.run_id); END;
CREATE TRIGGER trg_run_event_extractions_earliest_update AFTER UPDATE OF video_id, run_id, absolute_event_ts ON run_event_extractions BEGIN UPDATE video_outputs SET earliest_event_ts = (SELECT MIN(CAST(e.absolute_event_ts AS INTEGER)) FROM run_event_extractions e WHERE e.video_id = OLD.video_id AND e.run_id = OLD.run_id) WHERE video_id = OLD.video_id AND run_id = OLD.run_id AND earliest_event_ts IS NOT (SELECT MIN(CAST(e.absolute_event_ts AS INTEGER)) FROM run_event_extractions e WHERE e.video_id = OLD.video_id AND e.run_id = OLD.run_id); UPDATE video_outputs SET earliest_event_ts = (SELECT MIN(CAST(e.absolute_event_ts AS INTEGER)) FROM run_event_extractions e WHERE e.video_id = NEW.video_id AND e.run_id = NEW.run_id) WHERE video_id = NEW.video_id AND run_id = NEW.run_id AND earliest_event_ts IS NOT (SELECT MIN(CAST(e.absolute_event_ts AS INTEGER)) FROM run_event_extractions e WHERE e.video_id = NEW.video_id AND e.run_id = NEW.run_id); END;
CREATE INDEX idx_video_outputs_run_rank ON video_outputs(video_id, run_rank, video_duration_seconds);
CREATE INDEX idx_video_outputs_unranked ON video_outputs(video_id) WHERE run_rank IS NULL;
CREATE INDEX idx_video_outputs_newest_run_keys ON video_outputs(video_id, run_id, run_rank, newer_max_duration, video_duration_seconds, status, vtx_type, drone_name) WHERE run_rank = 0;
CREATE INDEX idx_video_outputs_newest_runs ON video_outputs(run_rank) WHERE run_rank = 0;
CREATE INDEX idx_video_outputs_older_runs ON video_outputs(newer_max_duration) WHERE run_rank > 0;
CREATE TABLE saved_cuts (
    cut_id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    last_export_name TEXT,
    last_export_height INTEGER,
    last_export_fps REAL,
    export_artifact_uri TEXT
);
CREATE TABLE saved_cut_clips (
    cut_id TEXT NOT NULL,
    clip_id TEXT NOT NULL,
    sort_index INTEGER NOT NULL,
    source_surface TEXT NOT NULL,
    source_label TEXT,
    source_video_id TEXT NOT NULL,
    source_run_id TEXT,
    source_path TEXT NOT NULL,
    event_offset_seconds REAL,
    before_seconds INTEGER,
    after_seconds INTEGER,
    start_offset_seconds REAL NOT NULL,
    end_offset_seconds REAL NOT NULL,
    source_processed_fps REAL,
    source_processed_height INTEGER,
    availability_state TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (cut_id, clip_id),
    FOREIGN KEY (cut_id) REFERENCES saved_cuts(cut_id) ON DELETE CASCADE
);
CREATE INDEX idx_saved_cut_clips_lookup ON saved_cut_clips(cut_id, sort_index ASC, updated_at ASC, clip_id ASC);
CREATE TABLE video_locations (
    video_id TEXT NOT NULL,
    run_id TEXT NOT NULL,
    latitude REAL NOT NULL,
    longitude REAL NOT NULL,
    place_label TEXT,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (video_id, run_id)
);
CREATE TABLE location_frame_anchors (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    video_id TEXT NOT NULL,
    run_id TEXT NOT NULL,
    timestamp_ms INTEGER NOT NULL,
    latitude REAL NOT NULL,
    longitude REAL NOT NULL,
    place_label TEXT,
    embedding_json TEXT NOT NULL,
    thumbnail_uri TEXT,
    frame_hash TEXT,
    trust_source TEXT NOT NULL,
    active INTEGER NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL
);
CREATE TABLE sqlite_sequence(name,seq);
CREATE INDEX idx_location_frame_anchors_active ON location_frame_anchors(active, video_id, run_id);
CREATE TABLE video_location_suggestions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    video_id TEXT NOT NULL,
    run_id TEXT NOT NULL,
    latitude REAL NOT NULL,
    longitude REAL NOT NULL,
    place_label TEXT,
    confidence REAL NOT NULL,
    evidence_count INTEGER NOT NULL,
    matched_anchor_ids_json TEXT NOT NULL,
    status TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    reviewed_at INTEGER
);
CREATE INDEX idx_video_location_suggestions_active ON video_location_suggestions(video_id, run_id, status);
CREATE TABLE location_match_skips (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    video_id TEXT NOT NULL,
    run_id TEXT NOT NULL,
    reason TEXT NOT NULL,
    message TEXT,
    created_at INTEGER NOT NULL
);
