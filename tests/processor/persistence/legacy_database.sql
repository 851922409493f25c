-- A library index as an early version left it: video_outputs without the
-- later columns, run_event_extractions without manual_event_id,
-- video_manual_overrides without keyframe_timestamp, the prompt, correction
-- and saved-cut tables without their added columns, the three legacy tables,
-- rows of the retired key "scenery" and vocabulary rows changed by hand.
CREATE TABLE videos (
    video_id TEXT PRIMARY KEY,
    input_path TEXT NOT NULL,
    input_file_name TEXT NOT NULL,
    first_seen_at TEXT NOT NULL,
    last_seen_at TEXT NOT NULL
);
CREATE TABLE video_outputs (
    video_id TEXT NOT NULL,
    run_id TEXT NOT NULL,
    schema_version TEXT NOT NULL,
    created_at TEXT NOT NULL,
    status TEXT NOT NULL,
    output_format TEXT NOT NULL,
    artifact_uri TEXT NOT NULL,
    checksum_sha256 TEXT NOT NULL,
    provider TEXT,
    model TEXT,
    prompt_version TEXT,
    PRIMARY KEY (video_id, run_id)
);
CREATE INDEX idx_video_outputs_latest ON video_outputs(video_id, created_at DESC, run_id DESC);
CREATE TABLE run_event_extractions (
    video_id TEXT NOT NULL,
    run_id TEXT NOT NULL,
    event_index INTEGER NOT NULL,
    event_key TEXT NOT NULL,
    event_offset_seconds REAL,
    absolute_event_ts REAL,
    confidence REAL NOT NULL DEFAULT 0.0,
    description TEXT,
    PRIMARY KEY (video_id, run_id, event_index)
);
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
CREATE TABLE video_manual_overrides (
    video_id TEXT PRIMARY KEY,
    drone_name TEXT,
    vtx_type TEXT,
    updated_at TEXT NOT NULL
);
CREATE TABLE video_event_type_overrides (
    video_id TEXT NOT NULL,
    source_event_key TEXT NOT NULL,
    target_event_key TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (video_id, source_event_key)
);
CREATE TABLE video_manual_timeline_events (
    video_id TEXT NOT NULL,
    manual_event_id TEXT NOT NULL,
    event_key TEXT NOT NULL,
    display_name TEXT NOT NULL,
    event_offset_seconds REAL NOT NULL,
    description TEXT,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (video_id, manual_event_id)
);
CREATE TABLE prompt_versions (
    version_id TEXT PRIMARY KEY,
    source_action TEXT NOT NULL,
    created_at TEXT NOT NULL,
    restored_from_version_id TEXT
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
    completed_at TEXT
);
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
    start_offset_seconds REAL NOT NULL,
    end_offset_seconds REAL NOT NULL,
    source_processed_fps REAL,
    source_processed_height INTEGER,
    availability_state TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (cut_id, clip_id)
);
CREATE TABLE run_metric_ranges (video_id TEXT, run_id TEXT, metric TEXT, low REAL, high REAL);
CREATE TABLE run_event_counts (video_id TEXT, run_id TEXT, event_type TEXT, event_count INTEGER);
CREATE TABLE run_event_timeline (video_id TEXT, run_id TEXT, event_type TEXT, at_seconds REAL);

INSERT INTO videos VALUES ('vid-00000000000000a1', '/videos/2023-11/DJI_0042.MP4', 'DJI_0042.MP4', '1700000000', '1700000000');
INSERT INTO video_outputs VALUES ('vid-00000000000000a1', 'run-1700000000000', '1.0.0', '1700000000', 'completed', 'json',
    '/nonexistent/vid-00000000000000a1/run-1700000000000.json', 'abc123', 'gemini', 'gemini-model', NULL);
INSERT INTO run_event_extractions VALUES ('vid-00000000000000a1', 'run-1700000000000', 0, 'flip', 3.0, NULL, 0.9, 'a flip');
INSERT INTO run_event_extractions VALUES ('vid-00000000000000a1', 'run-1700000000000', 1, 'scenery', 9.0, NULL, 0.5, 'trees');
INSERT INTO run_event_extractions VALUES ('vid-00000000000000a1', 'run-1700000000000', 2, 'dive', 12.0, NULL, 0.8, NULL);
INSERT INTO video_manual_timeline_events VALUES ('vid-00000000000000a1', 'manual-event-1', 'scenery', 'scenery', 5.0, NULL, '1700000001');
INSERT INTO video_manual_timeline_events VALUES ('vid-00000000000000a1', 'manual-event-2', 'roll', 'roll', 6.0, NULL, '1700000001');
INSERT INTO video_event_type_overrides VALUES ('vid-00000000000000a1', 'scenery', 'flip', '1700000002');
INSERT INTO video_event_type_overrides VALUES ('vid-00000000000000a1', 'dive', 'scenery', '1700000002');
INSERT INTO video_event_type_overrides VALUES ('vid-00000000000000a1', 'roll', 'flip', '1700000002');
INSERT INTO video_manual_overrides VALUES ('vid-00000000000000a1', 'Nazgul', NULL, '1700000003');

-- flip: description kept, display name and order reset; roll: blank
-- description replaced; custom_trick: a key added by a manual edit, kept.
INSERT INTO event_definitions VALUES ('flip', 'Flip!', 'My own flip text', 7);
INSERT INTO event_definitions VALUES ('roll', 'roll', '   ', 1);
INSERT INTO event_definitions VALUES ('scenery', 'scenery', 'Landscape shots', 54);
INSERT INTO event_definitions VALUES ('custom_trick', 'custom trick', NULL, 55);
-- cat: changed by hand, kept; the other objects and locations are missing.
INSERT INTO object_definitions VALUES ('cat', 'Kitty', 42);
INSERT INTO location_definitions VALUES ('indoors', 'indoors', 0);

INSERT INTO prompt_versions VALUES ('v1', 'save', '1700000000', NULL);
INSERT INTO run_metric_ranges VALUES ('vid-00000000000000a1', 'run-1700000000000', 'rssi', 1.0, 2.0);
INSERT INTO run_event_counts VALUES ('vid-00000000000000a1', 'run-1700000000000', 'flip', 1);
INSERT INTO run_event_timeline VALUES ('vid-00000000000000a1', 'run-1700000000000', 'flip', 3.0);
