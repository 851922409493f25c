// The scan worker and its drain.
#include "desktop/scan/scan_worker.hpp"

#include "util/file_io.hpp"
#include "desktop/scan/scan_texts.hpp"

#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/network_volume.hpp"
#include "desktop/scan/scan_actions.hpp"
#include "desktop/settings/sleep_prevention.hpp"
#include "desktop/runtime_log.hpp"
#include "processor/app/env_files.hpp"
#include "processor/app/process_input.hpp"
#include "processor/app/scan_inputs.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/run_lookups.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
namespace app = processor::app;

// The worker thread logs under this category and the drain under the other, so the two sides of
// one scan can be told apart in the runtime log.
constexpr std::string_view kWorkerCategory = "processor.scan";
constexpr std::string_view kDrainCategory = "desktop.scan";
// A view does not own its text, so gemini_model_for_effort has to return text that lives as long
// as the program.
const std::string_view kDefaultGeminiModel = gemini_model_for_effort(ScanEffortMode::Fast);
constexpr std::string_view kDefaultTwelveLabsModel = "pegasus1.5";
constexpr const char* kScanWorkerDisconnectText = "Scan worker disconnected unexpectedly before reporting completion.";
constexpr const char* kConvertingText = "Converting .ts to .mp4 before analysis...";

