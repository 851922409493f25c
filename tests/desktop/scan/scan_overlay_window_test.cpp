// Runs under xvfb-run: the real main window on an empty temporary library adds a folder of two
// generated clips through the scan overlay, analysed by a fake Gemini service on loopback,
// and lists them in the table. Saved: "scan-overlay-form.png" (the expanded overlay with the
// form), "scan-overlay-running.png" (the card while the scan runs), "scan-overlay-collapsed.png"
// (the pill while the scan runs), "scan-overlay-issues.png" (the activity section of a scan with
// two issues), "scan-overlay-issues-scrolled.png" (its body scrolled to "Clear history"), and
// "scan-stopped-{size}.png" and "campaign-stopped-{size}.png" (the overlay after a Stop).
#include "desktop/scan/scan_window.hpp"

#include "desktop/home/home.hpp"
#include "processor/providers/gemini.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_gemini_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
namespace gemini = processor::providers::gemini;
using namespace std::chrono_literals;
using testing::FakeGeminiServer;
using testing_support::make_scan_clip;
using testing_support::ScanWindow;

//! A fake Gemini service answering every file, set as the provider for as long as it lives.
struct GeminiForScans {
    FakeGeminiServer service;
    GeminiForScans() {
        service.default_generate_reply = FakeGeminiServer::json_text_reply(testing::structured_scan_answer());
        gemini::set_gemini_client_settings({service.base_url(), std::make_shared<testing::FakeClock>()});
        gemini::set_runtime_api_key_override(std::string("AIzaWindowScanKey-0123456789abcdef"));
    }
    ~GeminiForScans() {
        gemini::set_gemini_client_settings({});
        gemini::set_runtime_api_key_override(std::nullopt);
    }
    GeminiForScans(const GeminiForScans&) = delete;
    GeminiForScans& operator=(const GeminiForScans&) = delete;
};

//! Opens the window on an empty library and makes a folder of two clips in it.
fs::path open_with_two_clips(ScanWindow& w) {
    if (!w.open_empty(R"("gemini_api_key": "AIzaWindowScanKey-0123456789abcdef")")) return {};
    const fs::path clips = w.dir.path() / "flights";
    fs::create_directories(clips);
    make_scan_clip(clips / "lap-one.mp4");
    make_scan_clip(clips / "lap-two.mp4");
    return clips;
}

TEST(ScanOverlayWindow, AFolderOfTwoClipsIsScannedAndListed) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    GeminiForScans gemini_fake;
    ScanWindow w;
    const fs::path clips = open_with_two_clips(w);
    ASSERT_FALSE(clips.empty());
    w.run_for(300ms);

    w.click("video-library-add-videos");
    ASSERT_EQ(w.home().scan.scan_overlay_state, ScanOverlayState::Expanded);
    w.click("video-library-scan-path-input");
    w.type(clips.string());
    EXPECT_EQ(w.home().settings.scan_path, clips.string());
    w.save("scan-overlay-form.png");

    w.click("video-library-scan-start-stop");
    EXPECT_TRUE(w.home().scan.scan_running);
    w.save("scan-overlay-running.png");
    w.click("scan-overlay-collapse");
    w.save("scan-overlay-collapsed.png");
    ASSERT_TRUE(w.wait_until([&] { return !w.home().scan.scan_running; }, 120s)) << w.home().scan.scan_status;
    EXPECT_EQ(w.home().scan.scan_phase, ScanRunState::Completed) << w.home().scan.scan_status;
    ASSERT_TRUE(w.wait_until([&] { return w.home().library_rows.size() == 2 && !w.home().refresh_in_progress; }, 30s));
    w.click("scan-overlay-expand");
    EXPECT_NE(w.main.window->find("scan-activity-title"), nullptr);
    w.run_for(200ms);

    // A second scan of a folder with two files that are no videos leaves two issues.
    const fs::path broken = w.dir.path() / "broken";
    fs::create_directories(broken);
    std::ofstream(broken / "notes.mp4") << "not a video";
    std::ofstream(broken / "crash.ts") << "garbage";
    w.change([&](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.inputs.scan_path.state.text = broken.string();
        h.inputs.scan_path.state.caret = h.inputs.scan_path.state.anchor = broken.string().size();
    });
    w.run_for(150ms);
    w.click("video-library-scan-start-stop");
    ASSERT_TRUE(w.wait_until([&] { return !w.home().scan.scan_running; }, 60s)) << w.home().scan.scan_status;
    w.run_for(300ms);
    EXPECT_EQ(w.home().scan.scan_issues.size(), 2u) << w.home().scan.scan_status;
    EXPECT_NE(w.main.window->find("scan-overlay-issue-row#1"), nullptr);
    w.save("scan-overlay-issues.png");

    // The card's body scrolls under its fixed header, down to "Clear history".
    const ui::Bounds card = w.main.window->find("scan-overlay")->layout().bounds;
    const ui::Bounds header = w.main.window->find("scan-overlay-top-label")->layout().bounds;
    const ui::Point in_form = w.main.window->find("video-library-scan-path-input")->layout().bounds.center();
    for (int i = 0; i < 10; ++i) w.main.window->dispatch_scroll_wheel(in_form, {0, 60}, {});
    w.run_for(200ms);
    EXPECT_EQ(w.main.window->find("scan-overlay-top-label")->layout().bounds.y, header.y);
    const ui::Element* clear = w.main.window->find("video-library-clear-activity-history");
    ASSERT_NE(clear, nullptr);
    EXPECT_LE(clear->layout().bounds.bottom(), card.bottom());
    EXPECT_GE(clear->layout().bounds.y, header.bottom());
    w.save("scan-overlay-issues-scrolled.png");
    w.click("video-library-clear-activity-history");
    EXPECT_TRUE(w.home().scan.scan_issues.empty());
    EXPECT_EQ(w.home().scan.scan_status, "Activity history cleared");
    processor::set_runtime_log_path({});
}

