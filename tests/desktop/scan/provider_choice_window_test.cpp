// Runs under xvfb-run: the three providers chosen as a pilot chooses them in the real main window,
// each analysing generated clips on a fake service on loopback (a local chat-model server, the
// TwelveLabs API, and a Gemini API that must stay unasked), on an empty temporary library; and the
// provider lists over a fixture library. Saves "provider-local-model-list.png",
// "provider-local-bulk-model-list.png", "provider-environment-keys.png",
// "provider-twelvelabs-backoff.png", "provider-missing-key.png",
// "provider-settings-environment.png" and "provider-scan-model-list.png".
#include "desktop/scan/scan_window.hpp"

#include "desktop/home/home.hpp"
#include "processor/providers/gemini.hpp"
#include "processor/providers/twelvelabs.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_gemini_server.hpp"
#include "support/fake_local_chat_server.hpp"
#include "support/fake_twelvelabs_server.hpp"
#include "support/fixture_library.hpp"
#include "support/media.hpp"
#include "support/memory_credential_store.hpp"
#include "util/env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
namespace gemini = processor::providers::gemini;
namespace twelvelabs = processor::providers::twelvelabs;
using namespace std::chrono_literals;
using testing::FakeGeminiServer;
using testing::FakeLocalChatServer;
using testing::FakeTwelveLabs;
using testing::ScopedEnv;
using testing_support::make_scan_clip;
using testing_support::ScanWindow;

// Drives the real window through choosing a provider, scanning and rerunning, and checks both what
// is shown and which service was asked. Each test first unsets the provider variables, then points
// the hosted clients at fakes on loopback, then sets the keys or addresses it needs and opens the
// window last. That order matters: the window must find the environment and the fakes ready, and
// as the last object created it is destroyed before them. The environment, client settings and key
// overrides belong to the whole process, so the helper structs put them back when a test ends.
std::string structured_answer() { return testing::structured_scan_answer("A lap around the field."); }

//! Every provider variable unset, the local server's frames few; each test sets what it needs.
struct ProviderEnvironment {
    // Tests declare their own ScopedEnv objects after this struct, so theirs are destroyed first
    // and these last.
    ScopedEnv gemini_key{"GEMINI_API_KEY", std::nullopt};
    ScopedEnv google_key{"GOOGLE_API_KEY", std::nullopt};
    ScopedEnv twelvelabs_key{"TWELVELABS_API_KEY", std::nullopt};
    ScopedEnv local_url{"LOCAL_PI_BASE_URL", std::nullopt};
    ScopedEnv local_model{"LOCAL_PI_MODEL", std::nullopt};
    ScopedEnv local_frames{"LOCAL_PI_MAX_FRAMES", "2"};
    // The constructor body runs after the members have changed the variables and the destructor
    // body before they are destroyed, so the overlay is emptied on both sides of a test.
    ProviderEnvironment() { clear_env_overlay(); }
    ~ProviderEnvironment() { clear_env_overlay(); }
};

//! The hosted services pointed at fakes, so that nothing leaves the machine; the Gemini one
//! must not be asked at all.
struct HostedFakes {
    // The servers are members, so they exist before the constructor asks for their addresses, and
    // the destructor resets the clients before the servers are destroyed.
    FakeGeminiServer gemini_service;
    FakeTwelveLabs twelvelabs_service;
    HostedFakes() {
        gemini::set_gemini_client_settings({gemini_service.base_url(), std::make_shared<testing::FakeClock>()});
        // The whole prepared copy travels as one chunk; the task is ready at its first poll.
        twelvelabs_service.chunk_size = 1 << 24;
        twelvelabs_service.total_chunks = 1;
        twelvelabs_service.urls_in_create_reply = 1;
        twelvelabs_service.task_statuses = {
            nlohmann::json{{"status", "ready"}, {"result", {{"data", structured_answer()}}}}};
        // The real clock: a back-off waits as long as the pilot would.
        twelvelabs::set_twelvelabs_client_settings({twelvelabs_service.base_url(), nullptr});
    }
    // The key overrides are cleared although the constructor sets none, so that one set during a
    // test does not reach the next.
    ~HostedFakes() {
        gemini::set_gemini_client_settings({});
        gemini::set_runtime_api_key_override(std::nullopt);
        twelvelabs::set_twelvelabs_client_settings({});
        twelvelabs::set_runtime_api_key_override(std::nullopt);
    }
};