//! A float as its shortest round-trip digits, always with a decimal part ("10.0").
std::string float_debug_text(float value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // An infinity or a NaN is not an error for to_chars; they come out as "inf" and "nan" and are
    // handled by the test further down.
    if (ec != std::errc()) return "NaN";
    std::string text(buffer, end);
    // Digits with neither a point nor an exponent get ".0": 10 gives "10" and becomes "10.0",
    // while 29.97 and 1e+10 stay as they are. The "n" in the set keeps "inf" and "nan" from
    // turning into "inf.0" and "nan.0".
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

void log_worker(std::string message) { append_runtime_log(kWorkerCategory, std::move(message)); }

//! The pipeline options of a scan with `provider` (already normalised).
app::ProcessArgs scan_process_args(const std::string& provider, const ScanRequest& request) {
    app::ProcessArgs args;
    args.provider = provider;
    // A model named in the request wins over the provider's default, whichever provider it is.
    if (request.model_override) {
        args.model = *request.model_override;
    } else {
        // Only the exact name "twelvelabs" selects the Pegasus default and every other name falls
        // to Gemini, which is why the provider must be normalised before it gets here.
        args.model = std::string(provider == "twelvelabs" ? kDefaultTwelveLabsModel : kDefaultGeminiModel);
    }
    // Location work uses a Gemini model with either provider. With gemini it follows the scan's
    // own model, override included; with twelvelabs the override names a model for the other
    // provider, so the default is taken instead.
    args.location_model = provider == "gemini" ? args.model : std::string(kDefaultGeminiModel);
    args.location_embedding_model = "gemini-embedding-2";
    args.timeout_secs = 600;
    args.location_anchor_frames = request.location_matching_params.anchor_frames;
    args.location_candidate_frames = request.location_matching_params.candidate_frames;
    args.location_embedding_dimensions = request.location_matching_params.embedding_dimensions;
    args.location_min_verifier_confidence = request.location_matching_params.min_frame_score;
    args.location_embedding_side = 16;
    // A request without a frame rate samples at 10 frames per second.
    args.downsample_fps = request.fps.value_or(10.0f);
    args.output_format = processor::OutputFormat::Json;
    args.evaluate_only = false;
    args.location_matching = request.location_matching;
    args.location_mode = 2;
    // This mode and the AI frame selection below follow the location_matching switch, so the three
    // have to change together.
    args.location_embedding_mode = request.location_matching ? 2 : 0;
    args.location_ai_frame_selection = request.location_matching;
    return args;
}

//! The worker's counters of one run.
struct ScanCounters {
    // Each finished file adds one here and one to exactly one of succeeded, skipped or failed, so
    // attempted is the sum of those three.
    std::uint64_t attempted = 0;
    std::uint64_t succeeded = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    // A file cancelled midway is counted here and not in attempted: a stop during the third file
    // leaves attempted at 2 and this at 1.
    std::uint64_t stopped_files = 0;
    std::optional<std::string> last_error;
    std::optional<std::string> last_error_file;

    // The initialiser is positional and must keep the field order of ScanSummary. A stopped run
    // drops last_error_file because a cancelled file replaces last_error only: if a.mp4 failed and
    // b.mp4 was then cancelled, the message would be b's and the file name a's.
    [[nodiscard]] ScanSummary summary(bool stopped, std::uint64_t total) const {
        return ScanSummary{last_error, stopped ? std::nullopt : last_error_file, attempted, succeeded, skipped, failed,
                           stopped, total, stopped_files};
    }
};

// Carries out one scan on the worker thread, going through the files in turn and reporting by
// events. Each return from run() is preceded by exactly one closing event, ScanWorkerFailed when
// the scan could not begin or ScanSummary otherwise, and the drain relies on that to tell a proper
// end from a lost worker. The counters are never reset, so an object serves one run.
class ScanRun {
public:
    explicit ScanRun(ScanRequest request) : request_(std::move(request)) {}

    void run() {
        app::load_env();
        // The default is a relative path, so it depends on the working directory of the process.
        const std::string artifact_root = request_.artifact_root.value_or(".orvane-artifacts");
        auto provider = app::normalize_provider_name(request_.provider);
        // An unknown provider ends the scan before any input is looked up, and no summary follows.
        if (!provider) {
            send(ScanWorkerFailed{provider.error()});
            return;
        }
        log_prepare(*provider, artifact_root);
        const app::ProcessArgs args = scan_process_args(*provider, request_);
        processor::persistence::PersistOptions persist;
        persist.artifact_root = artifact_root;
        persist.database_url = request_.db;
        persist.auth_token = request_.auth_token;
        persist.enabled = true;

        auto files = app::resolve_input_files(request_.path, std::nullopt);
        if (!files) {
            send(ScanWorkerFailed{files.error()});
            return;
        }
        std::error_code error;
        // The overload with an error code does not throw. If the query fails the path counts as a
        // single file, which turns off the existing-run check for inputs that are not converted.
        const bool folder = fs::is_directory(request_.path, error);
        // Set before the first progress message, since send_progress reads it for the total it
        // reports.
        total_ = files->size();
        log_worker("resolved " + std::to_string(total_) + " input files from '" + request_.path + "'");
        send_progress({}, {}, ScanRunState::Starting, std::nullopt);

        for (const fs::path& resolved : *files) {
            // This catches a stop between two files; one that comes during analysis is noticed
            // through the stop check handed to process_single_input. With 5 files and a stop after
            // the second, the summary says 2 attempted of 5.
            if (stop_requested()) {
                send_progress({}, {}, ScanRunState::Stopping, std::nullopt);
                send(counters_.summary(true, total_));
                return;
            }
            // False means only that the file was cancelled. A file that failed or was skipped
            // returns true, so one bad file does not end the scan.
            if (!process_file(resolved, folder, args, persist)) {
                send(counters_.summary(true, total_));
                return;
            }
        }
        // With an empty file list the loop does nothing and the scan ends here as completed, 0 of
        // 0.
        if (counters_.failed == 0) {
            send_progress({}, {}, ScanRunState::Completed, std::nullopt);
        } else {
            // One failed file is enough for this state, even if the others succeeded. It holds
            // only until the drain applies the summary sent below, which sets the final phase.
            send_progress({}, counters_.last_error, ScanRunState::Failed, std::nullopt);
        }
        // The stopped value is written as a constant because both stopped exits have returned
        // before this point.
        log_worker("finished attempted=" + std::to_string(counters_.attempted) +
                   " succeeded=" + std::to_string(counters_.succeeded) + " skipped=" + std::to_string(counters_.skipped) +
                   " failed=" + std::to_string(counters_.failed) + " stopped=false last_error=" +
                   optional_debug_text(counters_.last_error) +
                   " last_error_file=" + optional_debug_text(counters_.last_error_file));
        send(counters_.summary(false, total_));
    }

private:
    //! One file through the loop; false when a stop cancelled it.
    bool process_file(fs::path file, bool folder, const app::ProcessArgs& args,
                      const processor::persistence::PersistOptions& persist) {
        // The path and its text are local copies because a conversion replaces both with those of
        // the mp4.
        std::string shown = path_text(file);
        send_progress(shown, {}, ScanRunState::Scanning, PipelineStage::Reading);

        // The check comes before any conversion: replacing a transport stream removes
        // its library entry. The check and the removal look at the one video that holds the
        // file's path, which may not be the identifier its path gives today.
        const bool convert = request_.replace_ts_with_mp4 && app::has_ts_extension(file);
        // Used when the library could not be asked about the file. It counts a failure and returns
        // true, so the scan moves on to the next file, and since it runs before the conversion the
        // .ts is still untouched.
        const auto check_failed = [&](const std::string& error) {
            log_worker("existing-check failed file='" + shown + "' error='" + error + "'");
            ++counters_.attempted;
            ++counters_.failed;
            counters_.last_error = "Failed checking existing artifacts for '" + shown + "': " + error;
            counters_.last_error_file = shown;
            return true;
        };
        std::optional<std::string> library_video_id;
        // The lookup has to run while the library still knows the .ts path; its result serves both
        // the check below and the removal after the conversion.
        if (convert) {
            auto found = processor::persistence::library_video_id_for_input(file, request_.db, request_.auth_token);
            if (!found) return check_failed(found.error());
            library_video_id = std::move(*found);
        }
        // Folder scans and conversions skip files that already have a stored run. A single file
        // picked by hand and not converted is analysed again even without overwrite, and overwrite
        // turns the check off for all.
        if ((folder || convert) && !request_.overwrite) {
            processor::persistence::TaxonomyCheckOptions check;
            check.database_url = request_.db;
            check.auth_token = request_.auth_token;
            // Empty for a file that is not converted, in which case the check has only the file to
            // go by.
            check.video_id = library_video_id;
            auto exists = processor::persistence::persisted_new_taxonomy_run_exists_for_input(file, check);
            if (!exists) return check_failed(exists.error());
            if (*exists) {
                log_worker("skip existing '" + shown + "'");
                // A skip counts as attempted so that the progress bar moves on. No message is sent
                // here; the new count travels with the next one.
                ++counters_.attempted;
                ++counters_.skipped;
                return true;
            }
        }
        if (convert) {
            // Sent before the conversion starts, so that the view explains the wait while it runs.
            send_progress(shown, std::string(kConvertingText), ScanRunState::Scanning, PipelineStage::Reading);
            auto mp4 = app::replace_ts_input_with_mp4(file);
            if (!mp4) {
                log_worker("replace-ts failed file='" + shown + "' message='" + mp4.error() + "'");
                // The library entry is removed only further down, so a failed conversion leaves it
                // in place.
                file_failed(shown, mp4.error());
                return true;
            }
            log_worker("replaced ts input source='" + shown + "' mp4='" + path_text(*mp4) + "'");
            // Comes after the conversion, when the mp4 that takes the entry's place exists. The
            // dereference relies on the lookup above, which ran under the same convert condition.
            app::remove_replaced_ts_library_entry(file, *mp4, *library_video_id, persist);
            // From here the analysis, the progress messages and the log lines all name the mp4.
            file = std::move(*mp4);
            shown = path_text(file);
        }

        // The counters are passed by address, so each report reads them as they are at that
        // moment. As attempted grows only when a file ends, reports during the third file show 2
        // as current. The callbacks below hold the reporter by reference and must not be called
        // after this function has returned.
        const ScanProgressReporter reporter{request_.events, shown, &counters_.attempted, &total_,
                                            analysis_provider_display_name(provider_of_request_id(args.provider))};
        auto processed = app::process_single_input(
            file, args, request_.fps, request_.height, std::nullopt, persist, true, false,
            [&reporter](std::uint64_t seconds) { reporter.report_scan_backoff(seconds); },
            [&reporter](std::optional<std::uint64_t> source, std::optional<std::uint64_t> prepared) {
                reporter.report_scan_prepared_sizes(source, prepared);
            },
            make_scan_stop_check(request_.stop), [&reporter](std::uint8_t stage) { reporter.report_scan_stage(stage); },
            nullptr, app::RunProvenance{});
        // The counters change before the event goes out, and ScanFileStored is sent only when the
        // result was really stored, because it makes the view reload its list.
        if (processed) {
            log_worker("processed '" + shown + "'");
            ++counters_.attempted;
            ++counters_.succeeded;
            if (processed->stored) send(ScanFileStored{});
            return true;
        }
        const auto& failure = processed.error();
        // A cancelled file is neither a success nor a failure, so attempted and last_error_file
        // stay as they were. Returning false makes run() send the stopped summary.
        if (failure.kind == app::ProcessInputErrorKind::Stopped) {
            log_worker("cancelled file='" + shown + "' message='" + failure.message + "'");
            ++counters_.stopped_files;
            counters_.last_error = failure.message;
            send_progress(shown, failure.message, ScanRunState::Stopping, std::nullopt);
            return false;
        }
        // A provider error and a local one are treated alike; the difference is kept only in the
        // log.
        log_worker("failed file='" + shown +
                   "' provider_error=" + bool_text(failure.kind == app::ProcessInputErrorKind::Provider) +
                   " message='" + failure.message + "'");
        file_failed(shown, failure.message);
        return true;
    }

    // The counters are raised first because send_progress reads them, so the message already
    // includes this file. Its FileError state together with a message is what makes the drain add
    // an entry to the issue list.
    void file_failed(const std::string& file, const std::string& message) {
        ++counters_.attempted;
        ++counters_.failed;
        counters_.last_error = message;
        counters_.last_error_file = file;
        send_progress(file, message, ScanRunState::FileError, std::nullopt);
    }

    void log_prepare(const std::string& provider, const std::string& artifact_root) const {
        std::optional<std::string> db;
        // The database is logged in the form that database_location_for_log gives, not as the raw
        // request string, and the line does not mention the auth token at all.
        if (request_.db) db = processor::persistence::database_location_for_log(*request_.db);
        log_worker("prepare input='" + request_.path + "' provider='" + provider +
                   "' overwrite=" + bool_text(request_.overwrite) +
                   " replace_ts_with_mp4=" + bool_text(request_.replace_ts_with_mp4) +
                   " fps=" + (request_.fps ? "Some(" + float_debug_text(*request_.fps) + ")" : std::string("None")) +
                   " height=" + (request_.height ? "Some(" + std::to_string(*request_.height) + ")" : std::string("None")) +
                   " model_override=" + optional_debug_text(request_.model_override) + " artifact_root='" +
                   artifact_root + "' db=" + optional_debug_text(db));
    }

    // A request without a flag cannot be stopped. Relaxed order is enough because the flag guards
    // no other data; a stop is merely seen at one of the next checks.
    [[nodiscard]] bool stop_requested() const { return request_.stop && request_.stop->load(std::memory_order_relaxed); }

    // Takes current and total from the members at the time of the call, so callers must update the
    // counters first.
    void send_progress(std::optional<std::string> file, std::optional<std::string> message, ScanRunState state,
                       std::optional<PipelineStage> stage) const {
        ScanProgress progress;
        progress.file = std::move(file);
        progress.message = std::move(message);
        progress.current = counters_.attempted;
        progress.total = total_;
        progress.stage = stage;
        progress.state = state;
        send(std::move(progress));
    }

    // The result is dropped on purpose: a send that fails does not end the scan, which stops early
    // only through the stop flag.
    void send(ScanEvent event) const { (void)request_.events.send(std::move(event)); }

    // Owns the event sender and a share of the stop flag, so both stay valid for the whole run.
    ScanRequest request_;
    ScanCounters counters_;
    std::uint64_t total_ = 0;
};

}  // namespace

