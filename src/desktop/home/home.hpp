// DesktopHome: the one state entity of the main window. Every page renderer, click
// handler, input route, store observer and worker drain reads and changes it through
// an update of the entity, then asks for a redraw. It holds the state the pages share
// (start-up configuration, settings, navigation, the library rows and their filters, the
// selection and the selected run's data, stores, inputs, popovers) and one state record
// per feature, each declared in that feature's folder.
#pragma once

#include "core/service.hpp"
#include "core/service/video_details.hpp"
#include "desktop/cuts/cuts_state.hpp"
#include "desktop/details/location_editor_state.hpp"
#include "desktop/home/events.hpp"
#include "desktop/home/home_inputs.hpp"
#include "desktop/home/home_tab.hpp"
#include "desktop/home/refresh.hpp"
#include "desktop/home/shared_value.hpp"
#include "desktop/home/worker_events.hpp"
#include "desktop/home/workers.hpp"
#include "desktop/library/source_check_state.hpp"
#include "desktop/library/videos_state.hpp"
#include "desktop/library_timeline/library_timeline_state.hpp"
#include "desktop/maneuvers/maneuvers_state.hpp"
#include "desktop/map/library_map_state.hpp"
#include "desktop/metadata/metadata_edit_state.hpp"
#include "desktop/metadata/video_corrections_state.hpp"
#include "desktop/preview/native_preview.hpp"
#include "desktop/preview/preview_state.hpp"
#include "desktop/provider_key_store.hpp"
#include "desktop/reanalysis/reanalysis_state.hpp"
#include "desktop/scan/scan_job_state.hpp"
#include "desktop/selected_bucket_filter.hpp"
#include "desktop/services.hpp"
#include "desktop/settings.hpp"
#include "desktop/settings/settings_page_state.hpp"
#include "desktop/settings/sleep_prevention.hpp"
#include "desktop/startup.hpp"
#include "desktop/tools/tools_state.hpp"
#include "desktop/updates/updates_state.hpp"
#include "desktop/video_timeline/video_timeline_state.hpp"
#include "ui/app.hpp"
#include "widgets/popover.hpp"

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

//! Which selection-bound state a reset clears: everything shown for the previous video when
//! another one is selected, or, when a refresh or filter drops the selection, all of it but
//! the timeline, the metadata editing, the replay position, the library notice and the
//! location editor.
enum class ResetScope : std::uint8_t { SelectionChanged, SelectionDropped };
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

    // Small handlers -----------------------------------------------------------------------
    //! Opens the provider key editor with the focus in its input; closing keeps it open (and
    //! focused) while the edited provider has no key.
    void set_api_key_editing(bool open, ui::Window& window, ui::Context<DesktopHome>& cx);
    //! Commits the key editor (Done, Enter, the focus leaving the key input): for each key that
    //! changed since the last commit, one log line; then one save and one offer of the keys to
    //! the credential store. A commit without a change does nothing.
    void commit_provider_keys(ui::Context<DesktopHome>& cx);
    //! Hands the keys the credential store does not hold yet to it, on a worker; when it
    //! answers, the settings file is written again (a key it took leaves the file).
    void sync_provider_keys(ui::Context<DesktopHome>& cx);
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
    [[nodiscard]] bool campaign_running() const { return reanalysis.reanalyze_campaign.active(); }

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

    // Library rows ----------------------------------------------------------------------
    //! In table order; shared with the view snapshot and never changed in place.
    LibraryRows library_rows;
    std::optional<LibraryDataVersion> library_rows_version;  //!< what the rows were read at
    std::string library_status = "Ready";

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
    std::optional<std::string> filtered_videos_error;
    //! The values the filters offer; absent until the first refresh brings them.
    std::optional<core::service::FilterOptions> filter_options;
    bool filters_panel_collapsed = false;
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
    //! The wall clock in Unix seconds (0 before 1970); tests fix it.
    std::function<std::int64_t()> unix_seconds_now;

    // Selection and the selected run's data, as its store delivered it -----------------
    std::optional<std::string> selected_video_id;
    std::optional<std::string> selected_run_id;
    bool selected_video_loading = false;
    std::optional<core::service::VideoDetails> selected_video_details;
    std::optional<std::string> details_error;
    //! The selected run's events in timeline order.
    std::vector<core::service::VideoTimelineEvent> timeline_events;
    std::optional<std::string> timeline_error;
    std::optional<std::size_t> timeline_focus;          //!< a position in the de-duplicated list
    std::optional<std::string> library_source_error;   //!< the selected file's access error
    std::optional<std::string> library_preview_error;  //!< the Video Library page's message line
    bool offline_mode = false;                         //!< source files are not touched
    //! What the preview panels show; a copy travels with every paint of the preview.
    PreviewSourceState preview_source;

    // Stores: created once by the construction ----------------------------------------
    ui::Entity<SelectedVideoDataStore> selected_video_store;
    ui::Entity<AchievementTimelineDataStore> achievement_timeline_store;
    ui::Entity<MediaGenerationStore> media_store;
    ui::Entity<SelectedVideoCorrectionsStore> corrections_store;
    ui::Entity<SavedCutsStore> saved_cuts_store;
    ui::Entity<SavedCutDetailsStore> saved_cut_details_store;

    // Text inputs, the start-up loads and sleep prevention ----------------------------
    HomeInputs inputs;
    //! The custom context and drone-name groups read while the window opens.
    WorkerSlot<StartupLoads> startup_loads;
    //! Held while a scan or a reanalysis runs (update_sleep_prevention).
    SleepPrevention sleep_prevention;

    // Overlays, modals and popovers -----------------------------------------------------
    widgets::PopoverSet open_popovers;
    bool reanalyze_modal_open = false;
    bool larger_preview_modal_open = false;
    bool details_modal_open = false;
    bool map_modal_open = false;

    // Subscriptions: the store observers; the input routes live in the inputs' options --
    std::vector<ui::Subscription> subscriptions;

    // Focus: focused while the view is built, so the window's key bindings reach it -----
    ui::FocusHandle focus_handle;

    // Each feature's own state -----------------------------------------------------------
    VideosState videos;
    SourceCheckState source_check;
    VideoTimelineState video_timeline;
    LibraryTimelineState library_timeline;
    LibraryMapState library_map;
    VideoCorrectionsState video_corrections;
    MetadataEditState metadata;
    LocationEditorState location_editor;
    PreviewState preview;
    ScanJobState scan;
    ReanalysisState reanalysis;
    CutsState cuts;
    ManeuversState maneuvers;
    ToolsState tools;
    SettingsPageState settings_page;
    UpdatesState updates;
};

}  // namespace orvane::desktop
