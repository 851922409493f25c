// The scan overlay over a long history (10,000 activity entries, 500 issues): its summary,
// the expanded card's frame (build, layout and paint into a draw list), and, with a scan
// running and no message waiting, one drain of the scan channel and the card's frame.
#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/pages.hpp"
#include "desktop/scan/scan_overlay.hpp"
#include "desktop/scan/scan_worker.hpp"
#include "desktop/home/worker_events.hpp"
#include "ui/test_context.hpp"
#include "util/channel.hpp"
#include "widgets/root.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace orvane;
using namespace orvane::desktop;

// Renders the scan overlay alone, in a test window around a home entity whose scan state is
// written by hand. Every benchmark builds its own OverlayView, whose constructor fills the history
// of a finished scan and draws once; the two running-scan benchmarks then call start_silent_scan
// to turn that state into a scan in progress. Checks on drawn elements, issue counts or the scan's
// state guard each figure against timing the wrong thing.
constexpr int kEntries = 10000;
constexpr int kScanIssues = 300;
constexpr int kFailedEntries = 200;  // with the scan's own, 500 issues

void fill_history(DesktopHome& h) {
    h.scan.activity_entries.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        const std::string job = "reanalyze-" + std::to_string(1700000000000LL + i);
        ScanActivityEntry e = queued_activity_entry(std::nullopt, job, "run-" + std::to_string(i), "gemini-3.5-flash");
        // The step is 10,000 / 200 = 50, so entries 0, 50 and on to 9,950 fail, 200 in all. This
        // is exact only while kFailedEntries divides kEntries: 300 would give a step of 33 and 304
        // failures.
        if (i % (kEntries / kFailedEntries) == 0) {
            e.state = ActivityState::Failed;
            e.error = "Gemini request failed: 429 quota exceeded for flight " + std::to_string(i);
        } else {
            e.state = ActivityState::Completed;
        }
        h.scan.activity_entries.push_back(std::move(e));
    }
    for (int i = 0; i < kScanIssues; ++i) {
        // The raw text goes through the program's own describe and hint functions, so each issue
        // holds what they make of such a message beside the message itself.
        const std::string raw = "ffmpeg remux failed for '/media/pilot/goggles/DCIM/flight-" + std::to_string(i) +
                                ".ts': moov atom not found";
        h.scan.scan_issues.push_back({"/media/pilot/goggles/DCIM/flight-" + std::to_string(i) + ".ts",
                                      describe_provider_error(raw), raw, ffmpeg_failure_hints(raw)});
    }
    // A scan that is over: the processed count equals the total, and scan_running is left alone
    // until start_silent_scan sets it.
    h.scan.scan_phase = ScanRunState::FileError;
    h.scan.scan_total = h.scan.scan_processed = kScanIssues;
    h.settings.scan_path = "/media/pilot/goggles/DCIM";
    h.scan.scan_overlay_state = ScanOverlayState::Expanded;
}

// Holds the test app, the home entity and the sending end of the scan channel together. home is
// created from t, so t must come first, and the window's callback captures this, so a view must
// stay where it was built.
struct OverlayView {
    ui::TestAppContext t{ui::Size{1152, 774}};
    ui::Entity<DesktopHome> home = t.app().new_entity<DesktopHome>([](ui::Context<DesktopHome>&) { return DesktopHome(); });
    Sender<ScanEvent> sender;  // kept open: the scan runs and says nothing