//! How many times the fake service has been asked to generate.
std::size_t generate_requests(FakeGeminiServer& service) {
    std::size_t seen = 0;
    for (const auto& line : service.recorded_lines()) {
        if (line.ends_with(":generateContent")) ++seen;
    }
    return seen;
}

bool asked(FakeGeminiServer& service, std::size_t count) { return generate_requests(service) >= count; }

void save_at_three_sizes(ScanWindow& w, const std::string& stem) {
    for (const ui::Size size : {ui::Size{1600, 1000}, ui::Size{1152, 774}, ui::Size{960, 640}}) {
        w.resize(size);
        w.save(stem + "-" + std::to_string(static_cast<int>(size.width)) + "x" +
               std::to_string(static_cast<int>(size.height)) + ".png");
    }
    w.resize({1152, 774});
}

// Stop in a scan and in a campaign: each says it stopped, counts the interrupted file as
// stopped, and lists no issue for it; a later scan that succeeds keeps no red row.
TEST(ScanOverlayWindow, StopInAScanAndInACampaignIsSaidAsAStop) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    GeminiForScans gemini_fake;
    FakeGeminiServer& service = gemini_fake.service;
    ScanWindow w;
    const fs::path clips = open_with_two_clips(w);
    ASSERT_FALSE(clips.empty());
    w.open_scan_form_with_path(clips);

    // The scan: Stop while the provider holds the first file's request.
    service.hold_generate(300s);
    w.click("video-library-scan-start-stop");
    ASSERT_TRUE(w.wait_until([&] { return asked(service, 1); }, 60s));
    w.click("video-library-stop-scan-activity");
    ASSERT_TRUE(w.wait_until([&] { return !w.home().scan.scan_running; }, 30s)) << w.home().scan.scan_status;
    w.run_for(200ms);
    EXPECT_EQ(w.home().scan.scan_phase, ScanRunState::Stopped);
    EXPECT_EQ(w.text_of("scan-activity-title"), "Scan stopped");
    EXPECT_EQ(w.text_of("scan-activity-stop-notice"), "0 of 2 files done: 0 analysed, 0 skipped, 0 failed, 1 stopped");
    EXPECT_EQ(w.find("scan-overlay-issue-row#0"), nullptr);
    save_at_three_sizes(w, "scan-stopped");

    // Both files analysed, then a campaign over them, stopped in its first video.
    service.hold_generate(0ms);
    w.scan_and_wait(2);
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Analysis); });
    w.run_for(200ms);
    w.click("analysis-reanalyze-campaign");
    w.click(ui::element_id("analysis-reanalyze-scope", 2));
    ASSERT_TRUE(w.wait_until(
        [&] {
            const ui::Element* start = w.find("analysis-start-reanalyze-campaign");
            return start != nullptr && w.home().reanalysis.campaign_scope_count == 2u;
        },
        30s));
    const std::size_t asked_before = generate_requests(service);
    service.hold_generate(300s);
    w.click("analysis-start-reanalyze-campaign");
    ASSERT_TRUE(w.home().reanalysis.reanalysis_running) << w.home().tools.analysis_status;
    ASSERT_TRUE(w.wait_until([&] { return asked(service, asked_before + 1); }, 60s));
    w.click("video-library-cancel-reanalyze-campaign");
    ASSERT_TRUE(w.wait_until([&] { return !w.home().reanalysis.reanalysis_running; }, 30s));
    w.run_for(200ms);
    EXPECT_EQ(w.text_of("scan-activity-title"), "Re-analysis stopped");
    EXPECT_EQ(w.text_of("scan-activity-stop-notice"), "1 of 2 videos processed: 0 succeeded, 0 failed, 1 stopped");
    EXPECT_EQ(w.home().tools.analysis_status,
              "Reanalyze campaign stopped: 1/2 processed (0 succeeded, 0 failed, 1 stopped)");
    EXPECT_EQ(w.find("scan-overlay-issue-row#0"), nullptr);
    save_at_three_sizes(w, "campaign-stopped");

    // A later scan that succeeds leaves no stale red row.
    service.hold_generate(0ms);
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.set_home_tab(HomeTab::Videos);
        h.settings.scan_overwrite_existing = true;
    });
    w.run_for(300ms);
    ASSERT_EQ(w.home().scan.scan_overlay_state, ScanOverlayState::Expanded);
    w.click("video-library-scan-start-stop");
    ASSERT_TRUE(w.wait_until([&] { return !w.home().scan.scan_running; }, 120s)) << w.home().scan.scan_status;
    w.run_for(300ms);
    EXPECT_EQ(w.find("scan-overlay-issue-row#0"), nullptr);
}

