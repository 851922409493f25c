// The Saved Cuts page: one frame (build, layout and paint) with a cut of 500 clips open, its
// 250th clip current, beside a list of 60 saved cuts.
#include "bench_main_window.hpp"
#include "desktop/app.hpp"
#include "desktop/home/home.hpp"
#include "desktop/cuts/cuts_render.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvane {
namespace {

namespace saved_cuts = processor::persistence::videos::saved_cuts;

// Fills the cut draft of a bench main window by hand, lets the window settle and then times
// redraws of it. The constructor does all the set-up, so the benchmark function only checks that
// the wanted clip is on screen and draws. t and home are references into main, so main has to stay
// declared before them, and a copy of the struct would still refer to the first one's window.
struct SavedCutsPageBench {
    bench::BenchMainWindow main{"orvane-bench-saved-cuts-", ui::Size{1152, 774}};
    ui::TestAppContext& t = main.t;
    ui::Entity<desktop::DesktopHome>& home = main.home;

    SavedCutsPageBench() {
        home.update(t.app(), [&](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
            desktop::CutDraft& d = h.cuts.cut_draft;
            for (int i = 0; i < 60; ++i) {
                saved_cuts::SavedCut cut;
                cut.cut_id = "cut-" + std::to_string(i);
                cut.name = "Evening session " + std::to_string(i + 1);
                // Only cut-0 agrees with the draft opened below: 500 clips of 8 s make 4000 s. The
                // other 59 are list rows with 3 clips, 24 s.
                cut.clip_count = i == 0 ? 500 : 3;
                cut.total_duration_seconds = i == 0 ? 4000.0 : 24.0;
                d.saved_cuts.push_back(std::move(cut));
            }
            d.saved_cut_id = "cut-0";
            d.name = "Evening session 1";
            for (int i = 0; i < 500; ++i) {
                saved_cuts::SavedCutClip c;
                c.clip_id = "cut-clip-" + std::to_string(i);
                c.source_surface = "video_library";
                c.source_label = "Power loop [00:10-00:18]";
                // The division gives five clips in a row the same video and run: clips 0 to 4 end
                // in 0, clips 5 to 9 in 1, so 500 clips draw on 100 videos.
                c.source_video_id = "vid-" + std::string(56, 'a') + std::to_string(i / 5);
                c.source_run_id = "run-1700000000" + std::to_string(i / 5);
                c.source_path = "/media/pilot/DVR/2024-03/DJI_20240315143005_" + std::to_string(i) + ".MP4";
                // An event at 13 s with 3 s before and 5 s after runs from 10 s to 18 s, as the
                // label says.
                c.event_offset_seconds = 13;
                c.before_seconds = 3;
                c.after_seconds = 5;
                c.start_offset_seconds = 10;
                c.end_offset_seconds = 18;
                d.clips.push_back(std::move(c));
            }
            // The benchmark looks for the card of clips[250], so both indexes here must change
            // together with that check.
            d.current_clip = 250;
            d.reveal_clip = 250;
            d.reveal_kind = desktop::CutRevealKind::Advance;
            h.set_home_tab(desktop::HomeTab::Cuts);
            cx.notify();
        });
        // Work queued by one frame gets its turn before the next, so the opening of the page stays
        // out of the timed frames.
        for (int i = 0; i < 4; ++i) {
            t.run_until_parked();
            t.draw();
        }
    }
};

void BM_SavedCutsPageFrame(benchmark::State& state) {
    SavedCutsPageBench page;
    const auto& clips = page.home.read(page.t.app()).cuts.cut_draft.clips;
    // If the page had not scrolled to this clip, the loop would still give a figure, but for
    // another picture.
    if (page.t.find(desktop::cut_clip_card_id("cuts-timeline", clips[250].clip_id)) == nullptr) {
        std::fprintf(stderr, "the timeline does not show clip 250\n");
        std::abort();
    }
    for (auto _ : state) page.t.draw(true);
    state.counters["clips"] = static_cast<double>(clips.size());
}
BENCHMARK(BM_SavedCutsPageFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
