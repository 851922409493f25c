// Runs under xvfb-run: the real main window on an empty temporary library adds a folder of two
// generated clips through the scan overlay, analysed by a fake Gemini service on loopback,
// and lists them in the table. Saved: "scan-overlay-form.png" (the expanded overlay with the
// form), "scan-overlay-running.png" (the card while the scan runs), "scan-overlay-collapsed.png"
// (the pill while the scan runs), "scan-overlay-issues.png" (the activity section of a scan with
// two issues) and "scan-overlay-issues-scrolled.png" (its body scrolled to "Clear history").
#include "desktop/scan/scan_window.hpp"

#include "desktop/home/home.hpp"
#include "processor/providers/gemini.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_gemini_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
namespace gemini = processor::providers::gemini;
using namespace std::chrono_literals;
using testing::FakeGeminiServer;
using testing_support::make_scan_clip;
using testing_support::ScanWindow;

TEST(ScanOverlayWindow, AFolderOfTwoClipsIsScannedAndListed) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    FakeGeminiServer service;
    service.default_generate_reply = FakeGeminiServer::json_text_reply(testing::structured_scan_answer());
    auto clock = std::make_shared<testing::FakeClock>();
    gemini::set_gemini_client_settings({service.base_url(), clock});
    gemini::set_runtime_api_key_override(std::string("AIzaWindowScanKey-0123456789abcdef"));

    ScanWindow w;
    ASSERT_TRUE(w.open_empty(R"("gemini_api_key": "AIzaWindowScanKey-0123456789abcdef")"));
    const fs::path clips = w.dir.path() / "flights";
    fs::create_directories(clips);
    make_scan_clip(clips / "lap-one.mp4");
    make_scan_clip(clips / "lap-two.mp4");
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

    gemini::set_gemini_client_settings({});
    gemini::set_runtime_api_key_override(std::nullopt);
    processor::set_runtime_log_path({});
}

}  // namespace
}  // namespace orvane::desktop
