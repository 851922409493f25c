// Runs under xvfb-run: a scan of four clips on each provider's fake service on loopback, each clip
// refused in its own way (401, 429 until the retries run out, an error with a JSON body, and a
// reply that is not JSON). The overlay's issues read the service's own message, say in the
// application's words what a reply that is not JSON was, and keep the raw reply as their detail;
// with only the local server set up, the model list shows it before anything is picked.
// Saves "provider-errors-gemini.png", "provider-errors-twelvelabs.png" and
// "provider-errors-local.png".
#include "desktop/scan/scan_window.hpp"

#include "desktop/home/home.hpp"
#include "desktop/scan/scan_overlay.hpp"
#include "processor/providers/gemini.hpp"
#include "processor/providers/twelvelabs.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_gemini_server.hpp"
#include "support/fake_local_chat_server.hpp"
#include "support/fake_twelvelabs_server.hpp"
#include "support/memory_credential_store.hpp"
#include "util/env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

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

const char* const kRefusalWebPage = "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head></html>";

struct RefusalEnvironment {
    ScopedEnv gemini_key{"GEMINI_API_KEY", std::nullopt};
    ScopedEnv google_key{"GOOGLE_API_KEY", std::nullopt};
    ScopedEnv twelvelabs_key{"TWELVELABS_API_KEY", std::nullopt};
    ScopedEnv local_url{"LOCAL_PI_BASE_URL", std::nullopt};
    ScopedEnv local_model{"LOCAL_PI_MODEL", std::nullopt};
    ScopedEnv local_frames{"LOCAL_PI_MAX_FRAMES", "2"};
    RefusalEnvironment() { clear_env_overlay(); }
    ~RefusalEnvironment() { clear_env_overlay(); }
};

//! What the pilot reads for one refused clip: the issue's text and a part of its detail line.
struct ExpectedRefusal {
    std::string message;
    std::string detail_part;
};

//! Scans a folder of four clips (a.mp4 to d.mp4, in that order) with the provider the settings
//! choose, and checks each clip's issue against `expected`, in the same order.
void scan_and_check_refusals(const std::string& settings_members, const std::vector<ExpectedRefusal>& expected,
                    const std::string& screenshot, const std::string& model_shown) {
    ScanWindow w;
    ASSERT_TRUE(w.open_empty(R"("scan_automatic_location_matching": false)" +
                                 (settings_members.empty() ? std::string() : ", " + settings_members),
                             std::make_shared<testing::MemoryCredentialStore>()));
    const fs::path clips = w.dir.path() / "flights";
    fs::create_directories(clips);
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4", "d.mp4"}) make_scan_clip(clips / name);
    w.open_scan_form_with_path(clips);
    EXPECT_EQ(w.text_of("video-library-scan-model-dropdown"), model_shown);
    w.click("video-library-scan-start-stop");
    ASSERT_TRUE(w.home().scan.scan_running) << w.home().scan.scan_status;
    ASSERT_TRUE(w.wait_until([&] { return !w.home().scan.scan_running && !w.home().refresh_in_progress; }, 120s))
        << w.home().scan.scan_status;
    w.run_for(200ms);

    const auto& issues = w.home().scan.scan_issues;
    ASSERT_EQ(issues.size(), expected.size()) << w.text_of("scan-overlay");
    // The overlay's issues, as its rows show them: the text, then the raw reply as the detail.
    const ScanOverlaySummary summary = build_scan_overlay_summary(w.home());
    ASSERT_EQ(summary.issues.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(issues[i].file);
        EXPECT_EQ(summary.issues[i].message, expected[i].message) << "raw: " << issues[i].raw_message;
        // The detail line is the raw text, shown when it says more than the issue's text.
        const std::string detail = summary.issues[i].detail.value_or(summary.issues[i].message);
        EXPECT_EQ(detail, issues[i].raw_message);
        EXPECT_NE(detail.find(expected[i].detail_part), std::string::npos) << detail;
        EXPECT_EQ(summary.issues[i].message.find("json.exception"), std::string::npos);
    }
    // The first row is drawn in full.
    const std::string overlay = w.text_of("scan-overlay");
    EXPECT_NE(overlay.find(expected[0].message), std::string::npos) << overlay;
    EXPECT_NE(overlay.find(issues[0].raw_message), std::string::npos) << "the detail line";
    EXPECT_NE(overlay.find("4 files: 0 stored, 0 skipped (already analysed), 4 failed"), std::string::npos) << overlay;
    w.save(screenshot);
}