void ScanProgressReporter::report_scan_backoff(std::uint64_t seconds) const {
    ScanProgress progress;
    progress.file = file;
    // The text reads like "Gemini rate/resource-limited. Retrying in 30s (scan continues
    // automatically)." when the name is Gemini and the wait is 30 seconds.
    progress.message = std::string(provider_name) + " rate/resource-limited. Retrying in " + std::to_string(seconds) +
                       "s (scan continues automatically).";
    // Both counter pointers may be null, and the count is then reported as 0; the two reports
    // below do the same.
    progress.current = attempted ? *attempted : 0;
    progress.total = total ? *total : 0;
    progress.stage = PipelineStage::VideoAnalysis;
    progress.state = ScanRunState::BackingOff;
    (void)events.send(std::move(progress));
}

void ScanProgressReporter::report_scan_prepared_sizes(std::optional<std::uint64_t> source_bytes,
                                                      std::optional<std::uint64_t> prepared_bytes) const {
    ScanProgress progress;
    // Either size may be missing. The drain shows its size note only when both are there, and
    // otherwise clears it.
    progress.input_bytes = source_bytes;
    progress.prepared_bytes = prepared_bytes;
    progress.file = file;
    progress.current = attempted ? *attempted : 0;
    progress.total = total ? *total : 0;
    progress.stage = PipelineStage::SamplingVideo;
    progress.state = ScanRunState::Scanning;
    (void)events.send(std::move(progress));
}

