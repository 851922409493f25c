// Exporting the cuts draft to one video file: the checks of the Export button, the output
// path, the worker start, the drain of its answer and the export folder chooser.
#pragma once

#include "desktop/cuts/cut_draft.hpp"
#include "platform/path_prompt.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"
#include "ui/app.hpp"
#include "util/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop {

struct DesktopHome;

//! What the Export button hands the export worker.
struct CutExportRequest {
    std::optional<std::string> cut_id;
    std::string name;  //!< trimmed
    std::vector<processor::persistence::videos::saved_cuts::SavedCutClip> clips;
    std::string output_path;
    std::string file_name;  //!< the stem as entered, before sanitising
    std::uint32_t height = 0;
    double fps = 0;
};

//! A positive unsigned 32-bit decimal, trimmed, with an optional leading "+".
[[nodiscard]] Result<std::uint32_t> parse_export_resolution(std::string_view text);
//! A positive finite decimal number, trimmed, with an optional leading "+".
[[nodiscard]] Result<double> parse_export_fps(std::string_view text);
//! The draft's clips, in order, whose file exists and whose range is finite and not empty.
[[nodiscard]] std::vector<processor::persistence::videos::saved_cuts::SavedCutClip> collect_exportable_clips(
    const std::vector<processor::persistence::videos::saved_cuts::SavedCutClip>& clips);
//! The stem kept for a file name: ASCII letters, digits, "-" and "_", white space as "_",
//! "_" trimmed at both ends; "cut" when nothing is left.
[[nodiscard]] std::string sanitize_cut_export_stem(std::string_view stem);
//! `folder` / "{stem}-{unix_seconds}.mp4" with the sanitised stem.
[[nodiscard]] std::filesystem::path build_cut_export_path(const std::filesystem::path& folder, std::string_view stem,
                                                          std::int64_t unix_seconds);
//! The current Unix time in whole seconds, 0 before the epoch.
[[nodiscard]] std::int64_t cut_export_unix_seconds();

//! The checks of the Export button, in order; the request, or the text for `cuts_error`. An
//! empty error means an export is already running (nothing to show).
[[nodiscard]] Result<CutExportRequest> prepare_cut_export(CutDraft& draft, std::int64_t unix_seconds);
//! The Export button: checks the draft and starts the worker.
void export_saved_cut(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! Takes the worker's answer without waiting and records a finished export on the saved cut.
void drain_export_results(DesktopHome& home, ui::Context<DesktopHome>& cx);

//! The "Choose..." button: asks for a folder off the UI thread.
void start_choose_export_folder(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! The chooser's options: one folder, confirmed with "Choose".
[[nodiscard]] platform::PathPromptOptions export_folder_prompt_options();

void choose_export_folder(DesktopHome& home, platform::PathPromptReply reply, ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
