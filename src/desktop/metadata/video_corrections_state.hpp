// The selected video's corrections as their store delivered them, the differences they made
// and which cards are expanded.
#pragma once

#include "desktop/run_summary.hpp"
#include "processor/persistence/corrections.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane::desktop {

struct VideoCorrectionsState {
    std::vector<processor::persistence::AnalysisCorrection> corrections;
    std::optional<std::string> corrections_error;
    std::map<std::string, VideoInfoDiff> video_info_diff;  //!< by correction id
    std::optional<std::string> video_info_diff_note;       //!< why differences are missing
    std::set<std::string> expanded_correction_ids;
    std::uint64_t corrections_request_generation = 0;
};

}  // namespace orvane::desktop
