// DesktopHome: the one state entity of the main window. Every page renderer, click
// handler, input route, store observer and worker drain reads and changes it through
// an update of the entity, then asks for a redraw. Fields are grouped by area; the
// pages and workers that own an area add their fields to its group.
#pragma once

#include "core/achievements.hpp"
#include "core/filter_canonicalization.hpp"
#include "core/service.hpp"
#include "core/service/locations.hpp"
#include "core/service/video_details.hpp"
#include "desktop/cuts/cut_draft.hpp"
#include "desktop/cuts/cut_persistence.hpp"
#include "desktop/tools/drone_name_draft.hpp"
#include "desktop/home/events.hpp"
#include "desktop/home/home_tab.hpp"
#include "desktop/maneuvers/maneuvers.hpp"
#include "desktop/map/map_actions.hpp"
#include "desktop/metadata/metadata_target.hpp"
#include "desktop/metadata/metadata_write.hpp"
#include "desktop/preview/native_preview.hpp"
#include "desktop/home/refresh.hpp"
#include "desktop/library/videos_tab.hpp"
#include "desktop/scan/scan_worker.hpp"
#include "desktop/settings/settings_section.hpp"
#include "desktop/settings/sleep_prevention.hpp"
#include "desktop/library/source_check.hpp"
#include "desktop/updates/updates.hpp"
#include "desktop/home/worker_events.hpp"
#include "desktop/home/workers.hpp"
#include "desktop/provider_key_store.hpp"
#include "desktop/run_summary.hpp"
#include "desktop/selected_bucket_filter.hpp"
#include "desktop/services.hpp"
#include "desktop/settings.hpp"
#include "desktop/startup.hpp"
#include "platform/map_view.hpp"
#include "platform/path_prompt.hpp"
#include "processor/persistence/corrections.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"
#include "processor/video_tools.hpp"
#include "ui/app.hpp"
#include "widgets/popover.hpp"
#include "widgets/slider.hpp"
#include "widgets/text_input.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct UpdateCheckResponse;
struct ThumbnailRequest;
struct TimelineChartCache;
struct SelectedVideoDataStore;
struct AchievementTimelineDataStore;
struct MediaGenerationStore;
struct SelectedVideoCorrectionsStore;
struct SavedCutsStore;
struct SavedCutDetailsStore;

//! What a text input reports to the main view.
enum class InputEventKind : std::uint8_t { Change, Submit, Blur };
struct InputEvent {
    InputEventKind kind = InputEventKind::Change;
    std::string text;
};

//! One text input of the main view: its edited state and its fixed options. A page draws
//! it with `widgets::text_input(window, id, input.state, input.options)`.
struct HomeTextInput {
    widgets::TextInputState state{ui::FocusHandle()};
    widgets::TextInputOptions options;
    //! Rows a multi-line input shows; 1 for a single line.
    unsigned rows = 1;
};

//! The 21 text inputs, in the order the main view creates them.
struct HomeInputs {
    HomeTextInput provider_key;         //  1 Settings: the edited provider's API key, masked
    HomeTextInput min_run_duration;     //  2 Settings: minimum run duration in seconds
    HomeTextInput scan_path;            //  3 Scan: file or folder to scan
    HomeTextInput description_search;   //  4 Library: description search
    HomeTextInput place_search;         //  5 Location editor: place search
    HomeTextInput metadata_value;       //  6 Metadata edit popover: the value
    HomeTextInput add_event_type;       //  7 Add-timeline-event card: event type
    HomeTextInput add_event_minutes;    //  8 Add-timeline-event card: minutes
    HomeTextInput add_event_seconds;    //  9 Add-timeline-event card: seconds
    HomeTextInput user_context;         // 10 Tools: the user custom context, 8 rows
    HomeTextInput drone_name;           // 11 Drone Names editor: a drone name
    HomeTextInput filter_names;         // 12 Tools: filter names
    HomeTextInput reanalysis_wrong;     // 13 Reanalysis dialog: "What was wrong?", 3 rows
    HomeTextInput reanalysis_expected;  // 14 Reanalysis dialog: "What should appear?", 3 rows
    HomeTextInput reanalysis_rules;     // 15 Reanalysis dialog: rules and hints, 3 rows
    HomeTextInput feedback_message;     // 16 Help: feedback message, 6 rows
    HomeTextInput cut_name;             // 17 Cuts draft: cut name
    HomeTextInput output_file_name;     // 18 Cut export: output file name
    HomeTextInput export_height;        // 19 Cut export: output height
    HomeTextInput export_fps;           // 20 Cut export: output frame rate
    HomeTextInput export_folder;        // 21 Cut export: export folder
};

//! A slider of the main view: its range, value and change route.
struct HomeSlider {
    widgets::SliderRange range;
    float value = 0;
    std::function<void(float)> on_change;
};

//! Which selection-bound state a reset clears: everything shown for the previous video when
//! another one is selected, or, when a refresh or filter drops the selection, all of it but
//! the timeline, the metadata editing, the replay position, the library notice and the
//! location editor.
enum class ResetScope : std::uint8_t { SelectionChanged, SelectionDropped };


//! Rows a page of the Video Library table shows.
inline constexpr std::size_t kVideosPageSize = 50;
//! What the frame's playback step reads of the cuts draft: whether a clip plays, which one and
//! when it was started.
struct CutDraftPlayback {
    bool playing = false;
    std::size_t clip_index = 0;
    std::optional<ui::Clock::time_point> clip_started_at;
};

//! A point on a map, in degrees.
struct MapCoordinate {
    double latitude = 0;
    double longitude = 0;
    friend bool operator==(const MapCoordinate&, const MapCoordinate&) = default;
};

//! The centre and zoom a map element last handed its map view, written by its paint.
struct PaintedMapRegion {
    MapCoordinate center;
    std::uint8_t zoom = 0;
    bool painted = false;
};

//! What the library map renderer keeps between frames, with the area it was made for.
struct LibraryMapLayout {
    ui::Size area;
    //! What the pins were built from.
    struct Key {
        std::uint64_t generation = 0;
        const void* videos = nullptr;
        std::size_t video_count = 0;
        MapCoordinate center;
        std::uint8_t zoom = 0;
        ui::Size area;
        std::string selected_video_id;
        friend bool operator==(const Key&, const Key&) = default;
    };
    Key key;
    bool built = false;
    std::vector<platform::NativeMapPin> pins;
    std::string pins_key;
};

//! The scan activity overlay's display state.
enum class ScanOverlayState : std::uint8_t { Hidden, Expanded, Collapsed };

//! What a scan start and the scan path chooser run; each empty one is the real thing (the
//! scan worker, the network drive reconnect on the real clock, the share of a path in this
//! process's mount table). Tests replace them.
struct ScanPathHooks {
    std::function<void(ScanRequest)> worker;
    std::function<std::optional<ScanPathNetworkVolume>(std::string_view)> detect_volume;
    std::function<Status(std::string_view, const ScanPathNetworkVolume&)> reconnect;
};

//! Where a timeline strip brings a requested card: its leading or trailing edge, or its middle;
//! None asks for no scroll.
enum class TimelineScrollAlign : std::uint8_t { None = 0, Start = 1, End = 2, Center = 4 };

