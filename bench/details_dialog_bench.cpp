// One frame of the selected video's Details dialog (build, layout and paint into a draw list)
// for a run with 200 event kinds, 20 metrics and 50 corrections, ten of them expanded.
#include "core/service/video_details.hpp"
#include "desktop/app.hpp"
#include "desktop/home/home.hpp"
#include "desktop/details/video_details_modals.hpp"
#include "bench_main_window.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvane {
namespace {

// Times forced frames of the Details dialog over a run made up in memory. fill_run writes the
// details, the selection and the corrections straight into a DesktopHome; BM_DetailsDialogFrame
// calls it within one update, marks the dialog as open and then opens a second window whose root
// builds only the dialog from that same home. One draw has to come before the element checks,
// which abort when the dialog is missing, and the timed loop follows them.
void fill_run(desktop::DesktopHome& h) {
    core::service::VideoDetails details;
    details.video_id = "vid-" + std::string(64, 'a');
    details.run_id = "run-1772114589123";
    details.input_file_name = "freestyle-quarry.mp4";
    details.input_path = "/media/flights/2026-03-14/freestyle-quarry.mp4";
    details.drone_name = "Nazgul 5";
    details.vtx_type = "digital_walksnail";
    details.video_summary = "Freestyle session at the quarry with power loops, split S and a long dive.";
    details.run_ts = 1'772'114'589;
    details.last_seen_at = 1'772'200'000;
    details.video_duration_seconds = 312.4;
    details.event_count = 640;
    details.start_ts = 1'772'114'589;
    details.end_ts = 1'772'114'900;
    for (int i = 0; i < 200; ++i) details.event_counts.push_back({"maneuver_kind_" + std::to_string(i), i % 7 + 1});
    for (int i = 0; i < 20; ++i) {
        // Even entries all bear the name "rssi" and odd ones a name of their own, so the list
        // holds ten equal names. Each range is 100 wide, from -90 to 10 for the first.
        details.metric_ranges.push_back({i % 2 == 0 ? "rssi" : "metric_" + std::to_string(i), -90.0 + i, 10.0 + i});
    }
    // The ids are copied before the details are moved away below.
    h.selected_video_id = details.video_id;
    h.selected_run_id = details.run_id;
    h.selected_video_details = std::move(details);
    for (int i = 0; i < 50; ++i) {
        processor::persistence::AnalysisCorrection c;
        c.correction_id = "corr-" + std::to_string(1'772'000'000 + i);
        c.video_id = h.selected_video_id.value();
        c.original_run_id = "run-1772114589123";
        c.reanalysis_run_id = "run-17721146" + std::to_string(10 + i);
        // Corrections 0, 5, 10 and so on fail, ten of the 50, and only these get an error text.
        // Two of them are among the ten expanded ones, so both outcomes are drawn open.
        c.status = i % 5 == 0 ? "failed" : "completed";
        c.created_at = "2026-03-14T10:00:00Z";
        c.wrong_notes = "Missed the second power loop";
        c.expected_notes = "Two power loops and a dive";
        if (i % 5 == 0) c.error_text = "Provider request failed: HTTP 503";
        for (int k = 0; k < 8; ++k) c.event_kind_deltas.push_back({"kind_" + std::to_string(k), k, k + 1});
        desktop::VideoInfoDiff diff;
        for (int r = 0; r < 10; ++r) diff.rows.push_back({"Row " + std::to_string(r), "before", r < 4 ? "after" : "before", r < 4});
        // Must agree with the rows above, where r < 4 marks exactly four as changed.
        diff.changed_count = 4;
        h.video_corrections.video_info_diff[c.correction_id] = std::move(diff);
        if (i < 10) h.video_corrections.expanded_correction_ids.insert(c.correction_id);
        // Moved last, since its id is still needed as the key of the diff and of the expanded set.
        h.video_corrections.corrections.push_back(std::move(c));
    }
}

void BM_DetailsDialogFrame(benchmark::State& state) {
    bench::BenchMainWindow main("orvane-bench-details-", ui::Size{1152, 900});
    ui::TestAppContext& t = main.t;
    auto& home = main.home;
    home.update(t.app(), [](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
        fill_run(h);
        h.details_modal_open = true;
        cx.notify();
    });
    // The dialog layer alone, in a window of its own.
    ui::Window& dialog = t.open_window([&home](ui::Window& w, ui::App& app) {
        return home.update(app, [&](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
            return desktop::build_video_details_modals(h, w, cx);
        });
    });
    t.draw();
    // Index 9 is the last expanded correction, so finding its kinds shows that the list was built
    // that far.
    if (dialog.find("videos-details-info") == nullptr || dialog.find(ui::element_id("videos-correction-kinds", 9)) == nullptr) {
        std::fprintf(stderr, "the Details dialog is not drawn\n");
        std::abort();
    }
    for (auto _ : state) t.draw(true);  // build, layout and paint into a draw list
}
BENCHMARK(BM_DetailsDialogFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