void ScanProgressReporter::report_scan_stage(std::uint8_t stage) const {
    ScanProgress progress;
    progress.file = file;
    progress.current = attempted ? *attempted : 0;
    progress.total = total ? *total : 0;
    // The pipeline reports stages as plain numbers, turned into the enum here. These messages
    // carry no sizes, so the next stage report after the size report clears the size note in the
    // view.
    progress.stage = pipeline_stage_from_code(stage);
    progress.state = ScanRunState::Scanning;
    (void)events.send(std::move(progress));
}

// Takes the request by value so that the sender moves into the run and is destroyed with it when
// the scan returns.
void scan_worker_thread(ScanRequest request) {
    ScanRun run(std::move(request));
    run.run();
}

// Makes sure the scan path can be reached before the scan begins. False is returned only after
// ScanWorkerFailed has been sent, so the caller must then neither run the scan nor report a second
// end.
bool run_scan_preflight(const std::string& path, const ScanPreflight& preflight, const Sender<ScanEvent>& events) {
    constexpr std::string_view kCategory = "desktop.scan";
    if (scan_path_reachable(path)) {
        // While the path works, its network volume is detected and sent to the window, which
        // stores it in the settings. That is what a later scan can reconnect from when the path
        // has gone. The hook, if set, replaces the real detection.
        auto detected = preflight.detect_volume ? preflight.detect_volume(path) : detect_network_volume(path);
        if (detected) (void)events.send(ScanVolumeFound{std::move(*detected)});
        return true;
    }
    const auto volume = network_volume_for_scan_path(path, preflight.stored_volume);
    if (!volume) return true;  // the scan itself says what is wrong with the path
    // The log and the window get the display form of the address; the reconnection itself works
    // with the volume as stored.
    const std::string shown_url = remount_url_for_display(volume->remount_url);
    append_runtime_log(kCategory, "preflight remount path='" + path + "' root='" + volume->volume_root_path +
                                      "' remount_url='" + shown_url + "'");
    (void)events.send(ScanReconnecting{shown_url});
    const Status reconnected =
        preflight.reconnect ? preflight.reconnect(path, *volume) : reconnect_scan_volume(path, *volume);
    if (reconnected) return true;
    append_runtime_log(kCategory, "preflight failed error='" + reconnected.error() + "'");
    (void)events.send(ScanWorkerFailed{reconnected.error()});
    return false;
}