//! Why the selected video's file could not be reached, as the side panel's source box tells it.
struct SourceUnavailableNotice {
    std::string video_id;
    std::string path;
    std::string hint;     //!< what the user can do about it
    std::string details;  //!< "File path: {}\nSource detail: {}"
};

//! What the bulk analysis dialog reanalyses.
enum class ReanalyzeScope : std::uint8_t { SelectedVideo, FilteredVideos, AllVideos };
//! How deep a campaign reanalyses: the stored record only, or the provider again.
using ReanalyzeMode = processor::app::ReanalyzeMode;

struct ThumbnailRequest;

//! The card a timeline list is asked to bring into view, and how.
struct TimelineScrollRequest {
    std::size_t index = 0;
    TimelineScrollAlign align = TimelineScrollAlign::None;
    friend bool operator==(const TimelineScrollRequest&, const TimelineScrollRequest&) = default;
};

//! Writes the process-wide minimum run duration that the library queries read: the
//! setting as seconds, 0 meaning no minimum. Every writer goes through here.
void write_min_run_duration_seconds(std::uint32_t seconds);

//! The minimum run duration typed as `text`: trimmed, decimal digits with one optional
//! leading "+", at most 4294967295; none for anything else.
[[nodiscard]] std::optional<std::uint32_t> parse_min_run_duration_text(std::string_view text);

struct DesktopHome {
    //! Builds the main view of `window` from the start-up configuration: reads (and on a
    //! first start writes) the settings file, corrects it, creates the inputs, loads the
    //! custom context and the drone-name groups, and starts the first background work.
    //! The provider keys come from the credential store of `services` where it has them.
    [[nodiscard]] static DesktopHome create(ui::Window& window, ui::Context<DesktopHome>& cx,
                                            const DesktopStartupConfig& config,
                                            const DesktopServices& services = {});

    //! One frame: housekeeping in a fixed order, then the window's element tree.
    [[nodiscard]] ui::Element render(ui::Window& window, ui::Context<DesktopHome>& cx);

    // Shared actions ---------------------------------------------------------------
    //! Switches the page: marks a real change, closes every popover; cut playback stops
    //! unless the page is Cuts.
    void set_home_tab(HomeTab tab);
    //! Writes the live settings to the settings file, the provider keys the credential
    //! store holds written as "".
    void save_desktop_settings() const;
    //! True when the settings select no chart series at all.
    [[nodiscard]] bool no_chart_series_selected() const;
    //! Asks the refresh worker for a reload of the kind given.
    void request_data_refresh(DesktopRefreshKind kind, ui::Context<DesktopHome>& cx);
    //! Starts one refresh run of `request`: a new channel, the worker thread, the request in the
    //! active slot and the receiver in the refresh slot (dropping an older one). When no thread
    //! can be created the slots and the flag are left as before, the last refresh error says why
    //! and the library status reads "Load failed".
    void start_refresh_worker(DesktopRefreshRequest request);

    // The filtered library, selection and paging -----------------------------------------
    //! The library rows that pass the time window, the refresh's filtered keys, the selected
    //! event types, the bucket filter and the description search, in library order. Derived
    //! state: computed again only when one of those changed since the last call (the window
    //! of a relative time range moves with the clock), so every frame may ask for it.
    [[nodiscard]] const std::vector<const core::service::ProcessedFileRow*>& filtered_videos() const;
    //! The filters `filtered_videos` applies now, and the key of the list they give.
    [[nodiscard]] LibraryRowFilters library_row_filters() const;
    //! Takes rows prepared elsewhere as the filtered list when they were computed from what
    //! the list would be computed from now; true when taken.
    bool adopt_filtered_videos(PreparedFilteredRows& prepared);
    //! Says that the library rows, the refresh's filter results or the bucket filter changed
    //! in place, so the next `filtered_videos` computes the list again.
    void note_library_view_changed() { ++library_view_generation; }
    //! The video id of each filtered row, in order, repeats kept.
    [[nodiscard]] std::vector<std::string> collect_filtered_video_ids() const;
    //! Selects the video (and run), drops everything shown for the previous one, shows its
    //! page, and starts its source check and its data load. Popovers stay open.
    void select_video(std::string video_id, std::optional<std::string> run_id, ui::Context<DesktopHome>& cx);
    //! Drops a selection that no filtered row has, with its bound state and every popover.
    void reconcile_selected_video();
    //! The same, given `filtered_videos()` as it is now.
    void reconcile_selected_video(const std::vector<const core::service::ProcessedFileRow*>& filtered);
    //! Reconciles, then selects the first filtered row when nothing is selected.
    void ensure_video_selected(ui::Context<DesktopHome>& cx);
    //! The page of the selected row, else the page index clamped to the page count.
    void sync_videos_page();
    //! The same, given `filtered_videos()` as it is now.
    void sync_videos_page(const std::vector<const core::service::ProcessedFileRow*>& filtered);
    //! Clears the selection-bound state of `scope`. Each area adds its own fields here.
    void reset_selection_bound_state(ResetScope scope);
    //! Opens or closes the popover `id`; true when the open set changed.
    bool set_popover_open(std::string_view id, bool open);
    //! The input's value as it stands, and trimmed.
    [[nodiscard]] static std::string read_input_text(const HomeTextInput& input);
    [[nodiscard]] static std::string read_input_trimmed(const HomeTextInput& input);
    //! Replaces the text of the custom context input and takes it as the saved text.
    void set_user_context_text(std::string text);
    //! True when `focused` is the focus handle of one of the 18 inputs that keep typed keys;
    //! false for an invalid handle (nothing focused).
    [[nodiscard]] bool is_text_input_focused(ui::FocusHandle focused) const;

    // Filter actions --------------------------------------------------------------------
    //! Clears the bucket filter, the custom window and every filter selection; when anything
    //! changed turns the runs series on, saves and asks for a Shared refresh.
    bool clear_all_filters(ui::Context<DesktopHome>& cx);
    //! Stores a new minimum run duration everywhere, saves and asks for a Full refresh;
    //! false when the value is the current one.
    bool set_min_run_duration_seconds(std::uint32_t seconds, ui::Context<DesktopHome>& cx);
    //! Narrows the library to the runs of one chart bucket once they, queried in the background,
    //! have arrived, and then shows the Videos page when `show_table`.
    void select_trend_bucket(std::string_view bucket_key, ui::Context<DesktopHome>& cx, bool show_table = true);
    //! The bucket query of the last chart bucket click, while it runs.
    std::optional<ui::Task> trend_bucket_task;

    // Small handlers -----------------------------------------------------------------------
    //! Opens the provider key editor with the focus in its input; closing keeps it open (and
    //! focused) while the edited provider has no key.
    void set_api_key_editing(bool open, ui::Window& window, ui::Context<DesktopHome>& cx);
    //! Remembers the drone name draft under its name's key and, with a name and detected
    //! names, starts saving the group.
    void save_drone_name_draft(ui::Context<DesktopHome>& cx);