//! The window on an empty library with location matching off and its keys kept in memory.
bool open_window(ScanWindow& w, const std::string& settings_members) {
    // The text goes into a JSON object, so callers pass bare members separated by commas, with no
    // braces and no leading comma. An empty string adds nothing.
    std::string members = R"("scan_automatic_location_matching": false)";
    if (!settings_members.empty()) members += ", " + settings_members;
    return w.open_empty(members, std::make_shared<testing::MemoryCredentialStore>());
}

//! The position of the row labelled `label` in an open model list, or -1.
int model_row(const ScanWindow& w, std::string_view row_id, std::string_view label) {
    // Looks at the first eight rows only. Positions start at 0, so a result of 3 means the fourth
    // row.
    for (int i = 0; i < 8; ++i) {
        if (w.text_of(ui::element_id(row_id, static_cast<std::size_t>(i))) == label) return i;
    }
    return -1;
}

//! Opens the model dropdown `prefix` ("video-library-scan-model"), saves `screenshot`, clicks
//! the row labelled `label` and closes the list with its trigger; the row's position, or -1.
int pick_model(ScanWindow& w, const std::string& prefix, std::string_view label, const std::string& screenshot) {
    // The list must be open while its rows are searched, and the picture is taken before the
    // click, so it still shows the earlier choice. If the label is not found, no row is clicked
    // but the list is closed all the same, and the -1 fails the caller's assertion.
    w.click(prefix + "-dropdown");
    const int row = model_row(w, prefix + "-option", label);
    w.save(screenshot);
    if (row >= 0) w.click(ui::element_id(prefix + "-option", static_cast<std::size_t>(row)));
    w.click(prefix + "-dropdown");
    return row;
}