// Starts the worker and ties its channel and stop flag to the window's scan state. The running
// state is set only once the thread has started.
void start_scan_worker(DesktopHome& home, ScanRequest request, std::optional<ScanPreflight> preflight) {
    auto channel = make_channel<ScanEvent>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    request.events = std::move(channel.sender);
    request.stop = stop;
    // A hook in the scan state can take the place of the real worker; it gets the same request,
    // with the sender and the stop flag already in it.
    auto body = home.scan.scan_hooks.worker ? home.scan.scan_hooks.worker
                                            : std::function<void(ScanRequest)>(scan_worker_thread);
    // Its messages are looked for a few times a second; its end wakes the window at once.
    auto started = spawn_worker([request = std::move(request), body = std::move(body),
                                 preflight = std::move(preflight), wake = home.worker_wakes.wake()]() mutable {
        // Runs on the worker thread, so a slow reconnection does not block the window. Without a
        // preflight the scan starts directly.
        if (!preflight || run_scan_preflight(request.path, *preflight, request.events)) body(std::move(request));
        // This also matters when the preflight failed: the request was then never moved away and
        // still holds the sender.
        request = ScanRequest{};  // its sender goes first, so that the woken frame finds the end
        wake.fire();
    });
    // No worker means no event will arrive, so the failure is written straight into the scan
    // fields. The receiver is never stored and goes away with the channel.
    if (!started) {
        home.scan.scan_running = false;
        home.scan.scan_phase = ScanRunState::Failed;
        home.scan.scan_error = started.error();
        home.scan.scan_status = worker_start_failure_text("scan", started.error());
        update_sleep_prevention(home);
        return;
    }
    // The worker may have sent messages by now; they wait in the channel until the first drain.
    home.scan.scan_events = std::move(channel.receiver);
    home.scan.scan_stop_request = std::move(stop);
    home.scan.scan_running = true;
    update_sleep_prevention(home);
}

