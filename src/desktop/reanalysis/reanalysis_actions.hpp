// One reanalysis job from the window: the request built from the selected video and the
// dialog's choices, its job id, the submit that records and queues it, and the start on the
// next frame. The campaign builds its requests with the same tables.
#pragma once

#include "core/service/video_details.hpp"
#include "desktop/settings.hpp"
#include "processor/app/reanalysis.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::ui {
class App;
class Window;
template <class T>
class Context;
template <class T>
class WeakEntity;
}  // namespace orvane::ui

namespace orvane::desktop {

struct DesktopHome;
struct ScanJobState;

//! Whole milliseconds since the Unix epoch; 0 before it.
[[nodiscard]] std::uint64_t unix_millis(std::chrono::system_clock::time_point now);
//! "reanalyze-{millis}": a job of the single-video dialog.
[[nodiscard]] std::string reanalysis_job_id(std::uint64_t millis);
//! "analysis-reanalyze-{millis}-{position}": a campaign job, the video's place in its scope.
[[nodiscard]] std::string campaign_job_id(std::uint64_t millis, std::size_t position);

//! The model id shown for a job: the chosen Pegasus id with TwelveLabs, the local server's
//! model, else the Gemini model of the effort.
[[nodiscard]] std::string reanalysis_model_label(AnalysisProvider provider, ScanEffortMode effort,
                                                 ScanTwelveLabsModelMode twelvelabs);
//! The model a job asks for: none for Gemini Fast (the pipeline's default) and for a Shallow
//! campaign, else the model label.
[[nodiscard]] std::optional<std::string> reanalysis_model_override(
    AnalysisProvider provider, ScanEffortMode effort, ScanTwelveLabsModelMode twelvelabs,
    std::optional<processor::app::ReanalyzeMode> mode);
//! The frame height of the provider input: TwelveLabs 480 for "p480" and 360 otherwise;
//! Gemini the chosen height, none for "original".
[[nodiscard]] std::optional<std::uint32_t> reanalysis_height(AnalysisProvider provider, ScanDownscaleTarget target);
//! The frame rate of the provider input; none for "original".
[[nodiscard]] std::optional<float> reanalysis_fps(ScanFpsTarget target);

//! The three note inputs, trimmed; a blank note is none.
struct ReanalysisNotes {
    std::optional<std::string> wrong;
    std::optional<std::string> expected;
    std::optional<std::string> rules;
};
[[nodiscard]] ReanalysisNotes read_reanalysis_notes(const DesktopHome& home);

//! The request for the run of `details` with the view's current choices and settings;
//! `input_path` is the details' path, already trimmed.
[[nodiscard]] processor::app::ReanalysisRequest build_reanalysis_request(
    const DesktopHome& home, const core::service::VideoDetails& details, std::string input_path,
    const ReanalysisNotes& notes, std::optional<processor::app::ReanalyzeMode> mode);

//! Makes the chosen reanalysis model the default of new scans and saves the settings; a
//! Gemini model without an effort class changes nothing.
void save_reanalysis_model_as_scan_default(DesktopHome& home);

//! The dialog's submit: refuses while a job runs or without a selected video with a path;
//! otherwise queues the job, closes the dialog, shows the scan overlay and starts the worker
//! on the window's next frame.
void submit_reanalysis(DesktopHome& home, ui::Window& window, ui::Context<DesktopHome>& cx);

//! The next-frame start of a submitted job, while the view still exists.
void start_reanalysis_on_next_frame(const ui::WeakEntity<DesktopHome>& home, std::string job_id,
                                    processor::app::ReanalysisRequest request, ui::App& app);

//! Puts a Queued entry "Queued (label)" for the job at the front of the activity history.
void push_reanalysis_activity(ScanJobState& scan, std::string job_id, const core::service::VideoDetails& details,
                              std::string model_label);

}  // namespace orvane::desktop
