// Analysis corrections: the record of one reanalysis the user asked for on a
// stored run, created pending and marked success or failed when it ends.
// The writers retry a busy or locked database; the listing adds per-kind
// event counts of the original and the reanalysis run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "processor/persistence/videos/event_kind_counts.hpp"
#include "util/result.hpp"

namespace orvane {
class Clock;
}

namespace orvane::processor::persistence {

//! The input of creation; every value is stored unchanged.
struct AnalysisCorrectionRequest {
    std::string video_id;
    std::string original_run_id;
    std::optional<double> requested_downsample_fps;
    std::optional<std::int64_t> requested_downscale_height;
    std::optional<std::string> wrong_notes;
    std::optional<std::string> expected_notes;
    std::optional<std::string> rules_hints;
    std::optional<std::string> prompt_profile_json;
};

//! One row of `analysis_corrections`, with the event-kind comparison of its runs.
struct AnalysisCorrection {
    std::string correction_id;
    std::string video_id;
    std::string original_run_id;
    std::optional<std::string> reanalysis_run_id;
    std::string status;
    std::optional<double> requested_downsample_fps;
    std::optional<std::int64_t> requested_downscale_height;
    std::optional<std::string> wrong_notes;
    std::optional<std::string> expected_notes;
    std::optional<std::string> rules_hints;
    std::optional<std::string> prompt_profile_json;
    std::optional<std::string> error_text;
    std::string created_at;
    std::optional<std::string> completed_at;
    std::vector<EventKindDelta> event_kind_deltas;
};

//! Attempts of a correction write, and the wait after attempt n (n x 75 ms).
inline constexpr int kCorrectionWriteAttempts = 3;
inline constexpr std::chrono::milliseconds kCorrectionRetryStep{75};

//! Where the writers take the time of day and their waits; tests replace both.
struct CorrectionClocks {
    orvane::Clock* waits = nullptr;                                  //!< real_clock() when null
    std::function<std::chrono::system_clock::time_point()> wall_now;  //!< system_clock::now when empty
};

//! Inserts a "pending" row; returns its id, "corr-" and the creation time in
//! Unix milliseconds (the next free millisecond when that id is taken).
Result<std::string> create_analysis_correction(std::string_view database,
                                               std::optional<std::string_view> auth_token,
                                               const AnalysisCorrectionRequest& request,
                                               const CorrectionClocks& clocks = {});

//! Sets the row to "failed" with the error text trimmed; `reanalysis_run_id` stays.
Status mark_analysis_correction_failed(std::string_view database, std::optional<std::string_view> auth_token,
                                       std::string_view correction_id, std::string_view error_text,
                                       const CorrectionClocks& clocks = {});

//! Sets the row to "success" with the reanalysis run and clears `error_text`.
Status mark_analysis_correction_success(std::string_view database, std::optional<std::string_view> auth_token,
                                        std::string_view correction_id, std::string_view reanalysis_run_id,
                                        const CorrectionClocks& clocks = {});

//! The video's corrections newest first (creation second, then id), at most
//! max(limit, 1) of them (100 for a limit beyond the signed 64-bit range).
Result<std::vector<AnalysisCorrection>> list_analysis_corrections_for_video(
    std::string_view database, std::optional<std::string_view> auth_token, std::string_view video_id,
    std::uint64_t limit);

}  // namespace orvane::processor::persistence