namespace {

//! The end of a scan in the view: nothing running, no file, stage or size note.
void end_scan(DesktopHome& home) {
    // Phase, error, counts and status text are left alone, and each caller sets those that fit its
    // kind of end.
    home.scan.scan_running = false;
    home.scan.scan_events.reset();
    home.scan.scan_stop_request.reset();
    home.scan.scan_current_file.reset();
    home.scan.scan_stage.reset();
    home.scan.scan_current_detail.reset();
}

// Moves the file and the message out of the event, so the event is spent afterwards. The issue is
// built first because it still needs both.
void apply_progress(DesktopHome& home, ScanProgress& progress) {
    const bool file_error = progress.state == ScanRunState::FileError;
    if (file_error && progress.message) {
        ScanFileIssue issue;
        issue.file = progress.file ? *progress.file : std::string("(unknown file)");
        // The issue keeps the readable text and the raw message side by side; the hints are worked
        // out from the raw one.
        issue.message = describe_provider_error(*progress.message);
        issue.raw_message = *progress.message;
        issue.hints = ffmpeg_failure_hints(*progress.message);
        append_runtime_log(kDrainCategory, "file error state=" + std::string(scan_state_debug_name(progress.state)) +
                                               " file='" + issue.file + "' message='" + issue.message + "'");
        home.scan.scan_issues.push_back(std::move(issue));
    }
    home.scan.scan_current_file = std::move(progress.file);
    home.scan.scan_stage = progress.stage;
    // A file sends many messages but is listed once per visit, as only the last entry is compared:
    // messages for a, a, b give the list a, b. A converted file appears under its .ts path and
    // then under its .mp4 path.
    if (home.scan.scan_current_file &&
        (home.scan.scan_reached_files.empty() || home.scan.scan_reached_files.back() != *home.scan.scan_current_file)) {
        home.scan.scan_reached_files.push_back(*home.scan.scan_current_file);
    }
    // Any message without both sizes clears the note, so it never outlives the step it belongs to.
    if (progress.input_bytes && progress.prepared_bytes) {
        home.scan.scan_current_detail = prepared_sizes_text(*progress.input_bytes, *progress.prepared_bytes);
    } else {
        home.scan.scan_current_detail.reset();
    }
    home.scan.scan_processed = progress.current;
    home.scan.scan_total = progress.total;
    home.scan.scan_phase = progress.state;
    // Only file errors are rephrased for the reader. Other messages are shown as they come, and a
    // message without text clears the previous error.
    if (file_error && progress.message) {
        home.scan.scan_error = describe_provider_error(*progress.message);
    } else {
        home.scan.scan_error = std::move(progress.message);
    }
}

//! The status line of the scan fields as they stand.
void set_scan_status(DesktopHome& home) {
    home.scan.scan_status =
        scan_status_text(home.scan.scan_phase, home.scan.scan_processed, home.scan.scan_total,
                         home.scan.scan_error ? std::optional<std::string_view>(*home.scan.scan_error) : std::nullopt);
}

void apply_summary(DesktopHome& home, const ScanSummary& summary, ui::Context<DesktopHome>& cx) {
    // Comes first because it clears only the running parts; the final phase, error and counts are
    // set after it.
    end_scan(home);
    append_runtime_log(kDrainCategory,
                       "finished attempted=" + std::to_string(summary.attempted) +
                           " succeeded=" + std::to_string(summary.succeeded) +
                           " skipped=" + std::to_string(summary.skipped) + " failed=" + std::to_string(summary.failed) +
                           " stopped=" + bool_text(summary.stopped) +
                           " last_error=" + optional_debug_text(summary.last_error) +
                           " last_error_file=" + optional_debug_text(summary.last_error_file));
    // A list refresh that was put off is no longer needed, since the end asks for a full one below
    // when any file was attempted.
    home.scan.scan_list_refresh_due = false;
    // Stopped is tested before failed, so a scan that was stopped after some failures reads as
    // stopped, and its error text is cleared.
    if (summary.stopped) {
        home.scan.scan_phase = ScanRunState::Stopped;
        home.scan.scan_error.reset();
        home.scan.scan_stop_counts = stopped_scan_counts_text(summary);
    } else if (summary.failed > 0) {
        // A single failed file gives this phase, even if every other file was stored.
        home.scan.scan_phase = ScanRunState::FileError;
        home.scan.scan_error.reset();
        if (summary.last_error) home.scan.scan_error = describe_provider_error(*summary.last_error);
        home.scan.scan_done_counts = finished_scan_counts_text(summary);
    } else {
        home.scan.scan_phase = ScanRunState::Completed;
        home.scan.scan_error.reset();
        home.scan.scan_done_counts = finished_scan_counts_text(summary);
    }
    home.scan.scan_processed = summary.attempted;
    // Counts that cannot overflow in practice still saturate rather than wrap.
    std::uint64_t counted = summary.succeeded;
    // With 3 stored, 1 skipped and 1 failed the sum is 5, and a finished scan shows 5 of 5. A scan
    // of 10 files stopped after 2 shows 2 of 10.
    for (const std::uint64_t part : {summary.skipped, summary.failed}) {
        counted = counted > UINT64_MAX - part ? UINT64_MAX : counted + part;
    }
    // A stopped scan keeps its whole file count, so that its end still shows how far it came.
    home.scan.scan_total = std::max(summary.attempted, summary.stopped ? std::max(counted, summary.total) : counted);
    // Replaces the usual status line when a finished scan had errors, for example "Scan completed
    // with file errors (5/5)".
    if (summary.failed > 0 && summary.last_error && !summary.stopped) {
        home.scan.scan_status = "Scan completed with file errors (" + std::to_string(home.scan.scan_processed) + "/" +
                                std::to_string(home.scan.scan_total) + ")";
    } else {
        set_scan_status(home);
    }
    if (summary.attempted > 0) {
        auto& settings = home.settings;
        // With runs, event types and metric names all unselected, runs are switched on first, so
        // that the refresh has something to load. An existing selection is kept.
        if (!settings.selected_runs && settings.selected_event_types.empty() && settings.selected_metric_names.empty()) {
            settings.selected_runs = true;
        }
        home.request_data_refresh(DesktopRefreshKind::Full, cx);
    }
}

//! A file of the running scan was stored: the list shows it at once for the first file, then
//! at most every few seconds, so that a long scan never reads as an empty library.
void refresh_list_while_scanning(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    constexpr auto kListRefreshInterval = std::chrono::seconds(5);
    const auto now = cx.app().now();
    // With files stored at 0, 2 and 6 seconds, the first and the last refresh the list and the
    // middle one only sets the due flag. If no further file comes, a later drain finds the flag
    // and refreshes once the interval is over.
    if (home.scan.scan_list_refreshed_at && now - *home.scan.scan_list_refreshed_at < kListRefreshInterval) {
        home.scan.scan_list_refresh_due = true;
        return;
    }
    home.scan.scan_list_refreshed_at = now;
    home.scan.scan_list_refresh_due = false;
    home.request_data_refresh(DesktopRefreshKind::Full, cx);
}

// The processed and total counts stay as they were, and the error is shown exactly as the worker
// sent it.
void apply_failure(DesktopHome& home, const std::string& error) {
    end_scan(home);
    append_runtime_log(kDrainCategory, "worker failed error='" + error + "'");
    home.scan.scan_phase = ScanRunState::Failed;
    home.scan.scan_error = error;
    home.scan.scan_status = "Scan failed: " + error;
}

}  // namespace