    // The Tools page ------------------------------------------------------------------------
    //! The Reanalyze button: closes the bulk analysis dialog, or shows the Tools page with the
    //! dialog open at the selected-video scope; the detail line is cleared either way.
    void toggle_bulk_analyze_modal(ui::Context<DesktopHome>& cx);
    //! Shows or hides the custom context editor.
    void toggle_custom_context(ui::Context<DesktopHome>& cx);
    //! Saves the editor's text on the prompt worker, unless a save runs.
    void save_user_custom_context(ui::Context<DesktopHome>& cx);
    //! True while a reanalysis campaign runs.
    [[nodiscard]] bool campaign_running() const { return reanalyze_campaign.active(); }

    // Drone name editing on the Tools page ---------------------------------------------------
    //! Remembers the clean draft list under the drone key of the trimmed name, when it has one.
    void read_drone_name_draft();
    //! Opens a drone name (its remembered selection, else `names`) in the draft.
    void load_drone_group_into_draft(std::string name, std::vector<std::string> names);
    //! Adds or removes one detected name, records the change and submits a complete draft.
    void update_drone_name_draft(const std::string& detected, bool add, ui::Context<DesktopHome>& cx);
    //! Drops a removed drone name from the groups, the remembered selections, the suggestions
    //! and, when it shows there, the editor.
    void apply_drone_group_change(const std::string& group_id, const DroneNameDraft& draft);
    void start_new_drone_name_draft(ui::Context<DesktopHome>& cx);
    void remove_drone_name(const std::string& group_id, ui::Context<DesktopHome>& cx);
    void request_drone_name_suggestions(ui::Context<DesktopHome>& cx);
    void open_drone_name_row(std::string name, std::vector<std::string> names, ui::Context<DesktopHome>& cx);
    void select_draft_name_row(std::string name, ui::Context<DesktopHome>& cx);
    void select_detected_name_row(std::string name, ui::Context<DesktopHome>& cx);
    void add_detected_name_to_draft(const std::string& name, ui::Context<DesktopHome>& cx);
    void remove_detected_name_from_draft(const std::string& name, ui::Context<DesktopHome>& cx);
    void clear_detected_name_filter(ui::Context<DesktopHome>& cx);
    //! Opens the capture details of a detected name and looks its examples up in the
    //! background; the same name again closes them.
    void show_detected_name_details(const std::string& raw_name, ui::Context<DesktopHome>& cx);
    void close_detected_name_details(ui::Context<DesktopHome>& cx);
    void undo_drone_name_edit(ui::Context<DesktopHome>& cx);
    void redo_drone_name_edit(ui::Context<DesktopHome>& cx);
    //! Puts a draft back into the editor and submits it when complete.
    void restore_drone_name_draft(const DroneNameDraft& draft, ui::Context<DesktopHome>& cx);

    // Metadata edits and the add-event card ------------------------------------------------
    //! Closes the add-event card and empties the metadata value input; the add-event texts stay.
    void clear_add_event_form();
    //! Presets the add-event card at a playback time (0 and 00 without one) and empties its type.
    void fill_add_event_time(std::optional<std::uint64_t> time_ms);
    //! Makes `target` the edited field and clears the status lines; the add-event card is preset
    //! at its time (and its type input focused when the card was not open yet), any other target
    //! closes the card. The caller opens the popover.
    void set_metadata_target(MetadataTarget target, ui::Window& window, ui::Context<DesktopHome>& cx);
    [[nodiscard]] std::optional<MetadataTarget> current_metadata_target() const;
    //! Validates the add-event card and starts writing its manual event; a problem is shown in
    //! the status lines and nothing is written.
    void save_add_event();
    //! Validates `new_value` for the edited field and starts writing it; a problem, or a value
    //! equal to the current one, is shown in the status lines and nothing is written.
    void save_metadata_edit(std::string new_value);
    //! Enter in the metadata editor's value field: saves what the field holds as its save
    //! button would (a listed value that differs only in letter case is saved as listed); for
    //! an add-event target, saves the event.
    void submit_metadata_value();

    // Location workers ----------------------------------------------------------------------
    //! Each copies its inputs, starts its worker on a new channel in its slot and sets its busy
    //! flag; when no thread can be created the location error says why.
    void start_place_search_worker(std::string query);
    void start_save_location_worker(std::string video_id, std::string run_id, std::optional<std::string> place_label,
                                    double latitude, double longitude);
    void start_clear_location_worker(std::string video_id, std::string run_id);
    //! The library database with the start-up token when it has none of its own.
    [[nodiscard]] processor::persistence::DatabaseLocation location_worker_database() const;

    // Per-frame polling -------------------------------------------------------------------
    //! The worker drains, in their fixed order.
    void drain_worker_channels(ui::Window& window, ui::Context<DesktopHome>& cx);
    //! Takes the finished saved-cut load: applied when it is the cut asked for, else dropped.
    void apply_finished_saved_cut_load(ui::Window& window, ui::Context<DesktopHome>& cx);
    //! True while work is pending or something animates: the frame then registers the poll.
    [[nodiscard]] bool wants_next_frame_poll(const ui::Window& window) const;
    //! Starts the worker that reads the custom context and the drone-name groups.
    void start_startup_loads();
    //! Looks up the network share of the wanted scan path on a worker, unless one runs.
    void start_scan_volume_lookup();

    // Steps filled by the areas that own them ---------------------------------------------
    //! Starts the drone-name worker with the job, or says why not while one runs.
    void start_drone_group_job(DroneGroupRequest request, ui::Context<DesktopHome>& cx);
    //! Focuses the card at `position` of the de-duplicated timeline, asks the strip to bring it
    //! into view by `align` and plays it; false when the position is outside the list or
    //! nothing played.
    bool start_event_replay(std::size_t position, TimelineScrollAlign align, ui::Window& window,
                            ui::Context<DesktopHome>& cx);
    //! Moves the Maneuvers replay on when its event has played out.
    void advance_maneuver_replay(ui::Window& window, ui::Context<DesktopHome>& cx);
    //! Plays the timeline's focused card from a little before its event (its key frame from the
    //! key frame itself); false without a focus, with a focus past the list (which clears it) or
    //! before the details load.
    bool play_focused_timeline_event();
    //! The timeline strip's Lead and Dedupe steppers: `step` (+1 or -1) from the value the strip
    //! showed; a change is stored and saved, and a new window keeps the focus inside the list.
    void step_timeline_seek_lead(int step, std::uint32_t shown, ui::Context<DesktopHome>& cx);
    void step_timeline_dedupe_window(int step, std::uint32_t shown, ui::Context<DesktopHome>& cx);
    //! Starts the preview of `path` through the source check at `time` (the start of the file
    //! without one); the message slot of the Maneuvers page or of the Video Library says why not.
    void open_preview_source(const std::optional<std::string>& path, bool has_time, bool maneuvers_slot, double time);
    //! The cuts draft's start of a clip: the source check of `path` at `time`, refused offline.
    void start_preview_source_check(std::string_view path, double time);

