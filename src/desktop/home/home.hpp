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
#include "widgets/root.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

//! How often a running scan's messages are looked for: its progress is drawn at most this often.
inline constexpr std::chrono::milliseconds kScanEventsPollInterval{250};

struct ThumbnailRequest;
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

    // The provider key editor and the metadata value: the steps its inputs share -------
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
    //! Asks the credential store for both keys on a worker; the answer fills the keys the
    //! settings file holds blank, then starts a scan start that waited for them.
    void start_provider_key_read();
    //! The key editor as a start leaves it: on the first provider without a key, open when
    //! that one has none, its input holding that provider's key.
    void reset_provider_key_editor(ui::App& app);
    //! Enter in the metadata editor's value field: saves what the field holds as its save
    //! button would (a listed value that differs only in letter case is saved as listed); for
    //! an add-event target, saves the event.
    void submit_metadata_value();

    // The selected video's data ---------------------------------------------------------
    //! Whether the selected video's details are loaded.
    [[nodiscard]] bool selected_video_details_loaded() const;
    //! Asks the selected video store for the selection's details and timeline.
    void load_selected_video_data(ui::Context<DesktopHome>& cx);
    //! Hands the frame to the thumbnail generator, unless offline: no source file is read then.
    void request_thumbnail(const ThumbnailRequest& request, ui::Context<DesktopHome>& cx);
    //! Sends the thumbnail questions the frame queued to a background job, unless one is out;
    //! its answers redraw the page.
    void start_thumbnail_lookups(ui::Context<DesktopHome>& cx);

    // Filters and overlays ------------------------------------------------------------------
    //! Makes a changed filter or chart choice take effect: keeps a chart series, saves the
    //! settings, clears the source error and asks for a Shared refresh.
    void commit_chart_filter_change(ui::Context<DesktopHome>& cx);
    //! Closes the popovers, the video modals, the update panel and an idle scan overlay;
    //! true when anything was open.
    bool dismiss_overlays();
    //! Drops the queued native gesture records, so the queue never grows.
    void discard_native_events();

    // Construction, and the steps of each frame --------------------------------------------
    void create_and_observe_stores(ui::Context<DesktopHome>& cx);
    void restore_view_snapshot();
    //! Copies what the view shows into the process-wide snapshot a later view starts from.
    void refresh_snapshot() const;
    //! Starts the worker that reads the custom context and the drone-name groups.
    void start_startup_loads();
    //! Looks up the network share of the wanted scan path on a worker, unless one runs.
    void start_scan_volume_lookup();
    //! The worker drains, in their fixed order.
    void drain_worker_channels(ui::Window& window, ui::Context<DesktopHome>& cx);
    void poll_worker_results(ui::Window& window, ui::Context<DesktopHome>& cx);
    //! True while work is pending or something animates: the frame then registers the poll.
    [[nodiscard]] bool wants_next_frame_poll(const ui::Window& window) const;
    void schedule_next_frame_poll(ui::Window& window, ui::Context<DesktopHome>& cx);
    //! While a scan runs, looks for its messages every kScanEventsPollInterval and asks for a
    //! frame only when it has said something.
    void schedule_scan_events_poll(ui::Context<DesktopHome>& cx);
    void preview_area_size(float width, float height);
    //! Whether the embedded preview may show this frame (a preview page, a playable source,
    //! nothing covering it).
    [[nodiscard]] bool native_preview_may_show(const ui::Window& window) const;
    void coordinate_native_views_before_layout(ui::Window& window, ui::Context<DesktopHome>& cx);
    void coordinate_native_views_after_layout(ui::Window& window, ui::Context<DesktopHome>& cx);

    // Store observers: each takes its store's latest result, drops it when it belongs to
    // another selection, and redraws ----------------------------------------------------
    void observe_stores(ui::Context<DesktopHome>& cx);
    void on_selected_video_data_changed(ui::Context<DesktopHome>& cx);
    void on_corrections_store_changed(ui::Context<DesktopHome>& cx);
    void reload_saved_cuts(ui::Context<DesktopHome>& cx);
    void on_saved_cuts_changed(ui::Context<DesktopHome>& cx);
    void on_saved_cut_details_changed(ui::Context<DesktopHome>& cx);
    void on_media_store_changed(ui::Context<DesktopHome>& cx);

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
    //! The credential store of the provider keys; anything but available keeps them in the file.
    ProviderKeyStore provider_keys;
    //! The store's first answers, read on a worker while the window is drawn.
    WorkerSlot<ProviderKeyRead> provider_key_read;
    //! The settings file held a key in clear when the view was built: once the store has
    //! answered, the file is written again without the keys it holds.
    bool provider_keys_in_file_at_start = false;

    // Navigation ----------------------------------------------------------------------
    HomeTab active_tab = HomeTab::Videos;
    bool tab_changed = false;  //!< set by a real tab switch, consumed by the next frame
    std::uint64_t tab_switches = 0;  //!< counts the real tab switches, so late results know one came

    // Library rows ----------------------------------------------------------------------
    //! In table order; shared with the view snapshot and never changed in place.
    LibraryRows library_rows;
    std::optional<LibraryDataVersion> library_rows_version;  //!< what the rows were read at
    bool library_applied = false;  //!< a refresh has brought its library (rows, filtered runs, map)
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
    std::optional<std::size_t> timeline_focus;         //!< a position in the de-duplicated list
    std::optional<std::string> library_source_error;   //!< the selected file's access error
    std::optional<std::string> library_preview_error;  //!< the Video Library page's message line
    //! The video whose location was saved while a map-area filter was on: the refresh that
    //! follows says so on the message line when the new place takes it out of the list.
    std::optional<std::string> location_saved_video_id;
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
    //! The window's notices in its top right corner (a settings file that could not be read).
    widgets::Notifications notifications;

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
