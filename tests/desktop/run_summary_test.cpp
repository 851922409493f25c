// The ten rows that compare two runs, compared as the texts shown.
#include "desktop/run_summary.hpp"

#include "core/service/video_details.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace orvane::desktop {
namespace {

using core::service::VideoDetails;

// Checks the table that sets two runs of a video side by side, working only on VideoDetails values
// built in memory. run() gives details with just the ids filled in; a test then changes single
// fields, passes two of them to run_summary_rows and looks up rows by label with row_of. Rows are
// compared as the texts shown, so two different values that print alike count as unchanged.
VideoDetails run(std::string run_id) {
    VideoDetails d;
    d.video_id = "vid-a";
    d.run_id = std::move(run_id);
    return d;
}

//! The row with `label` of the comparison.
const RunSummaryRow& row_of(const VideoInfoDiff& diff, std::string_view label) {
    // An unknown label gives a row called "missing", so a wrong label shows up as a failed
    // expectation and not as a crash. That row is static because a reference to it is returned.
    for (const auto& row : diff.rows) {
        if (row.label == label) return row;
    }
    static const RunSummaryRow none{"missing", "", "", false};
    return none;
}

TEST(RunSummaryRows, IdenticalRunsGiveTenUnchangedRowsInOrder) {
    auto d = run("run-1");
    // Counts print as "0" when there is nothing to count, while an absent time or duration prints
    // as "-".
    d.event_count = 0;
    const auto diff = run_summary_rows(d, d);
    ASSERT_EQ(diff.rows.size(), 10u);
    std::vector<std::string> labels;
    for (const auto& r : diff.rows) labels.push_back(r.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Run ID", "Run time", "Drone", "VTX", "Video duration",
                                                "Timeline events", "Timeline start", "Timeline end", "Event kinds",
                                                "Metrics"}));
    EXPECT_EQ(diff.changed_count, 0u);
    EXPECT_EQ(row_of(diff, "Timeline events").before, "0");
    EXPECT_EQ(row_of(diff, "Event kinds").before, "0");
    EXPECT_EQ(row_of(diff, "Metrics").before, "0");
    EXPECT_EQ(row_of(diff, "Run time").before, "-");
    EXPECT_EQ(row_of(diff, "Video duration").before, "-");
}

TEST(RunSummaryRows, ValuesAreComparedAsTheirTexts) {
    struct Case {
        const char* name;
        std::function<void(VideoDetails&)> before;
        std::function<void(VideoDetails&)> after;
        const char* label;
        std::string before_text;
        std::string after_text;
        bool changed;
    };
    // Durations are rounded to whole seconds before printing: 59.6 and 60.2 both become 60, shown
    // as 01:00, so nothing changed. 3599.5 becomes 3600, shown as 1:00:00, while 3599.4 becomes
    // 3599, shown as 59:59, so that pair differs.
    const Case cases[] = {
        {"blank drone against none", [](auto& d) { d.drone_name = "   "; }, [](auto&) {}, "Drone", "-", "-", false},
        {"drone with spaces", [](auto& d) { d.drone_name = " Zion "; }, [](auto& d) { d.drone_name = "Zion"; }, "Drone",
         "Zion", "Zion", false},
        {"run time appears", [](auto&) {}, [](auto& d) { d.run_ts = 1700000000; }, "Run time", "-",
         "2023-11-14 22:13:20", true},
        {"durations round to the same second", [](auto& d) { d.video_duration_seconds = 59.6; },
         [](auto& d) { d.video_duration_seconds = 60.2; }, "Video duration", "01:00", "01:00", false},
        {"an hour from a half second", [](auto& d) { d.video_duration_seconds = 3599.5; },
         [](auto& d) { d.video_duration_seconds = 3599.4; }, "Video duration", "1:00:00", "59:59", true},
        {"empty and absent VTX", [](auto& d) { d.vtx_type = ""; }, [](auto&) {}, "VTX", "-", "-", false},
        {"VTX label", [](auto& d) { d.vtx_type = "digital_dji"; }, [](auto& d) { d.vtx_type = "analog"; }, "VTX", "DJI",
         "Analog", true},
        {"metric count", [](auto&) {}, [](auto& d) { d.metric_ranges.resize(2); }, "Metrics", "0", "2", true},
        {"timeline end", [](auto& d) { d.end_ts = 0; }, [](auto& d) { d.end_ts = 60; }, "Timeline end",
         "1970-01-01 00:00:00", "1970-01-01 00:01:00", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides share one run id, so the "Run ID" row stays unchanged and the total is
        // exactly 1 or 0, from the field under test.
        auto before = run("run-1");
        auto after = run("run-1");
        c.before(before);
        c.after(after);
        const auto diff = run_summary_rows(before, after);
        const auto& row = row_of(diff, c.label);
        EXPECT_EQ(row.before, c.before_text);
        EXPECT_EQ(row.after, c.after_text);
        EXPECT_EQ(row.changed, c.changed);
        EXPECT_EQ(diff.changed_count, c.changed ? 1u : 0u);
    }
}

TEST(RunSummaryRows, AReanalysisDiffersAtLeastInItsRunId) {
    const auto diff = run_summary_rows(run("run-1"), run("run-2"));
    EXPECT_EQ(diff.changed_count, 1u);
    EXPECT_TRUE(diff.rows[0].changed);
}

}  // namespace
}  // namespace orvane::desktop