    OverlayView() {
        with([](DesktopHome& h, HomeContext&) { fill_history(h); });
        t.open_window([this](ui::Window& w, ui::App& app) -> ui::Element {
            return home.update(app, [&](DesktopHome& h, HomeContext& cx) -> ui::Element {
                auto overlay = render_scan_overlay(h, w, cx);
                ui::Element root = ui::div().size_full().relative();
                // With no overlay the root is still returned, only empty; expect_drawn is what
                // notices that.
                if (overlay) root.child(std::move(*overlay));
                return widgets::Root(std::move(root)).render(w);
            });
        });
        t.draw();
    }
    template <class F>
    void with(F&& fn) {
        // Goes through the entity's update to get both the home and its context; whatever fn
        // returns is dropped.
        home.update(t.app(), [&](DesktopHome& h, HomeContext& cx) { fn(h, cx); });
    }
    // Imitates a running scan with no worker behind it: the home gets the receiver and a stop flag
    // that is not set, with progress at 340 of 1200, and nothing is ever sent.
    void start_silent_scan() {
        auto channel = make_channel<ScanEvent>();
        // Moved into the view because the channel is local: a sender that died here would leave
        // the receiver with a closed channel rather than a silent one.
        sender = std::move(channel.sender);
        with([&](DesktopHome& h, HomeContext&) {
            h.scan.scan_events = std::move(channel.receiver);
            h.scan.scan_stop_request = std::make_shared<std::atomic<bool>>(false);
            h.scan.scan_running = true;
            h.scan.scan_phase = ScanRunState::Scanning;
            h.scan.scan_total = 1200;
            h.scan.scan_processed = 340;
            h.scan.scan_current_file = "/media/pilot/goggles/DCIM/flight-0340.ts";
        });
        t.draw();
    }
    void expect_drawn(std::string_view id) {
        if (t.find(id) == nullptr) {
            // A string_view need not end in a null character, so its length is passed as the
            // precision.
            std::fprintf(stderr, "%.*s is not drawn\n", static_cast<int>(id.size()), id.data());
            std::abort();
        }
    }
};

void BM_ScanOverlaySummary(benchmark::State& state) {
    OverlayView v;
    v.with([&](DesktopHome& h, HomeContext&) {
        // Checks that scan issues and failed entries both arrive in the summary, 300 + 200. After
        // SkipWithError the loop below runs no iteration.
        if (build_scan_overlay_summary(h).issues.size() != kScanIssues + kFailedEntries) {
            state.SkipWithError("unexpected issue count");
        }
        // The loop sits inside the update, so entering the entity is not part of the figure.
        for (auto _ : state) benchmark::DoNotOptimize(build_scan_overlay_summary(h));
    });
}
BENCHMARK(BM_ScanOverlaySummary)->Unit(benchmark::kMicrosecond);

void BM_ScanOverlayExpandedFrame(benchmark::State& state) {
    OverlayView v;
    v.expect_drawn("video-library-scan-start-stop");
    v.expect_drawn(ui::element_id("scan-overlay-issue-row", 0));
    for (auto _ : state) v.t.draw(true);
}
BENCHMARK(BM_ScanOverlayExpandedFrame)->Unit(benchmark::kMillisecond);

void BM_ScanRunningDrainWithoutMessage(benchmark::State& state) {
    OverlayView v;
    v.start_silent_scan();
    for (auto _ : state) {
        // Here each iteration enters the entity again, so the figure includes that small cost.
        v.with([](DesktopHome& h, HomeContext& cx) { drain_scan_events(h, cx); });
    }
    v.with([&](DesktopHome& h, HomeContext&) {
        // Looked at after the loop: had a drain taken silence for the end of the scan, the later
        // iterations would have timed an idle home.
        if (!h.scan.scan_running || !h.scan.scan_events) state.SkipWithError("the scan ended");
    });
}
BENCHMARK(BM_ScanRunningDrainWithoutMessage)->Unit(benchmark::kMicrosecond);

void BM_ScanRunningOverlayFrame(benchmark::State& state) {
    OverlayView v;
    v.start_silent_scan();
    // The stop control shows that the card has switched to its running form before frames are
    // timed.
    v.expect_drawn("video-library-stop-scan-activity");
    for (auto _ : state) v.t.draw(true);
}
BENCHMARK(BM_ScanRunningOverlayFrame)->Unit(benchmark::kMillisecond);

}  // namespace
