// The UI-thread parts of a reanalysis campaign over 10,000 videos: the Start click (guard, id
// list, preparation worker start), the queueing of the prepared details, and the bulk card's
// view data over 10,000 filtered rows.
#include "desktop/home/home.hpp"
#include "desktop/reanalysis/reanalysis_campaign.hpp"
#include "desktop/reanalysis/bulk_analyze_modal.hpp"
#include "ui/test_context.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace orvane;
using namespace orvane::desktop;

// Drives a DesktopHome entity in a test app context through three steps of bulk reanalysis, with
// generated data in place of a real library. BenchView owns the context and the entity, and its
// with method is the way each benchmark reaches the state. The two campaign benchmarks change that
// state, so every round restores it with the timer paused. Each benchmark also checks its outcome,
// so that a step that did nothing is not reported as a fast one.
constexpr std::size_t kVideos = 10000;

// Starting at 100000 keeps the number at six digits for every index used here, so all ids are 4 +
// 56 + 6 = 66 characters long.
std::string video_id(std::size_t i) { return "vid-" + std::string(56, 'a') + std::to_string(100000 + i); }

std::vector<core::service::ProcessedFileRow> library_rows() {
    std::vector<core::service::ProcessedFileRow> rows(kVideos);
    for (std::size_t i = 0; i < kVideos; ++i) {
        rows[i].video_id = video_id(i);
        rows[i].run_id = "run-" + std::to_string(1700000000000 + i);
        rows[i].input_file_name = "flight-" + std::to_string(i) + ".mp4";
        rows[i].run_ts = 1700000000 + static_cast<std::int64_t>(i);
    }
    return rows;
}

// The video and run ids are built by the same formulas as in library_rows, so entry i here belongs
// to row i there.
std::vector<core::service::VideoDetails> prepared_details() {
    std::vector<core::service::VideoDetails> out(kVideos);
    for (std::size_t i = 0; i < kVideos; ++i) {
        out[i].video_id = video_id(i);
        out[i].run_id = "run-" + std::to_string(1700000000000 + i);
        out[i].input_file_name = "flight-" + std::to_string(i) + ".mp4";
        out[i].input_path = "/media/pilot/goggles/DCIM/flight-" + std::to_string(i) + ".mp4";
        out[i].event_counts = {{"power_loop", 2}, {"flip", 1}};
    }
    return out;
}

// Member order matters: home is created through t.app(), so t must be declared first, and it is
// destroyed last.
struct BenchView {
    ui::TestAppContext t;
    ui::Entity<DesktopHome> home = t.app().new_entity<DesktopHome>([](ui::Context<DesktopHome>&) { return DesktopHome(); });
    std::filesystem::path settings = std::filesystem::temp_directory_path() / "orvane-reanalysis-bench-settings.json";

    BenchView() {
        home.update(t.app(), [&](DesktopHome& h, ui::Context<DesktopHome>&) {
            h.library_rows = library_rows();
            // The generated rows carry fixed timestamps, so a range relative to today could filter
            // them out.
            h.settings.range = TimeRange::All;
            h.settings_path = settings;
            // The jobs end at once; only the UI thread's part is measured.
            h.reanalysis.reanalysis_runner =
                [](std::string_view, const processor::app::ReanalysisRequest&,
                   const processor::app::ProgressStageCallback&,
                   const std::function<bool()>&) -> Result<processor::app::ReanalysisOutcome> {
                return fail("not run");
            };
        });
    }
    // Removing a file that was never written is not an error.
    ~BenchView() { std::filesystem::remove(settings); }
    template <class F>
    void with(F&& fn) {
        home.update(t.app(), [&](DesktopHome& h, ui::Context<DesktopHome>& cx) { fn(h, cx); });
    }
};

void BM_CampaignStartClick(benchmark::State& state) {
    BenchView v;
    for (auto _ : state) {
        v.with([](DesktopHome& h, ui::Context<DesktopHome>& cx) {
            h.reanalysis.reanalyze_scope = ReanalyzeScope::AllVideos;
            start_reanalyze_campaign(h, cx);
        });
        // Checks that the click got as far as starting the preparation, then clears the flag and
        // the worker's state so that the next round starts from idle again.
        state.PauseTiming();
        v.with([&](DesktopHome& h, ui::Context<DesktopHome>&) {
            if (!h.reanalysis.campaign_preparing) state.SkipWithError("the preparation did not start");
            h.reanalysis.campaign_preparing = false;
            h.reanalysis.campaign_preparation.reset();
        });
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CampaignStartClick)->Unit(benchmark::kMillisecond);

void BM_CampaignQueuePreparedDetails(benchmark::State& state) {
    BenchView v;
    const auto details = prepared_details();
    for (auto _ : state) {
        state.PauseTiming();
        // The queueing call takes the details by move, so each round needs its own copy, made
        // while the timer is paused.
        auto copy = details;
        v.with([](DesktopHome& h, ui::Context<DesktopHome>&) {
            // The check below expects exactly 10,000 entries, so those of the previous round have
            // to go first.
            h.scan.activity_entries.clear();
            h.reanalysis.reanalyze_campaign = {};
            h.reanalysis.reanalysis_running = false;
            h.reanalysis.reanalysis_results.reset();
        });
        state.ResumeTiming();
        v.with([&](DesktopHome& h, ui::Context<DesktopHome>& cx) { queue_reanalyze_campaign(h, std::move(copy), cx); });
        state.PauseTiming();
        v.with([&](DesktopHome& h, ui::Context<DesktopHome>&) {
            if (h.reanalysis.reanalyze_campaign.total != kVideos || h.scan.activity_entries.size() != kVideos) {
                state.SkipWithError("the campaign was not queued");
            }
        });
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CampaignQueuePreparedDetails)->Unit(benchmark::kMillisecond);

void BM_BulkAnalyzeViewData(benchmark::State& state) {
    BenchView v;
    v.with([](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.reanalysis.reanalyze_scope = ReanalyzeScope::FilteredVideos;
        h.reanalysis.bulk_analyze_open = true;
    });
    // Kept outside the loop so that the count of the last round can be checked once, without
    // adding to the measured time.
    std::size_t filtered = 0;
    for (auto _ : state) {
        v.with([&](DesktopHome& h, ui::Context<DesktopHome>&) {
            const BulkAnalyzeViewData data = build_bulk_analyze_view_data(h);
            filtered = data.filtered_count;
            benchmark::DoNotOptimize(data);
        });
    }
    // A smaller count would mean that the filters dropped rows and less work was measured than
    // intended.
    if (filtered != kVideos) state.SkipWithError("not every row passed the filters");
}
BENCHMARK(BM_BulkAnalyzeViewData)->Unit(benchmark::kMicrosecond);

}  // namespace