    // The Maneuvers page -------------------------------------------------------------------
    //! The overview's rows in `maneuver_sort` order (a copy); empty before the first overview.
    [[nodiscard]] std::vector<core::achievements::AchievementTrickCount> collect_sorted_maneuvers() const;
    //! The same list, sorted once per overview and order and kept until either changes.
    [[nodiscard]] const std::vector<core::achievements::AchievementTrickCount>& sorted_maneuvers() const;
    //! Expands the maneuver of the trimmed `trick_id` and starts loading its events; false for a
    //! blank id or the one already expanded.
    bool select_maneuver(std::string_view trick_id, ui::App& app);
    //! A click on the row at `row`: collapses the expanded maneuver, else expands this one.
    bool apply_maneuver_selection(std::string_view trick_id, std::size_t row, ui::App& app);
    //! Collapses the expanded maneuver and empties the timeline store.
    void collapse_maneuver(ui::App& app);
    //! Expands the maneuver at `row` of the sorted list (keyboard); true when anything moved.
    bool open_maneuver_at(std::size_t row, ui::App& app);
    //! The event type of the library's options that the chart shows for `trick`.
    [[nodiscard]] std::optional<std::string> chart_event_key_for_trick(std::string_view trick) const;
    //! The replay setting steppers (step +1 or -1): save the settings when the value changes.
    void step_replay_before_seconds(int step, ui::Context<DesktopHome>& cx);
    void step_replay_after_seconds(int step, ui::Context<DesktopHome>& cx);
    void step_replay_dedupe_window(int step, ui::Context<DesktopHome>& cx);
    //! The observer of the timeline store: applies a result of the expanded trick.
    void on_achievement_timeline_changed(ui::Context<DesktopHome>& cx);
    //! Selects the event at `position` of the visible list and replays it in the preview.
    bool focus_maneuver_event(std::size_t position, std::uint8_t scroll_mode, ui::Window& window,
                              ui::Context<DesktopHome>& cx);
    //! Whether the embedded preview may show this frame (a preview page, a playable source,
    //! nothing covering it).
    [[nodiscard]] bool native_preview_may_show(const ui::Window& window) const;
    //! The playable file of the Tools page's first capture example while the examples are open.
    [[nodiscard]] std::optional<PreviewSource> tools_preview_source() const;
    //! Whether the selected video's details are loaded.
    [[nodiscard]] bool selected_video_details_loaded() const;

    // The cuts draft: its edits, its storing and the opening of saved cuts ------------------
    //! Replaces the cuts draft by a loaded saved cut; the draft strip stays hidden.
    void open_saved_cut_in_draft(processor::persistence::videos::saved_cuts::SavedCut cut, ui::Window& window,
                                 ui::Context<DesktopHome>& cx);
    //! The cuts draft's clip count, and a clip's end in seconds (none past the end).
    [[nodiscard]] std::size_t cut_draft_clip_count() const;
    [[nodiscard]] std::optional<double> cut_draft_clip_end_seconds(std::size_t index) const;
    //! Plays one clip of the cuts draft in the preview from its start; a missing file stops
    //! playback with an error. `from_click` loads the clip's video as the selection when it
    //! differs; the keys and the automatic advance only point the selection at it.
    void play_cut_draft_clip(std::size_t index, CutRevealKind reveal, bool from_click, ui::Context<DesktopHome>& cx);
    //! Empties the draft (a pending drag is committed first) and names it by the default rule.
    void start_new_cut_draft(ui::Context<DesktopHome>& cx);
    //! Appends a clip built by the caller (a new draft first while the strip is dismissed) and
    //! confirms in the Maneuvers replay's messages when `from_maneuvers`, else the timeline's.
    void add_snippet_to_cut_draft(processor::persistence::videos::saved_cuts::SavedCutClip clip, bool from_maneuvers,
                                  ui::Context<DesktopHome>& cx);
    //! Reads the processing profile of the clip's run on the background executor (the database
    //! may be remote), then adds the clip with it (without one when it cannot be read). One
    //! lookup per source at a time: a press while one runs is ignored.
    void add_snippet_with_profile(processor::persistence::videos::saved_cuts::SavedCutClip clip, bool from_maneuvers,
                                  ui::Context<DesktopHome>& cx);
    //! Removes the clip at `index`, else the current clip; the last one deletes the stored cut.
    void remove_cut_clip(std::size_t index, ui::Context<DesktopHome>& cx);
    //! A press on a clip card at `pointer` (logical points): it becomes the current clip.
    void press_cut_clip(std::size_t index, ui::Point pointer);
    //! The pointer moved while a card is pressed or dragged; `scrolled` is how far the timeline
    //! is scrolled to the left. True when the drag state changed.
    bool move_cut_clip_pointer(ui::Point pointer, float scrolled, ui::Clock::time_point now);
    //! True while card clicks are ignored after a drag.
    [[nodiscard]] bool cut_clip_clicks_suppressed(ui::Clock::time_point now) const;
    //! Ends a drag: moves the clip to its drop slot and stores the draft when it moved.
    void commit_cut_clip_move(ui::Context<DesktopHome>& cx);
    //! Rebuilds one clip's range around its anchor; false when nothing changed.
    bool set_cut_clip_window(std::size_t index, std::uint32_t before, std::uint32_t after, ui::Context<DesktopHome>& cx);
    //! Set a draft field and its text input together.
    void set_cut_name_input(std::string text);
    void set_export_file_name_input(std::string text);
    void set_export_resolution_input(std::string text);
    void set_export_fps_input(std::string text);
    //! Thumbnails of one clip's start, and of every clip; nothing while offline.
    void request_cut_clip_thumbnail(std::size_t index, ui::Context<DesktopHome>& cx);
    void request_cut_clip_thumbnails(ui::Context<DesktopHome>& cx);
    //! Makes a saved cut the active one and asks the details store for it.
    void open_saved_cut(std::string_view cut_id, ui::Context<DesktopHome>& cx);
    //! Empties the details store's cache and forgets its running load.
    void clear_saved_cut_details(ui::Context<DesktopHome>& cx);
    //! Applies the cut writer's answers; each successful write reloads the list.
    void drain_cut_write_results(ui::Context<DesktopHome>& cx);
    void apply_cut_write_result(CutWriteResult result, ui::Context<DesktopHome>& cx);
    //! Clears the location editor state of the selected video.
    void reset_location_editor();
    //! Sets the location editor from the loaded run's stored location (none: no pin).
    void load_location_editor(const std::optional<core::service::locations::EffectiveVideoLocation>& location);
    //! Copies the editor map's region, when the user moved it, into the editor's centre and zoom;
    //! nothing while the user is still moving it.
    void sync_map_from_native_view(ui::Window& window);
    //! Whether the pin differs from the run's own saved location.
    void update_location_draft_dirty();
    //! Stores the search input's text and, unless it is blank or a search runs, starts the search.
    void start_place_search();
    //! Starts the source check of the selected video's file.
    void check_selected_source(ui::Context<DesktopHome>& cx);
    //! Asks the selected video store for the selection's details and timeline.
    void load_selected_video_data(ui::Context<DesktopHome>& cx);
    //! Checks the trimmed path on a worker before the preview may load it; nothing for a blank
    //! path, while offline, or while the same path is being checked.
    void start_source_check(std::string_view path, std::uint64_t preview_seconds, bool autoplay);
    //! Leaves offline mode, clears the unreachable-source state and checks the loaded video again.
    void go_online(ui::Context<DesktopHome>& cx);