// The window's own loop while a scan runs: it sleeps through a stretch in which the scan says
// nothing, draws a scan that reports without pause only a few times a second (the latest
// counts each time), and draws the end when it comes.
TEST(ScanOverlayWindow, ARunningScanIsDrawnOnlyWhenItSaysSomethingAndAFewTimesASecond) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ScanWindow w;
    ASSERT_TRUE(w.open_empty(R"("gemini_api_key": "AIzaWindowScanKey-0123456789abcdef")"));
    const fs::path clips = w.dir.path() / "flights";
    fs::create_directories(clips);
    make_scan_clip(clips / "lap-one.mp4");
    // 0: silent, 1: reporting, 2: ending. The test moves the worker on.
    auto phase = std::make_shared<std::atomic<int>>(0);
    auto reported = std::make_shared<std::atomic<std::uint64_t>>(0);
    w.change([&](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.scan.scan_hooks.worker = [phase, reported](ScanRequest request) {
            while (phase->load() == 0) std::this_thread::sleep_for(1ms);
            for (std::uint64_t i = 1; phase->load() == 1; ++i) {
                ScanProgress progress;
                progress.current = i;
                progress.total = 1'000'000;
                progress.state = ScanRunState::Scanning;
                if (!request.events.send(progress)) return;
                reported->store(i);
                std::this_thread::sleep_for(1ms);
            }
            request.events.send(ScanSummary{std::nullopt, std::nullopt, 1, 1, 0, 0, false, 1});
        };
    });
    w.open_scan_form_with_path(clips);
    w.click("video-library-scan-start-stop");
    ASSERT_TRUE(w.home().scan.scan_running) << w.home().scan.scan_status;
    w.run_for(300ms);  // the start's own frames

    const auto frames = [&] { return w.glfw->frames_drawn(*w.main.window); };
    // As the program's loop runs: each turn waits until something asks for a frame.
    const auto run_loop_for = [&](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) w.glfw->run_once(100ms);
    };
    std::uint64_t before = frames();
    run_loop_for(1500ms);
    EXPECT_LE(frames() - before, 1u) << "a scan that says nothing is not drawn";

    phase->store(1);
    before = frames();
    run_loop_for(2000ms);
    const std::uint64_t drawn = frames() - before;
    EXPECT_GE(drawn, 2u) << "its progress is drawn";
    EXPECT_LE(drawn, 12u) << "at most a few times a second, not at the display's rate";
    EXPECT_GT(w.home().scan.scan_processed, 0u);
    EXPECT_LE(w.home().scan.scan_processed, reported->load()) << "the latest counts, not a stale one";

    phase->store(2);
    ASSERT_TRUE(w.wait_until([&] { return !w.home().scan.scan_running; }, 10s)) << w.home().scan.scan_status;
    EXPECT_EQ(w.home().scan.scan_phase, ScanRunState::Completed) << w.home().scan.scan_status;
}

}  // namespace
}  // namespace orvane::desktop