void drain_scan_events(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    // Without a result there is nothing to apply, and only the sleep setting at the end is brought
    // up to date.
    if (auto drained = drain_worker_slot(home.scan.scan_events)) {
        bool finished = false;
        // The status line follows every message; only the last one of a batch is ever seen,
        // so a run of progress messages builds it once.
        bool status_pending = false;
        for (auto& event : drained->messages) {
            if (auto* progress = std::get_if<ScanProgress>(&event)) {
                apply_progress(home, *progress);
                status_pending = true;
                continue;
            }
            if (auto* found = std::get_if<ScanVolumeFound>(&event)) {
                // Saved at once rather than at the end of the scan, so that the volume is
                // remembered even if the scan fails.
                home.settings.scan_path_network_volume = std::move(found->volume);
                home.save_desktop_settings();
                continue;
            }
            if (std::holds_alternative<ScanFileStored>(event)) {
                refresh_list_while_scanning(home, cx);
                continue;
            }
            if (auto* reconnecting = std::get_if<ScanReconnecting>(&event)) {
                home.scan.scan_status = "Scan path unavailable, reconnecting network drive...";
                home.scan.scan_phase = ScanRunState::Starting;
                home.scan.scan_error = "Trying to reactivate " + reconnecting->shown_url;
                // Drops a status still owed to earlier progress in the same batch, which would
                // otherwise overwrite the reconnecting text after the loop.
                status_pending = false;
                continue;
            }
            status_pending = false;  // the end sets its own status
            finished = true;
            // Only the two closing events get this far. A new event type needs its own branch
            // above, or std::get would throw here and the scan would count as finished.
            if (auto* summary = std::get_if<ScanSummary>(&event)) {
                apply_summary(home, *summary, cx);
            } else {
                apply_failure(home, std::get<ScanWorkerFailed>(event).error);
            }
        }
        if (status_pending) set_scan_status(home);
        // Picks up a refresh that was put off earlier; the function checks the interval again and
        // may put it off once more. After an end it is left out, as apply_summary has dealt with
        // the list.
        if (!finished && home.scan.scan_list_refresh_due) refresh_list_while_scanning(home, cx);
        // The sender also goes away after a normal end, so a disconnect counts as a failure only
        // when no closing event came with it. The counts are set to zero because no final figures
        // exist.
        if (drained->disconnected && !finished) {
            end_scan(home);
            home.scan.scan_processed = 0;
            home.scan.scan_total = 0;
            home.scan.scan_error = kScanWorkerDisconnectText;
            home.scan.scan_status = std::string("Scan failed: ") + kScanWorkerDisconnectText;
            home.scan.scan_phase = ScanRunState::Failed;
        }
    }
    // Runs on every drain, also without messages, so the setting follows whatever the scan state
    // has become.
    update_sleep_prevention(home);
}