    // Store observers: each takes its store's latest result, drops it when it belongs to
    // another selection, and redraws ----------------------------------------------------
    void observe_stores(ui::Context<DesktopHome>& cx);
    void on_selected_video_data_changed(ui::Context<DesktopHome>& cx);
    void on_corrections_store_changed(ui::Context<DesktopHome>& cx);
    void on_saved_cuts_changed(ui::Context<DesktopHome>& cx);
    void on_saved_cut_details_changed(ui::Context<DesktopHome>& cx);
    void on_media_store_changed(ui::Context<DesktopHome>& cx);

    //! Makes a changed filter or chart choice take effect: keeps a chart series, saves the
    //! settings, clears the source error and asks for a Shared refresh.
    void commit_chart_filter_change(ui::Context<DesktopHome>& cx);
    //! Drops the chart entries whose bucket lies outside [start, end]; true when any bucket key
    //! read as a time, and then the chart's hover and press are reset and the status is "Loaded".
    bool retain_chart_data_in_range(std::int64_t start, std::int64_t end);
    //! Closes the popovers, the video modals, the update panel and an idle scan overlay;
    //! true when anything was open.
    bool dismiss_overlays();
    //! Drops the queued native gesture records, so the queue never grows.
    void discard_native_events();

    // Thumbnails -----------------------------------------------------------------------
    //! Hands the frame to the thumbnail generator, unless offline: no source file is read then.
    void request_thumbnail(const ThumbnailRequest& request, ui::Context<DesktopHome>& cx);

    // Update check -------------------------------------------------------------------
    //! Starts one check of the update-check URL unless one is running or its task is held.
    void start_update_check(ui::Context<DesktopHome>& cx);
    //! Arms the periodic check unless a timer is already held.
    void spawn_update_check_timer(ui::Context<DesktopHome>& cx);
    //! Waits one interval; then, while the view lives, empties the timer slot, starts a check,
    //! arms the next timer and redraws.
    [[nodiscard]] static ui::Task update_check_timer_task(ui::WeakEntity<DesktopHome> home, ui::App& app);
    //! The completion task of one check: runs it on the background executor, then applies
    //! its result on the UI thread while the view still exists, and redraws.
    [[nodiscard]] static ui::Task await_update_check(std::string url, ui::WeakEntity<DesktopHome> home, ui::App& app);
    //! The end of a check at `finished_at`: clears the running state, then logs and stores
    //! the error, or offers the release when the service says so and it is newer.
    void apply_update_check_result(Result<UpdateCheckResponse> result, std::chrono::system_clock::time_point finished_at);

    // Reanalysis jobs and the campaign ---------------------------------------------------
    //! Marks the job's entry running and starts its worker; a thread that cannot be created
    //! leaves the job failed with the system's reason and clears the busy flag.
    void start_reanalysis_worker(std::string job_id, processor::app::ReanalysisRequest request);
    //! The first entry of the job: failed with `error`, its comparison dropped.
    void mark_activity_failed(std::string_view job_id, std::string error);
    //! After a finished campaign job: starts the next queued job or ends the campaign.
    void advance_reanalyze_campaign(ui::Context<DesktopHome>& cx);
    //! Ends the campaign with its summary text; the entries still queued are removed.
    void reanalyze_campaign_summary(bool canceled);
    //! Puts a Queued entry "Queued (label)" for the job at the front of the activity history.
    void push_reanalysis_activity(std::string job_id, const core::service::VideoDetails& details,
                                  std::string model_label);

    // Steps of construction and of the frame filled by the areas that own them ------
    void create_and_observe_stores(ui::Context<DesktopHome>& cx);
    void restore_view_snapshot();
    //! Copies what the view shows into the process-wide snapshot a later view starts from.
    void refresh_snapshot() const;
    void reload_saved_cuts(ui::Context<DesktopHome>& cx);
    //! The frame's first step: while no check runs, starts one when it is overdue and re-arms
    //! the timer.
    void run_overdue_update_check(ui::Context<DesktopHome>& cx);
    void poll_worker_results(ui::Window& window, ui::Context<DesktopHome>& cx);
    void preview_area_size(float width, float height);
    void coordinate_native_views_before_layout(ui::Window& window, ui::Context<DesktopHome>& cx);
    void schedule_next_frame_poll(ui::Window& window, ui::Context<DesktopHome>& cx);
    void coordinate_native_views_after_layout(ui::Window& window, ui::Context<DesktopHome>& cx);