TEST(ProviderChoiceWindow, TheLocalServerIsPickedInTheScanFormAndInTheBulkDialogsDeepRerun) {
    // Without a display no window can open, so the test is skipped before any server or library is
    // set up.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ProviderEnvironment env;
    HostedFakes hosted;
    FakeLocalChatServer chat(structured_answer());
    ScopedEnv url("LOCAL_PI_BASE_URL", chat.base_url());
    ScopedEnv model("LOCAL_PI_MODEL", "qwen2.5vl");
    // A Gemini key as well, so that the local entry is one choice among several.
    ScopedEnv gemini_key("GEMINI_API_KEY", "AIzaEnvironmentOnlyKey-0123456789");

    // Created after the servers and the variables, so it closes while they are still in place.
    ScanWindow w;
    ASSERT_TRUE(open_window(w, ""));
    const fs::path clips = w.dir.path() / "flights";
    fs::create_directories(clips);
    make_scan_clip(clips / "field-lap.mp4");
    w.open_scan_form_with_path(clips / "field-lap.mp4");
    w.click("video-library-scan-path-target-file");

    EXPECT_EQ(w.text_of("video-library-scan-model-dropdown"), "Gemini / gemini-3.1-flash-lite");
    ASSERT_EQ(pick_model(w, "video-library-scan-model", "Local Pi / qwen2.5vl", "provider-local-model-list.png"), 3)
        << "after Gemini's three models";
    EXPECT_EQ(w.text_of("video-library-scan-model-dropdown"), "Local Pi / qwen2.5vl");
    EXPECT_EQ(w.home().settings.provider, AnalysisProvider::LocalPi);
    // Reads the settings file itself, so the choice is known to be saved and not just held in
    // memory.
    EXPECT_NE(testing::read_text(w.config.settings_path).find(R"("provider": "local_pi")"), std::string::npos);

    w.scan_and_wait(1);
    EXPECT_EQ(chat.models(), std::vector<std::string>{"qwen2.5vl"});
    auto stored = w.artifacts();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["provider"], "local_pi");
    EXPECT_EQ(stored[0]["model"], "qwen2.5vl");
    EXPECT_EQ(w.home().library_rows[0].input_file_name, "field-lap.mp4");
    EXPECT_TRUE(hosted.gemini_service.recorded().empty()) << "Gemini was not asked";
    EXPECT_EQ(hosted.twelvelabs_service.api_requests.load(), 0);

    // The same video again through the bulk dialog's deep rerun, the local entry picked there.
    w.click("scan-overlay-close");
    w.click(ui::element_id("videos-table-row", 0));
    // The details load after the click, and the reanalysis dialog opened next works on the
    // selected video, so the test waits for them here.
    ASSERT_TRUE(w.wait_until([&] { return w.home().selected_video_details.has_value(); }, 10s));
    w.click("video-library-reanalyze");
    ASSERT_TRUE(w.home().reanalysis.bulk_analyze_open);
    ASSERT_EQ(w.home().reanalysis.reanalyze_mode, processor::app::ReanalyzeMode::DeepRerun);
    ASSERT_EQ(pick_model(w, "analysis-reanalyze-model", "Local Pi / qwen2.5vl", "provider-local-bulk-model-list.png"), 3);
    EXPECT_EQ(w.text_of("analysis-reanalyze-model-dropdown"), "Local Pi / qwen2.5vl");
    // The number in the button's text arrives from a count made in the background. Waiting for the
    // full text means the click comes only after the dialog knows that there is one video.
    ASSERT_TRUE(w.wait_until([&] { return w.text_of("analysis-start-reanalyze-campaign") == "Start re-analysis (1 video)"; },
                             10s));
    w.click("analysis-start-reanalyze-campaign");
    ASSERT_TRUE(w.wait_until(
        [&] {
            // The first two conditions can also hold before the campaign has begun. The second
            // request to the chat server, after the one made by the scan, shows that the rerun
            // really took place.
            return !w.home().reanalysis.reanalysis_running && w.home().reanalysis.reanalyze_campaign.total == 0 &&
                   chat.bodies().size() == 2;
        },
        120s))
        << w.home().tools.analysis_status;
    EXPECT_EQ(w.home().tools.analysis_status, "Reanalyze campaign complete: 1/1 processed (1 succeeded, 0 failed)");
    stored = w.artifacts();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1]["provider"], "local_pi");
    EXPECT_EQ(stored[1]["model"], "qwen2.5vl");
    EXPECT_EQ(stored[1]["analysis_mode"], "deep_reanalysis");
    EXPECT_EQ(chat.models(), (std::vector<std::string>{"qwen2.5vl", "qwen2.5vl"}));
    // The table is refreshed in the background after the campaign, so the row's run id is polled
    // until it equals the one stored by the rerun.
    ASSERT_TRUE(w.wait_until([&] { return !w.home().library_rows.empty() && w.home().library_rows[0].run_id ==
                                                                                  stored[1]["stored_run_id"].get<std::string>(); },
                             30s));
    // The rerun gives the same video a new run, so the table still has one row.
    EXPECT_EQ(w.home().library_rows.size(), 1u);
    EXPECT_TRUE(hosted.gemini_service.recorded().empty());
}

TEST(ProviderChoiceWindow, KeysOnlyInTheEnvironmentListBothProvidersAndATwelveLabsScanRuns) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ProviderEnvironment env;
    HostedFakes hosted;
    const std::string gemini_key = "AIzaEnvironmentOnlyKey-0123456789";
    ScopedEnv gemini_env("GEMINI_API_KEY", gemini_key);
    ScopedEnv twelvelabs_env("TWELVELABS_API_KEY", FakeTwelveLabs::kApiKey);

    ScanWindow w;
    ASSERT_TRUE(open_window(w, ""));
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Settings); });
    w.run_frames(10);
    // The settings page names the variable that holds the key. The two searches below make sure
    // that the key's value appears nowhere in the window's text.
    EXPECT_EQ(w.text_of(ui::element_id("settings-provider-key", 0)), "GEMINI_API_KEY");
    EXPECT_EQ(w.text_of(ui::element_id("settings-provider-key", 1)), "TWELVELABS_API_KEY");
    EXPECT_EQ(w.tree_text().find(gemini_key), std::string::npos);
    EXPECT_EQ(w.tree_text().find(FakeTwelveLabs::kApiKey), std::string::npos);

    const fs::path clips = w.dir.path() / "flights";
    fs::create_directories(clips);
    make_scan_clip(clips / "dive.mp4");
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Videos); });
    w.run_frames(10);
    w.open_scan_form_with_path(clips);
    // No local server is configured here, so the TwelveLabs model takes the position that the
    // local entry has in the test above.
    ASSERT_EQ(pick_model(w, "video-library-scan-model", "TwelveLabs / pegasus1.5", "provider-environment-keys.png"), 3)
        << "after Gemini's three models";
    EXPECT_EQ(w.text_of("video-library-scan-model-dropdown"), "TwelveLabs / pegasus1.5");

    w.scan_and_wait(1);
    const auto stored = w.artifacts();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["provider"], "twelvelabs");
    EXPECT_EQ(stored[0]["model"], "pegasus1.5");
    hosted.twelvelabs_service.locked([](FakeTwelveLabs& s) {
        EXPECT_EQ(s.unauthorised, 0) << "the environment's key was sent";
        // The folder holds one clip, so exactly one analysis task is expected.
        EXPECT_EQ(s.task_bodies.size(), 1u);
    });
    EXPECT_TRUE(hosted.gemini_service.recorded().empty());
}

