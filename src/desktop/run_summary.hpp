// The comparison of two runs of a video field by field, as the corrections panel and the
// reanalysis result show it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::core::service {
struct VideoDetails;
}

namespace orvane::desktop {

//! One compared field of two runs: its label, both value texts and whether they differ.
struct RunSummaryRow {
    std::string label;
    std::string before;
    std::string after;
    bool changed = false;  //!< the two texts differ byte for byte

    friend bool operator==(const RunSummaryRow&, const RunSummaryRow&) = default;
};
using VideoInfoDiffRow = RunSummaryRow;

//! The video information of a run compared with another run's: always the same ten rows.
struct VideoInfoDiff {
    std::vector<VideoInfoDiffRow> rows;
    std::uint64_t changed_count = 0;

    friend bool operator==(const VideoInfoDiff&, const VideoInfoDiff&) = default;
};

//! The rows "Run ID", "Run time", "Drone", "VTX", "Video duration", "Timeline events",
//! "Timeline start", "Timeline end", "Event kinds" and "Metrics" of the earlier and the later
//! run, compared as the texts shown (so a name that differs only in surrounding spaces is
//! unchanged), and the number of rows that differ.
[[nodiscard]] VideoInfoDiff run_summary_rows(const core::service::VideoDetails& before,
                                             const core::service::VideoDetails& after);

}  // namespace orvane::desktop