// Writes the value quoted and escaped, so a message with line breaks still takes one log line and
// an absent value, None, differs from an empty one, Some("").
std::string optional_debug_text(const std::optional<std::string>& value) {
    if (!value) return "None";
    std::string out = "Some(\"";
    for (const char c : *value) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    char escaped[12];
                    std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += escaped;
                } else {
                    out.push_back(c);
                }
        }
    }
    out += "\")";
    return out;
}

std::string stopped_scan_counts_text(const ScanSummary& summary) {
    // The larger value is used so that the line never says more files are done than there are.
    const std::uint64_t total = std::max(summary.total, summary.attempted);
    // With 10 files, 2 analysed, 1 skipped, 1 failed and 1 cancelled, this reads "4 of 10 files
    // done: 2 analysed, 1 skipped, 1 failed, 1 stopped". The cancelled file is not among the 4.
    return std::to_string(summary.attempted) + " of " + std::to_string(total) + (total == 1 ? " file" : " files") +
           " done: " + std::to_string(summary.succeeded) + " analysed, " + std::to_string(summary.skipped) +
           " skipped, " + std::to_string(summary.failed) + " failed, " + std::to_string(summary.stopped_files) +
           " stopped";
}

std::string finished_scan_counts_text(const ScanSummary& summary) {
    std::uint64_t counted = summary.succeeded;
    // Adds up with the same saturation as apply_summary, so a huge count sticks at the maximum
    // instead of wrapping to a small number.
    for (const std::uint64_t part : {summary.skipped, summary.failed}) {
        counted = counted > UINT64_MAX - part ? UINT64_MAX : counted + part;
    }
    const std::uint64_t total = std::max(summary.total, counted);
    return std::to_string(total) + (total == 1 ? " file: " : " files: ") + std::to_string(summary.succeeded) +
           " stored, " + std::to_string(summary.skipped) + " skipped (already analysed), " +
           std::to_string(summary.failed) + " failed";
}

std::string prepared_sizes_text(std::uint64_t source_bytes, std::uint64_t prepared_bytes) {
    char text[96];
    // One MB is 1048576 bytes here, so 52428800 and 10485760 bytes give 50.00 MB and 10.00 MB.
    // Even the largest 64-bit sizes have 14 digits before the point, so the buffer holds both.
    std::snprintf(text, sizeof text, "%.2f MB \u2192 %.2f MB", static_cast<double>(source_bytes) / 1048576.0,
                  static_cast<double>(prepared_bytes) / 1048576.0);
    return text;
}

std::string_view scan_state_debug_name(ScanRunState state) {
    switch (state) {
        case ScanRunState::Starting: return "Starting";
        // The log words differ from the enumerator names for this state and the next, so they
        // cannot be derived from the names without changing the log text.
        case ScanRunState::Scanning: return "Processing";
        case ScanRunState::BackingOff: return "Backoff";
        case ScanRunState::FileError: return "FileError";
        case ScanRunState::Stopping: return "Stopping";
        case ScanRunState::Completed: return "Completed";
        case ScanRunState::Stopped: return "Stopped";
        case ScanRunState::Failed: return "Failed";
        case ScanRunState::Idle: break;
    }
    // Reached for Idle and for a value outside the enum; leaving out a default case lets the
    // compiler warn when a new state is added.
    return "Idle";
}

std::string worker_start_failure_text(std::string_view kind, std::string_view reason) {
    return "Failed to start the " + std::string(kind) + " worker: " + std::string(reason);
}

}  // namespace orvane::desktop