    // Input and slider routes ---------------------------------------------------------
    //! Each is reached through its input's routes and reacts only to the events it names;
    //! the change routes read the input's whole text from the event.
    void on_provider_key_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx);
    void on_min_run_duration_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx);
    void on_scan_path_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx);
    void on_description_search_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx);
    void on_place_search_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx);
    void on_metadata_value_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx);
    void on_add_event_type_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx);
    void on_add_event_minutes_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx);
    void on_add_event_seconds_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx);
    void on_drone_name_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx);
    void on_confidence_slider_event(float value, ui::Context<DesktopHome>& cx);
    void on_cut_name_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx);
    void on_output_file_name_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx);
    void on_export_height_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx);
    void on_export_fps_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx);
    void on_export_folder_input_event(const InputEvent& event, ui::Context<DesktopHome>& cx);
    //! Stores the draft as a saved cut when it has clips (deletes it when it became empty)
    //! and reloads the saved cuts.
    void persist_cut_draft(ui::Context<DesktopHome>& cx);

    // Path choosers: the answer of the open prompt, applied on the UI thread -------------
    void choose_scan_path(platform::PathPromptReply reply, ui::Context<DesktopHome>& cx);
    void choose_export_folder(platform::PathPromptReply reply, ui::Context<DesktopHome>& cx);

    // Start-up configuration (copied once, never changed) -----------------------------
    DatabaseLocation database;                //!< for the library query service
    std::string database_url;                 //!< location and token for the processing side
    std::optional<std::string> auth_token;
    std::filesystem::path artifact_root;
    std::filesystem::path env_path;
    std::filesystem::path settings_path;      //!< where save_desktop_settings writes
    std::filesystem::path log_path;

    // Settings: the only live copy; its filter fields are the shared filter state -------
    DesktopSettings settings;
    //! The credential store of the provider keys; `available` false keeps them in the file.
    ProviderKeyStore provider_keys;

    // Navigation ----------------------------------------------------------------------
    HomeTab active_tab = HomeTab::Videos;
    bool tab_changed = false;  //!< set by a real tab switch, consumed by the next frame

    // Library list and paging ---------------------------------------------------------
    //! In table order; shared with the view snapshot and never changed in place.
    LibraryRows library_rows;
    std::optional<LibraryDataVersion> library_rows_version;  //!< what the rows were read at
    std::size_t videos_page = 0;                                 //!< kVideosPageSize rows a page
    std::string library_status = "Ready";
    VideoTableSortMode videos_sort_mode = VideoTableSortMode::DateDescending;
    std::optional<std::string> videos_load_error;  //!< of the last list load
    bool videos_scroll_to_selected = false;        //!< one-shot: the next frame scrolls to the selection

    // Video Library table page: panels and the preview split --------------------------
    bool list_panel_collapsed = false;     //!< the list shows as the thumbnail rail
    float preview_split_fraction = 2.0f / 3.0f;  //!< the preview's share of the side panel
    std::uint32_t preview_split_drag = 0;        //!< 1 while the split handle is dragged
    float preview_split_drag_start_y = 0;
    float preview_split_drag_start_fraction = 0;
    float preview_split_drag_extent = 0;

    // Refresh requests ----------------------------------------------------------------
    std::uint64_t refresh_generation = 0;                         //!< saturates at its largest value
    std::optional<DesktopRefreshRequest> active_refresh_request;   //!< the run in progress
    std::optional<DesktopRefreshRequest> waiting_refresh_request;  //!< the newest request not yet started
    WorkerSlot<DesktopRefreshMessage> refresh_receiver;
    //! Wakes the window when the refresh and the other answer-once workers have answered.
    WorkerWakes worker_wakes;
    bool refresh_in_progress = false;
    std::optional<std::string> last_refresh_error;

    // Filter results of the last refresh and the filters the library applies itself --------
    //! The run keys ("video::run") that pass the filters; null when not computed.
    std::shared_ptr<const RunKeyHashSet> filtered_run_keys;
    //! Event counts of each library row by run key.
    Shared<RunEventCounts> run_event_counts;
    std::optional<SelectedBucketFilter> selected_bucket_filter;
    //! The filters panel's custom time range (start, end), Unix seconds.
    std::optional<std::pair<std::int64_t, std::int64_t>> custom_time_window;
    //! What the description search input holds.
    std::string description_search_text;
    //! Counts the changes of the rows and filter results that `filtered_videos` derives from.
    std::uint64_t library_view_generation = 0;
    //! The last `filtered_videos` and what it was computed from.
    struct FilteredVideosCache {
        bool valid = false;
        std::uint64_t generation = 0;
        FilteredRowsKey key;
        std::vector<const core::service::ProcessedFileRow*> rows;
    };
    mutable FilteredVideosCache filtered_videos_cache;
    //! Series keys picked in the chart legend; empty means every series. Not saved.
    std::set<std::string> timeline_legend_selection;
    //! The located runs of the library map, narrowed to the map area when one is set.
    std::vector<core::service::locations::EffectiveVideoLocation> map_locations;
    //! Counts the replacements of map_locations, for the map's cached pins.
    std::uint64_t map_locations_generation = 0;
    //! The wall clock in Unix seconds (0 before 1970); tests fix it.
    std::function<std::int64_t()> unix_seconds_now;
    //! The library map area; the map renderer rebuilds its cached layout for a new size.
    ui::Size library_map_area{320, 320};
    std::optional<LibraryMapLayout> library_map_layout;

    // What the last refresh delivered beside the rows ----------------------------------
    std::optional<std::string> filtered_videos_error;
    std::optional<std::string> map_locations_error;
    //! Filtered rows without a map location.
    std::size_t map_videos_without_location = 0;
    // Shared filters: what the last refresh offers and charts, and the panel's own state ----
    //! The values the filters offer; absent until the first refresh brings them.
    std::optional<core::service::FilterOptions> filter_options;
    //! The chart series of the last refresh.
    RefreshChartData charts;
    bool filters_panel_collapsed = false;
    //! The chart's hovered bucket and the buckets where a press began and has got to.
    std::optional<std::size_t> timeline_hover_bucket;
    std::optional<std::size_t> timeline_drag_start;
    std::optional<std::size_t> timeline_drag_end;
    //! Where the chart was laid out last, in window units.
    std::optional<ui::Bounds> timeline_chart_bounds;
    //! The chart model of the last frame with the inputs it was built from.
    std::shared_ptr<TimelineChartCache> timeline_chart_cache;

    // Selection -----------------------------------------------------------------------
    std::optional<std::string> selected_video_id;
    std::optional<std::string> selected_run_id;

    // The selected run's data, as its store delivered it ---------------------------------
    bool selected_video_loading = false;
    std::optional<core::service::VideoDetails> selected_video_details;
    std::optional<processor::SourceVideoProfile> selected_source_profile;
    std::optional<std::string> details_error;
    //! The selected run's events in timeline order.
    std::vector<core::service::VideoTimelineEvent> timeline_events;
    std::optional<std::string> timeline_error;
    std::optional<std::size_t> timeline_focus;            //!< a position in the de-duplicated list
    std::optional<std::size_t> preferred_timeline_event;  //!< kept focused across the next reload
    bool pending_focus_manual_event = false;               //!< focus this manual event once loaded
    std::optional<std::string> pending_focus_manual_event_id;
    std::optional<std::string> library_source_error;   //!< the selected file's access error
    std::optional<std::string> library_preview_error;  //!< the Video Library page's message line
    bool offline_mode = false;                         //!< source files are not touched

    // The selected video's source file: the unreachable-source notice, what it said when the
    // user went offline, the pending check and the preview's debounce key and time ----------
    std::optional<SourceUnavailableNotice> source_unavailable_notice;
    //! Trimmed paths a source check found missing, until a later check finds them again.
    std::unordered_set<std::string> unavailable_sources;
    bool source_error_details_expanded = false;  //!< the source box shows the notice's details
    std::optional<std::string> offline_source_hint;
    std::optional<std::string> offline_source_video_id;
    std::optional<std::string> offline_source_path;
    std::optional<std::string> source_check_pending_path;
    std::optional<std::string> preview_debounce_key;
    std::optional<ui::Clock::time_point> preview_debounce_at;

    // Removal of the selected video from the library, on a worker ------------------------
    bool video_removal_running = false;
    std::optional<std::string> video_removal_id;  //!< the trimmed id being removed
    WorkerSlot<Status> video_removal_receiver;

    // The selected video's corrections ---------------------------------------------------
    std::vector<processor::persistence::AnalysisCorrection> corrections;
    std::optional<std::string> corrections_error;
    std::map<std::string, VideoInfoDiff> video_info_diff;  //!< by correction id
    std::optional<std::string> video_info_diff_note;        //!< why differences are missing
    std::set<std::string> expanded_correction_ids;

    // The Maneuvers page: the trick list, the opened maneuver and its replay ---------------
    std::optional<core::achievements::AchievementOverview> achievement_overview;
    std::optional<std::string> achievement_overview_error;
    ManeuverSortOrder maneuver_sort = ManeuverSortOrder::CountDescending;
    std::optional<std::string> expanded_trick_id;  //!< trimmed
    std::optional<std::size_t> selected_row;        //!< in the sorted list
    std::vector<core::achievements::AchievementEventRow> maneuver_events;
    std::vector<std::size_t> maneuver_visible_indices;  //!< the events kept after de-duplication
    std::optional<std::size_t> selected_visible_index;
    std::optional<std::size_t> replay_visible_index;
    std::optional<std::size_t> preferred_visible_index;
    std::optional<std::string> maneuver_timeline_error;
    bool maneuver_timeline_loading = false;
    std::optional<std::string> maneuver_replay_notice;
    std::optional<std::string> maneuver_replay_error;
    ui::FocusHandle maneuvers_focus_handle;
    float maneuver_split_ratio = 0.43f;
    ManeuverSplitDrag maneuver_split_drag;
    bool maneuver_scroll_to_selected = false;
    std::size_t replay_scroll_target = 0;
    std::uint8_t replay_scroll_mode = 0;  //!< 0 and 5: no request; 1-3 nearest; 4 centre
    std::optional<ui::Clock::time_point> replay_started_at;
    //! The star's processing-profile lookup while it runs; dropping it drops the lookup.
    std::optional<ui::Task> maneuver_snippet_task;
    //! The profile lookup of a snippet of the selected video's timeline strip.
    std::optional<ui::Task> timeline_snippet_task;
    mutable ManeuverListCache maneuver_cache;

    // Stores: created once by the construction; one request generation per keyed store ---
    ui::Entity<SelectedVideoDataStore> selected_video_store;
    ui::Entity<AchievementTimelineDataStore> achievement_timeline_store;
    ui::Entity<MediaGenerationStore> media_store;
    ui::Entity<SelectedVideoCorrectionsStore> corrections_store;
    ui::Entity<SavedCutsStore> saved_cuts_store;
    ui::Entity<SavedCutDetailsStore> saved_cut_details_store;
    std::uint64_t selected_video_request_generation = 0;
    std::uint64_t corrections_request_generation = 0;
    std::uint64_t achievement_timeline_request_generation = 0;

    // Text inputs and the slider ------------------------------------------------------
    HomeInputs inputs;
    HomeSlider drone_name_confidence;  //!< AI auto-select confidence, 0 to 100 in steps of 5

    // What the inputs without a settings field hold ----------------------------------
    std::string place_search_query;       //!< the location editor's place search
    std::string metadata_value_text;      //!< the metadata edit popover's value
    std::string add_event_type_text;      //!< the add-timeline-event card's event type
    std::string add_event_minutes_text = "0";
    std::string add_event_seconds_text = "00";
    CutDraft cut_draft;
    //! The serial writer of the draft, started by its first write.
    std::optional<CutWriter> cut_writer;
    //! The export folder chooser while it is open.
    std::optional<ui::Task> export_folder_task;
    //! Saved-cut deletions and export write-backs running on the background executor, each
    //! applied when it answers; finished ones are dropped when the next one starts.
    std::vector<ui::Task> cut_database_tasks;
    //! Where the writer stores cuts; empty: the library database. Tests put a storage here.
    std::function<CutStorage()> cut_storage_factory;
    //! The Video Library timeline's message pair (the snippet confirmation).
    std::optional<std::string> library_timeline_error;
    std::optional<std::string> library_timeline_status;

    // Provider key editor (Settings page) ----------------------------------------------
    AnalysisProvider edit_provider = AnalysisProvider::Gemini;  //!< Gemini or TwelveLabs
    bool provider_key_editor_open = false;
    //! The keys as last committed (loaded, or saved by the editor): typing changes only the
    //! settings in memory until the editor is committed.
    std::string committed_gemini_api_key;
    std::string committed_twelvelabs_api_key;
    //! The credential store's worker job.
    ui::Task provider_key_task;
    //! Commits the key editor (Done, Enter, the focus leaving the key input): for each key that
    //! changed since the last commit, one log line; then one save and one offer of the keys to
    //! the credential store. A commit without a change does nothing.
    void commit_provider_keys(ui::Context<DesktopHome>& cx);
    //! Hands the keys the credential store does not hold yet to it, on a worker; when it
    //! answers, the settings file is written again (a key it took leaves the file).
    void sync_provider_keys(ui::Context<DesktopHome>& cx);
    //! The Settings page's shown section; window state, never saved.
    SettingsSection settings_section = SettingsSection::Providers;

    // Drone names ---------------------------------------------------------------------
    std::vector<core::filter_canonicalization::CanonicalFilterGroup> drone_name_groups;
    //! The confidence at or above which AI-suggested detected names are selected; not saved.
    float drone_name_auto_select_threshold = 0.8f;
    //! The detected names assigned in the drone names editor, and the remembered selections by
    //! the alphanumeric key of their name.
    std::vector<std::string> drone_name_draft_names;
    std::map<std::string, std::vector<std::string>> pending_drone_name_selections;
    //! The model's last merge suggestions.
    std::optional<processor::filter_canonicalization::FilterCanonicalizationSuggestions> drone_name_suggestions;
    //! The drone group job: busy flag, a refused save to submit again, its reply channel.
    bool drone_group_job_running = false;
    bool drone_group_save_pending = false;
    WorkerSlot<DroneGroupReply> drone_group_results;
    //! Starts a drone group job's thread; empty runs `drone_group_thread` on a worker. Tests
    //! put a recorder here.
    std::function<Status(Sender<DroneGroupReply>, core::DatabaseLocation, DroneGroupRequest)> drone_group_worker_start;
    std::string drone_management_status;
    std::optional<std::string> drone_management_error;
    //! The assigned-name row and the detected-name row last clicked.
    std::optional<std::string> selected_draft_name;
    std::optional<std::string> selected_detected_name;
    //! The edit history; the last entry of each is the next to undo or redo.
    std::vector<DroneNameHistoryEntry> drone_name_undo_stack;
    std::vector<DroneNameHistoryEntry> drone_name_redo_stack;
    //! The capture details window: the detected name it shows (none while closed), its
    //! examples newest first, the lookup's error, and the lookup while it runs.
    std::optional<std::string> detected_name_details_name;
    std::vector<core::filter_canonicalization::RawDroneExample> detected_name_details_examples;
    std::optional<std::string> detected_name_details_error;
    bool detected_name_details_loading = false;
    ui::Task detected_name_details_task;

    // Status texts of long work ---------------------------------------------------------
    std::string scan_status = "Scan idle";
    std::string reanalysis_status = "Idle";
    //! The Tools page's status line and its red detail line.
    std::string analysis_status = "Prompt profile ready";
    std::optional<std::string> analysis_status_detail;

    // Workers: busy flags ---------------------------------------------------------------
    bool scan_running = false;
    bool reanalysis_running = false;

    // Metadata edits: the edited target, its popover, the status lines and the write ----
    std::optional<MetadataTarget> metadata_edit_target;
    std::optional<std::string> open_metadata_popover_key;  //!< the metadata popover opened last
    std::optional<std::string> status_text;                //!< the metadata actions' status
    std::optional<std::string> metadata_edit_error;
    bool add_event_form_open = false;
    bool metadata_write_running = false;
    WorkerSlot<MetadataWriteReply> metadata_write_receiver;

    // Location editor: search hits, the pin, the map, the two worker slots and the lines -----
    std::vector<PlaceSearchResult> place_search_results;
    bool place_search_running = false;
    bool location_save_running = false;  //!< a save or a clear runs
    std::optional<LocationPin> location_pin;
    MapCoordinate location_map_center;
    std::uint8_t location_map_zoom = 4;
    //! What the editor map last asked its view for: a read region equal to it is no user move.
    std::shared_ptr<PaintedMapRegion> location_map_painted = std::make_shared<PaintedMapRegion>();
    bool location_draft_dirty = false;  //!< the pin differs from the saved location
    WorkerSlot<LocationWorkerEvent> place_search_task;
    WorkerSlot<LocationWorkerEvent> location_task;  //!< the save or clear
    std::optional<std::string> location_status;
    std::optional<std::string> location_error;
    //! The search the place search worker runs.
    PlaceSearchFn place_search;

    // Sleep prevention while a scan or a reanalysis runs (update_sleep_prevention) -------
    SleepPrevention sleep_prevention;

    // Scan and reanalysis workers: channels, progress and the activity history ---------
    WorkerSlot<ScanEvent> scan_events;
    std::shared_ptr<std::atomic<bool>> scan_stop_request;  //!< shared with the running scan
    ScanRunState scan_phase = ScanRunState::Idle;
    std::optional<PipelineStage> scan_stage;
    std::optional<std::string> scan_current_file;
    std::vector<std::string> scan_reached_files;       //!< files named, without consecutive repeats
    std::vector<ScanFileIssue> scan_issues;            //!< oldest first
    std::optional<std::string> scan_current_detail;    //!< the prepared sizes text
    std::uint64_t scan_processed = 0;
    std::uint64_t scan_total = 0;
    std::optional<std::string> scan_error;             //!< the last error or notice
    ScanPathHooks scan_hooks;
    //! The scan path whose network share is still to be looked up (the newest one typed), and
    //! the one lookup on its way: the mount table and the path's canonical form are read on a
    //! worker, as a hung mount blocks them.
    std::optional<std::string> scan_volume_wanted_path;
    WorkerSlot<ScanVolumeLookup> scan_volume_results;
    //! The open prompt of the scan path's "Choose..."; dropping it drops the answer.
    std::optional<ui::Task> scan_path_prompt_task;
    WorkerSlot<ReanalysisWorkerEvent> reanalysis_results;
    std::optional<std::string> active_reanalysis_job_id;
    std::shared_ptr<std::atomic<bool>> reanalysis_stop_request;  //!< shared with the running reanalysis
    std::vector<ScanActivityEntry> activity_entries;   //!< newest first
    std::optional<std::string> reanalysis_error;
    ReanalyzeCampaign reanalyze_campaign;
    //! Runs one reanalysis job on its worker; empty: the pipeline's reanalysis.
    ReanalysisRunFn reanalysis_runner;
    //! The choices both reanalysis dialogs share; never saved.
    ScanEffortMode reanalyze_gemini_effort = ScanEffortMode::Fast;
    ScanTwelveLabsModelMode reanalyze_twelvelabs_model = ScanTwelveLabsModelMode::Pegasus15;
    ScanDownscaleTarget reanalyze_downscale_target = ScanDownscaleTarget::P320;
    ScanFpsTarget reanalyze_fps_target = ScanFpsTarget::Fps10;
    //! The custom context as last loaded or saved; a reload keeps an input that differs.
    std::string saved_custom_context;
    bool custom_context_expanded = false;
    //! A save of the custom context runs on the prompt worker.
    bool prompt_update_running = false;
    //! A save of the custom context was started: the text read at start-up is older than it.
    bool custom_context_save_started = false;
    WorkerSlot<UserContextSaveReply> prompt_results;
    //! The custom context and drone-name groups read while the window opens.
    WorkerSlot<StartupLoads> startup_loads;

    // Saved cuts ------------------------------------------------------------------------------
    //! The saved-cut load the store finished, until the next frame takes it.
    std::optional<SavedCutLoadResult> pending_saved_cut_load;

    // Feedback upload -----------------------------------------------------------------------
    WorkerSlot<Status> feedback_receiver;
    bool feedback_sending = false;
    std::string feedback_status;  //!< shown under the send button unless empty
    std::optional<std::uint8_t> feedback_rating;  //!< 1 to 5 stars

    //! The open prompt the path choosers ask; none on a desktop without one.
    std::shared_ptr<platform::PathPrompt> path_prompt;

    // Overlays, modals and popovers -----------------------------------------------------
    widgets::PopoverSet open_popovers;
    bool reanalyze_modal_open = false;
    bool larger_preview_modal_open = false;
    bool details_modal_open = false;
    bool map_modal_open = false;
    ScanOverlayState scan_overlay_state = ScanOverlayState::Hidden;

    // Bulk analysis dialog of the Tools page ---------------------------------------------
    bool bulk_analyze_open = false;
    ReanalyzeScope reanalyze_scope = ReanalyzeScope::SelectedVideo;
    ReanalyzeMode reanalyze_mode = ReanalyzeMode::DeepRerun;
    std::optional<std::string> campaign_error;
    //! The campaign's videos are being loaded on a worker; no job can start meanwhile.
    bool campaign_preparing = false;
    WorkerSlot<CampaignPreparation> campaign_preparation;
    //! The size of the dialog's scope: the key last counted, whether its count runs, the count,
    //! the count worker's channel and the flag that stops a count no longer wanted.
    std::optional<std::string> campaign_scope_key;
    bool campaign_scope_counting = false;
    std::optional<std::uint64_t> campaign_scope_count;
    WorkerSlot<CampaignScopeCount> campaign_scope_results;
    std::shared_ptr<std::atomic<bool>> campaign_scope_cancel;

    // Library map view ------------------------------------------------------------------------
    MapCoordinate library_map_center;
    std::uint8_t library_map_zoom = 4;
    //! What the library map last asked its view for (see location_map_painted).
    std::shared_ptr<PaintedMapRegion> library_map_painted = std::make_shared<PaintedMapRegion>();
    //! A map on screen (the map page or the Map dialog's) is still moving under the user's hand
    //! or by the program; the frame step sets it, and the window polls only while it holds.
    bool map_in_motion = false;

    // Embedded preview ------------------------------------------------------------------
    //! What the preview panels show; a copy travels with every paint of the preview.
    PreviewSourceState preview_source;
    //! While this lies in the future the frame step keeps requesting frames, so the preview's
    //! controls fade on time; the preview panel's mouse-move handler sets it.
    std::optional<ui::Clock::time_point> preview_hover_until;
    //! The last recheck of the verified preview file: its path and when it was asked for.
    std::optional<std::string> preview_source_check_path;
    std::optional<ui::Clock::time_point> preview_source_check_at;
    //! The player's volume reached the setting but not yet the file; when the file was last written for it.
    bool preview_volume_save_pending = false;
    std::optional<ui::Clock::time_point> preview_volume_saved_at;

    // Update check ----------------------------------------------------------------------
    bool update_check_in_progress = false;
    std::optional<ui::Task> update_check_task;   //!< the running check; dropping it ends the check
    std::optional<std::string> update_check_error;
    std::optional<std::chrono::system_clock::time_point> last_update_check_at;
    std::optional<UpdateCheckLatestRelease> available_update;
    std::optional<std::string> skipped_update_version;  //!< kept in memory only
    std::optional<ui::Task> update_check_timer;  //!< the pending periodic re-check
    bool show_update_details = false;             //!< the update details panel is open

    // Update alert and check status: the alert over the Map page while it shows; whether a
    // check has answered since the start, so the About block can say "Up to date" -------
    std::optional<UpdateAlertSheet> update_alert_sheet;
    bool update_check_answered = false;

    // The source check's channel, and the scroll request of the selected video's timeline --
    WorkerSlot<SourceCheckResult> source_check_receiver;
    TimelineScrollRequest timeline_scroll_request;

    // Subscriptions: the store observers; the input routes live in the inputs' options --
    std::vector<ui::Subscription> subscriptions;

    // Focus: focused while the view is built, so the window's key bindings reach it -----
    ui::FocusHandle focus_handle;
};

}  // namespace orvane::desktop