TEST(ProviderErrorsWindow, GeminiRefusalsReadTheServicesMessage) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    RefusalEnvironment env;
    FakeGeminiServer service;
    gemini::set_gemini_client_settings({service.base_url(), std::make_shared<testing::FakeClock>()});
    const std::string unauthorised =
        R"({"error": {"code": 401, "message": "API key not valid. Please pass a valid API key.", "status": "UNAUTHENTICATED"}})";
    const std::string limited = R"({"error": {"code": 429, "message": "Quota exceeded for requests per minute."}})";
    const std::string invalid =
        R"({"error": {"code": 400, "message": "Request contains an invalid argument.", "status": "INVALID_ARGUMENT"}})";
    service.queue_generate({401, unauthorised, {}});
    // A plain rate limit is tried five times, then reported.
    for (int i = 0; i < 5; ++i) service.queue_generate({429, limited, {{"Retry-After", "0"}}});
    service.queue_generate({400, invalid, {}});
    service.queue_generate({200, kRefusalWebPage, {{"Content-Type", "text/html"}}});

    scan_and_check_refusals(R"("provider": "gemini", "gemini_api_key": "AIzaFakeKeyForTheFakeService-0123")",
                   {{"Gemini generateContent failed (401 Unauthorized): API key not valid. Please pass a valid API key.",
                     unauthorised},
                    {"Gemini generateContent failed (429 Too Many Requests): Quota exceeded for requests per minute.",
                     limited},
                    {"Gemini generateContent failed (400 Bad Request): Request contains an invalid argument.", invalid},
                    {"Invalid JSON from Gemini: the reply was a web page, not JSON (it begins \"<!DOCTYPE html><html><head><title>502 Ba...\")",
                     "Invalid JSON from Gemini"}},
                   "provider-errors-gemini.png", "Gemini / gemini-3.1-flash-lite");
    gemini::set_gemini_client_settings({});
    gemini::set_runtime_api_key_override(std::nullopt);
}

TEST(ProviderErrorsWindow, TwelveLabsRefusalsReadTheServicesMessage) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    RefusalEnvironment env;
    FakeTwelveLabs service;
    service.chunk_size = 1 << 24;
    service.total_chunks = 1;
    service.urls_in_create_reply = 1;
    testing::FakeClock clock;  // the uploads' and polls' waits pass at once
    twelvelabs::set_twelvelabs_client_settings({service.base_url(), &clock});
    const std::string unauthorised = R"({"code": "api_key_invalid", "message": "The API key you provided is not valid."})";
    const std::string limited = R"({"code": "too_many_requests", "message": "You have exceeded the rate limit."})";
    const std::string invalid = R"({"code": "parameter_invalid", "message": "The video is too short to analyse."})";
    // The analysis request of each clip in turn; a rate limit is tried five times.
    std::mutex mutex;
    int calls = 0;
    service.intercept = [&](const std::string& method, const std::string& path, httplib::Response& res) {
        if (method != "POST" || path != "/v1.3/analyze/tasks") return false;
        std::lock_guard lock(mutex);
        const int call = ++calls;
        if (call == 1) {
            res.status = 401;
            res.set_content(unauthorised, "application/json");
        } else if (call <= 6) {
            res.status = 429;
            res.set_header("Retry-After", "0");
            res.set_content(limited, "application/json");
        } else if (call == 7) {
            res.status = 400;
            res.set_content(invalid, "application/json");
        } else {
            res.status = 200;
            res.set_content(kRefusalWebPage, "text/html");
        }
        return true;
    };

    const std::string failed = "TwelveLabs create async analysis task failed: TwelveLabs API error ";
    scan_and_check_refusals(std::string(R"("provider": "twelve_labs", "scan_twelvelabs_model_mode": "pegasus15", )") +
                       R"("twelvelabs_api_key": ")" + FakeTwelveLabs::kApiKey + "\"",
                   {{failed + "401 Unauthorized: The API key you provided is not valid.", "401"},
                    {failed + "429 Too Many Requests: You have exceeded the rate limit.", "429"},
                    {failed + "400 Bad Request: The video is too short to analyse.", "400"},
                    {"TwelveLabs create async analysis task response was not valid JSON: the reply was a web page, not "
                     "JSON (it begins \"<!DOCTYPE html><html><h...",
                     "not valid JSON"}},
                   "provider-errors-twelvelabs.png", "TwelveLabs / pegasus1.5");
    twelvelabs::set_twelvelabs_client_settings({});
    twelvelabs::set_runtime_api_key_override(std::nullopt);
}

TEST(ProviderErrorsWindow, LocalServerRefusalsReadTheServicesMessage) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    RefusalEnvironment env;
    FakeLocalChatServer chat(testing::structured_scan_answer());
    ScopedEnv url("LOCAL_PI_BASE_URL", chat.base_url());
    ScopedEnv model("LOCAL_PI_MODEL", "qwen2.5vl");
    const std::string unauthorised = R"({"error": "unauthorized: missing bearer token"})";
    const std::string limited = R"({"error": {"message": "server busy, try again later"}})";
    const std::string missing = R"({"error": "model \"qwen2.5vl\" not found, try pulling it first"})";
    chat.queue_reply({401, unauthorised});
    chat.queue_reply({429, limited});
    chat.queue_reply({404, missing});
    chat.queue_reply({200, kRefusalWebPage, "text/html"});

    // No provider chosen: the only one offered, the local server, is what the model list shows.
    scan_and_check_refusals("",
                   {{"Local Pi service returned 401 Unauthorized: unauthorized: missing bearer token", unauthorised},
                    {"Local Pi service returned 429 Too Many Requests: server busy, try again later", limited},
                    {R"(Local Pi service returned 404 Not Found: model "qwen2.5vl" not found, try pulling it first)", missing},
                    {"Invalid JSON from local service: the reply was a web page, not JSON (it begins "
                     "\"<!DOCTYPE html><html><head><title>502 Ba...\")",
                     "Invalid JSON from local service"}},
                   "provider-errors-local.png", "Local Pi / qwen2.5vl");
}

}  // namespace
}  // namespace orvane::desktop