TEST(ProviderChoiceWindow, ATwelveLabsBackOffNamesTwelveLabsAndAClearedKeyStopsTheNextScanAtStart) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ProviderEnvironment env;
    HostedFakes hosted;
    // The first analysis task is refused once with 429 and a two-second Retry-After.
    bool refused = false;
    hosted.twelvelabs_service.intercept = [&refused](const std::string& method, const std::string& path,
                                                     httplib::Response& res) {
        // Returning false leaves the request to the fake's normal reply, and true means the reply
        // is already written. `refused` lets only the first task request fail, so the retry goes
        // through.
        if (refused || method != "POST" || path != "/v1.3/analyze/tasks") return false;
        refused = true;
        res.status = 429;
        res.set_header("Retry-After", "2");
        res.set_content(R"({"message":"rate limited"})", "application/json");
        return true;
    };

    ScanWindow w;
    // The key comes from the settings and not from the environment, where it is unset. Clearing it
    // later in the test therefore leaves no TwelveLabs key at all.
    ASSERT_TRUE(open_window(w, std::string(R"("provider": "twelve_labs", "scan_twelvelabs_model_mode": "pegasus15", )") +
                                   R"("twelvelabs_api_key": ")" + FakeTwelveLabs::kApiKey + "\""));
    const fs::path clips = w.dir.path() / "flights";
    fs::create_directories(clips);
    make_scan_clip(clips / "gap.mp4");
    w.open_scan_form_with_path(clips);
    EXPECT_EQ(w.text_of("video-library-scan-model-dropdown"), "TwelveLabs / pegasus1.5");

    w.click("video-library-scan-start-stop");
    // The back-off runs on the real clock and lasts two seconds, which gives the polling time to
    // see this state before the scan moves on.
    ASSERT_TRUE(w.wait_until([&] { return w.home().scan.scan_phase == ScanRunState::BackingOff; }, 60s))
        << w.home().scan.scan_status;
    w.run_for(100ms);
    const std::string backoff = "TwelveLabs rate/resource-limited. Retrying in 2s (scan continues automatically).";
    EXPECT_EQ(w.home().scan.scan_status, backoff);
    EXPECT_NE(w.text_of("scan-overlay").find(backoff), std::string::npos) << w.text_of("scan-overlay");
    EXPECT_EQ(w.text_of("scan-overlay").find("Gemini"), std::string::npos);
    w.save("provider-twelvelabs-backoff.png");
    ASSERT_TRUE(w.wait_until([&] { return !w.home().scan.scan_running; }, 60s)) << w.home().scan.scan_status;
    EXPECT_EQ(w.home().scan.scan_phase, ScanRunState::Completed) << w.home().scan.scan_status;
    // Waits for the refresh as well, so the clicks and the row count that follow meet a table that
    // has settled.
    ASSERT_TRUE(w.wait_until([&] { return w.home().library_rows.size() == 1 && !w.home().refresh_in_progress; }, 30s));

    // The key cleared in Settings → Providers, as a pilot does it: Edit, delete every character, Done.
    w.click("scan-overlay-close");
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Settings); });
    w.run_frames(10);
    // Row 0 is TwelveLabs because it is the only provider with a key in this test; with a Gemini
    // key set as well, row 0 would be Gemini.
    w.click(ui::element_id("settings-provider-edit", 0));
    ASSERT_EQ(w.home().settings_page.edit_provider, AnalysisProvider::TwelveLabs);
    // The caret goes to the end first, then backspace is pressed once per character of the key.
    // Any character left over would still count as a key.
    w.press("end");
    w.press("backspace", static_cast<int>(std::string_view(FakeTwelveLabs::kApiKey).size()));
    w.click("settings-provider-api-key-done");
    ASSERT_EQ(w.home().settings.twelvelabs_api_key, "");

    // Start gives one message naming Settings → Providers, and nothing reaches the service.
    const int requests = hosted.twelvelabs_service.api_requests.load();
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Videos); });
    w.run_frames(10);
    w.click("video-library-add-videos");
    EXPECT_EQ(w.text_of("video-library-scan-model-dropdown"), "TwelveLabs / pegasus1.5");
    w.click("video-library-scan-start-stop");
    const std::string refusal = "No TwelveLabs API key. Add one in Settings \u2192 Providers or set TWELVELABS_API_KEY.";
    // Checked straight after the click with no waiting, because the refusal comes from Start
    // itself and not from a worker.
    EXPECT_FALSE(w.home().scan.scan_running);
    EXPECT_EQ(w.home().scan.scan_error, refusal);
    // Gives the overlay time to show the message, and a scan started by mistake time to appear in
    // the request count below.
    w.run_for(500ms);
    EXPECT_NE(w.text_of(ui::element_id("scan-overlay-issue-row", 0)).find(refusal), std::string::npos)
        << w.text_of("scan-overlay");
    EXPECT_EQ(w.find(ui::element_id("scan-overlay-issue-row", 1)), nullptr) << "one message";
    w.save("provider-missing-key.png");
    EXPECT_EQ(hosted.twelvelabs_service.api_requests.load(), requests);
    EXPECT_EQ(w.artifacts().size(), 1u);
    EXPECT_EQ(w.home().library_rows.size(), 1u);
    // The first and the last position of the log line are equal only if it does not occur twice,
    // and a second prepared scan would write it again.
    EXPECT_EQ(testing::read_text(w.config.log_path).find("processor.scan] prepare"),
              testing::read_text(w.config.log_path).rfind("processor.scan] prepare"))
        << "one scan was prepared, not two";
}

TEST(ProviderChoiceWindow, TheProviderListsOverAFixtureLibrary) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ProviderEnvironment env;
    HostedFakes hosted;
    // Only the second of the two Gemini variables is set, so the settings page has to name this
    // one and not GEMINI_API_KEY.
    ScopedEnv gemini_env("GOOGLE_API_KEY", "AIzaEnvironmentOnlyKey-0123456789");
    ScopedEnv twelvelabs_env("TWELVELABS_API_KEY", FakeTwelveLabs::kApiKey);
    ScopedEnv url("LOCAL_PI_BASE_URL", "http://127.0.0.1:11434");
    ScopedEnv model("LOCAL_PI_MODEL", "qwen2.5vl:7b");
    testing::FixtureLibraryOptions options;
    options.videos = 30;
    // The lists need only library rows, so no video files are requested.
    options.media_videos = 0;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();

    testing_support::LibraryWindow w("orvane-provider-lists-");
    ASSERT_TRUE(w.open(*library));
    w.run_frames(30);
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Settings); });
    w.run_frames(10);
    EXPECT_EQ(w.text_of(ui::element_id("settings-provider-key", 0)), "GOOGLE_API_KEY");
    EXPECT_EQ(w.text_of("settings-provider-local"), "http://127.0.0.1:11434 \u00b7 qwen2.5vl:7b");
    w.save("provider-settings-environment.png");

    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Videos); });
    w.run_frames(10);
    w.click("video-library-add-videos");
    w.click("video-library-scan-model-dropdown");
    // With all three providers configured the local entry moves down to position 5: Gemini fills 0
    // to 2 and TwelveLabs starts at 3. Without a TwelveLabs key it stood at 3.
    EXPECT_EQ(w.text_of(ui::element_id("video-library-scan-model-option", 5)), "Local Pi / qwen2.5vl:7b");
    w.save("provider-scan-model-list.png");
}

}  // namespace
}  // namespace orvane::desktop
