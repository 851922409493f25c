// Starting a scan from the window and following it: the start handler with an injected worker
// and a fake gio, the scan form and its dropdowns, the path chooser's answer, the overlay's
// summary over a table of states and the activity controls, all in the headless context.
#include "desktop/scan/scan_overlay.hpp"
#include "desktop/reanalysis/reanalysis_worker.hpp"

#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/filters/dropdown.hpp"
#include "desktop/scan/scan_actions.hpp"
#include "desktop/network_volume.hpp"
#include "desktop/filters_test_support.hpp"
#include "platform/volumes.hpp"
#include "processor/diagnostics.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fake_clock.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"
#include "widgets/root.hpp"
#include "widgets/theme.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace orvane::ui;
using namespace std::chrono_literals;
using testing::read_text;

//! The requests the injected scan worker was given; each is kept, so its channel stays open.
struct RecordedScans {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<ScanRequest> requests;  //!< references stay valid as requests arrive

    void record(ScanRequest request) {
        std::lock_guard lock(mutex);
        requests.push_back(std::move(request));
        changed.notify_all();
    }
    //! Waits for the nth request (1 based) and returns a reference to it.
    ScanRequest& wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return requests.size() >= n; });
        EXPECT_GE(requests.size(), n);
        return requests.at(n - 1);
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return requests.size();
    }
};

//! A path prompt that answers with what the test put in.
struct ScanScriptedPrompt final : platform::PathPrompt {
    std::mutex mutex;
    platform::PathPromptReply reply = platform::PathPromptCancelled{};
    std::vector<platform::PathPromptOptions> asked;
    platform::PathPromptReply ask(const platform::PathPromptOptions& options) override {
        std::lock_guard lock(mutex);
        asked.push_back(options);
        return reply;
    }
};

//! The main window's whole frame on a temporary data folder, its scans recorded.
struct ScanFixture {
    TempDir dir = testing::make_test_dir("orvane-scan-overlay-");
    TestAppContext t{Size{1152, 774}};
    DesktopStartupConfig config;
    std::shared_ptr<Entity<DesktopHome>> view = std::make_shared<Entity<DesktopHome>>();
    std::shared_ptr<RecordedScans> scans = std::make_shared<RecordedScans>();
    std::shared_ptr<ScanScriptedPrompt> prompt = std::make_shared<ScanScriptedPrompt>();

    ScanFixture() {
        config = testing::startup_config_in(dir.path() / "orvane");
        processor::set_runtime_log_path(config.log_path);
        Window& window = t.open_window([view = view](Window& w, App& app) -> Element {
            if (!*view) return div();
            return view->update(app, [&](DesktopHome& home, Context<DesktopHome>& cx) {
                return widgets::Root(home.render(w, cx)).render(w);
            });
        });
        DesktopServices services;
        services.path_prompt = prompt;
        *view = t.app().new_entity<DesktopHome>(
            [&](Context<DesktopHome>& cx) { return DesktopHome::create(window, cx, config, services); });
        h().scan.scan_hooks.worker = [scans = scans](ScanRequest request) { scans->record(std::move(request)); };
        // A scan starts only on a provider with a key.
        h().settings.gemini_api_key = "AIzaScanFixtureKey-0123456789";
        t.draw();
    }
    ~ScanFixture() {
        testing::wait_for_refresh_worker(h());
        processor::set_runtime_log_path({});
    }
    DesktopHome& h() { return const_cast<DesktopHome&>(view->read(t.app())); }
    template <class F>
    auto act(F&& fn) {
        auto result = view->update(t.app(), [&](DesktopHome& home, Context<DesktopHome>& cx) { return fn(home, cx); });
        t.draw(false);
        return result;
    }
    template <class F>
    void set(F&& fn) {
        view->update(t.app(), [&](DesktopHome& home, Context<DesktopHome>& cx) {
            fn(home);
            cx.notify();
        });
        t.draw();
    }
    void set_path(std::string text) {
        set([&](DesktopHome& home) {
            home.inputs.scan_path.state.text = text;
            home.inputs.scan_path.state.caret = home.inputs.scan_path.state.anchor = text.size();
        });
    }
    void start() {
        act([](DesktopHome& home, Context<DesktopHome>& cx) {
            start_scan(home, cx);
            return 0;
        });
    }
    //! Draws until the scan's worker has ended (its preflight failed or it finished), 10 s at most.
    void wait_until_scan_ends() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (h().scan.scan_running && std::chrono::steady_clock::now() < deadline) {
            t.draw(false);
            std::this_thread::sleep_for(2ms);
        }
    }
    [[nodiscard]] std::string log() const { return fs::exists(config.log_path) ? read_text(config.log_path) : ""; }
    [[nodiscard]] bool disabled(std::string_view id) const {
        const Element* e = t.find(id);
        return e != nullptr && e->style().cursor == Cursor::NotAllowed;
    }
};

// Starting a scan ------------------------------------------------------------------------------

TEST(StartScan, ABlankPathAsksForOneAndKeepsThePreviousIssues) {
    ScanFixture f;
    f.set([](DesktopHome& h) {
        h.scan.scan_issues.push_back({"/clips/a.mp4", "Broken", "moov atom not found", {}});
        h.scan.scan_total = 4;
        h.scan.scan_processed = 4;
        h.scan.scan_phase = ScanRunState::FileError;
        h.scan.scan_error = "Broken";
    });
    f.set_path("   ");
    f.start();
    const DesktopHome& h = f.h();
    EXPECT_EQ(h.scan.scan_status, "Scan path required");
    EXPECT_EQ(h.scan.scan_phase, ScanRunState::Idle);
    EXPECT_EQ(h.scan.scan_overlay_state, ScanOverlayState::Expanded);
    EXPECT_FALSE(h.scan.scan_error);
    EXPECT_EQ(h.scan.scan_total, 0u);
    EXPECT_EQ(h.scan.scan_issues.size(), 1u);
    EXPECT_EQ(f.scans->count(), 0u);
    EXPECT_EQ(f.log().find("desktop.scan"), std::string::npos);
}

TEST(StartScan, TheTrimmedPathIsSavedAndSentAndEachScanGetsItsOwnFlagAndChannel) {
    ScanFixture f;
    const fs::path clips = f.dir.path() / "clips";
    fs::create_directories(clips);
    f.set_path("  " + clips.string() + " \n");
    f.start();
    ScanRequest& first = f.scans->wait_for(1);
    EXPECT_EQ(first.path, clips.string());
    EXPECT_EQ(f.h().settings.scan_path, clips.string());
    EXPECT_NE(read_text(f.config.settings_path).find("\"scan_path\": \"" + clips.string() + "\""), std::string::npos);
    EXPECT_TRUE(f.h().scan.scan_running);
    EXPECT_EQ(f.h().scan.scan_phase, ScanRunState::Starting);
    EXPECT_EQ(f.h().scan.scan_status, "Starting scan...");
    ASSERT_TRUE(first.stop);
    EXPECT_EQ(first.stop, f.h().scan.scan_stop_request);
    EXPECT_EQ(first.artifact_root, f.config.artifact_root.string());

    // A click while it runs changes nothing, not even the overlay.
    f.set([](DesktopHome& h) { h.scan.scan_overlay_state = ScanOverlayState::Collapsed; });
    f.start();
    EXPECT_EQ(f.h().scan.scan_overlay_state, ScanOverlayState::Collapsed);
    EXPECT_EQ(f.scans->count(), 1u);

    // The first scan ends; the next one has a new flag and the first channel is gone.
    ASSERT_TRUE(first.events.send(ScanSummary{std::nullopt, std::nullopt, 1, 1, 0, 0, false}));
    f.set([](DesktopHome&) {});
    EXPECT_FALSE(f.h().scan.scan_running);
    const auto first_flag = first.stop;
    f.start();
    ScanRequest& second = f.scans->wait_for(2);
    EXPECT_NE(second.stop, first_flag);
    EXPECT_FALSE(second.stop->load());
    EXPECT_FALSE(first.events.send(ScanSummary{}));
}

TEST(StartScan, TheSettingsChooseProviderModelHeightAndFrameRate) {
    struct Case {
        AnalysisProvider provider;
        ScanEffortMode effort;
        ScanTwelveLabsModelMode twelvelabs;
        ScanDownscaleTarget downscale;
        ScanFpsTarget fps;
        std::string want_provider;
        std::optional<std::string> want_model;
        std::optional<std::uint32_t> want_height;
        std::optional<float> want_fps;
    };
    using D = ScanDownscaleTarget;
    using F = ScanFpsTarget;
    const std::vector<Case> cases = {
        {AnalysisProvider::TwelveLabs, ScanEffortMode::Max, ScanTwelveLabsModelMode::Pegasus15, D::Original, F::Fps5,
         "twelvelabs", "pegasus1.5", 360, 5.0f},
        {AnalysisProvider::TwelveLabs, ScanEffortMode::Fast, ScanTwelveLabsModelMode::Pegasus12, D::P480, F::Original,
         "twelvelabs", "pegasus1.2", 480, std::nullopt},
        {AnalysisProvider::TwelveLabs, ScanEffortMode::Fast, ScanTwelveLabsModelMode::Pegasus12, D::P160, F::Fps1,
         "twelvelabs", "pegasus1.2", 360, 1.0f},
        {AnalysisProvider::Gemini, ScanEffortMode::Fast, ScanTwelveLabsModelMode::Pegasus12, D::Original, F::Original,
         "gemini", std::nullopt, std::nullopt, std::nullopt},
        {AnalysisProvider::Gemini, ScanEffortMode::Normal, ScanTwelveLabsModelMode::Pegasus15, D::P240, F::Fps20,
         "gemini", "gemini-3.5-flash", 240, 20.0f},
        {AnalysisProvider::Gemini, ScanEffortMode::Max, ScanTwelveLabsModelMode::Pegasus15, D::P320, F::Fps10,
         "gemini", "gemini-3.1-pro-preview", 320, 10.0f},
        // The local server is asked for the model its row names, whatever the Gemini effort.
        {AnalysisProvider::LocalPi, ScanEffortMode::Max, ScanTwelveLabsModelMode::Pegasus12, D::P240, F::Fps5,
         "local_pi", "qwen2.5vl", 240, 5.0f},
    };
    testing::ScopedEnv local_model("LOCAL_PI_MODEL", "qwen2.5vl");
    for (const Case& c : cases) {
        DesktopSettings s;
        s.provider = c.provider;
        s.scan_effort_mode = c.effort;
        s.scan_twelvelabs_model_mode = c.twelvelabs;
        s.scan_downscale_target = c.downscale;
        s.scan_fps_target = c.fps;
        const ScanRequestChoices got = scan_request_choices(s);
        SCOPED_TRACE(c.want_provider + " " + c.want_model.value_or("none"));
        EXPECT_EQ(got.provider, c.want_provider);
        EXPECT_EQ(got.model_override, c.want_model);
        EXPECT_EQ(got.height, c.want_height);
        EXPECT_EQ(got.fps, c.want_fps);
    }
}

TEST(StartScan, AProviderWithoutAKeyIsRefusedWithOneStatusAndAnEnvironmentKeyLetsItStart) {
    testing::ScopedEnv twelvelabs_key("TWELVELABS_API_KEY", std::nullopt);
    ScanFixture f;
    const fs::path clip = f.dir.path() / "lap.mp4";
    std::ofstream(clip) << "x";
    // No provider has a key, so the lists offer the chosen one alone and Start refuses it.
    f.set([](DesktopHome& h) {
        h.settings.provider = AnalysisProvider::TwelveLabs;
        h.settings.twelvelabs_api_key = "  ";
        h.settings.gemini_api_key.clear();
    });
    f.set_path(clip.string());
    f.start();
    const std::string refusal = "No TwelveLabs API key. Add one in Settings \u2192 Providers or set TWELVELABS_API_KEY.";
    EXPECT_FALSE(f.h().scan.scan_running);
    EXPECT_EQ(f.h().scan.scan_phase, ScanRunState::Failed);
    EXPECT_EQ(f.h().scan.scan_error, refusal);
    EXPECT_EQ(f.h().scan.scan_status, "Scan failed: " + refusal);
    EXPECT_EQ(f.scans->count(), 0u);
    EXPECT_EQ(read_text(f.config.log_path).find("[desktop.scan] start"), std::string::npos) << "nothing started";
    const ScanOverlaySummary summary = build_scan_overlay_summary(f.h());
    ASSERT_EQ(summary.issues.size(), 1u) << "one message, not one per file";
    EXPECT_EQ(summary.issues[0].message, refusal);

    // The local server needs none; a TwelveLabs key from the environment is enough.
    f.set([](DesktopHome& h) { h.settings.provider = AnalysisProvider::LocalPi; });
    f.start();
    EXPECT_EQ(f.scans->wait_for(1).provider, "local_pi");
    f.act([](DesktopHome& h, Context<DesktopHome>&) { return h.scan.scan_running = false; });
    testing::ScopedEnv environment_key("TWELVELABS_API_KEY", "tl-environment-key");
    f.set([](DesktopHome& h) { h.settings.provider = AnalysisProvider::TwelveLabs; });
    f.start();
    EXPECT_EQ(f.scans->wait_for(2).provider, "twelvelabs");
}

TEST(StartScan, TheStartLineWritesNoneForWhatTheRequestLeavesOutAndNoSecrets) {
    ScanFixture f;
    const fs::path missing = f.dir.path() / "nowhere";
    f.set([&](DesktopHome& h) {
        h.settings.scan_automatic_location_matching = true;
        h.settings.scan_replace_ts_with_mp4 = false;
        h.settings.scan_downscale_target = ScanDownscaleTarget::Original;
        h.settings.scan_fps_target = ScanFpsTarget::Original;
        h.database_url = "libsql://pilot:hunter2@db.example/orvane?authToken=tok-secret";
        h.auth_token = "tok-secret";
        // A share the path is not on: an unreachable path outside it starts without a reconnect.
        h.settings.scan_path_network_volume = ScanPathNetworkVolume{"/mnt/elsewhere", "smb://nas/elsewhere"};
    });
    f.set_path(missing.string());
    f.start();
    ScanRequest& request = f.scans->wait_for(1);
    EXPECT_TRUE(request.location_matching);
    EXPECT_EQ(request.location_matching_params.anchor_frames, 5u);
    EXPECT_EQ(request.location_matching_params.candidate_frames, 24u);
    EXPECT_EQ(request.location_matching_params.embedding_dimensions, 768u);
    EXPECT_FLOAT_EQ(request.location_matching_params.min_frame_score, 0.75f);
    const std::string log = f.log();
    EXPECT_NE(log.find("start path='" + missing.string() +
                       "' provider='gemini' overwrite=false replace_ts_with_mp4=false location_matching=true "
                       "fps=None height=None model_override=None db='"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("preflight"), std::string::npos);
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
    EXPECT_EQ(log.find("tok-secret"), std::string::npos);
}

//! A fake gio first on PATH that records its arguments and runs the given lines.
class ScanPreflight : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "/usr/bin:/bin";
        fs::create_directories(bin_);
        root_ = f_.dir.path() / "share";
        scan_path_ = (root_ / "fpv").string();
    }
    void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }
    void fake_gio(const std::string& body) {
        const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record_.string() +
                                   "'; done\n" + body + "\n";
        ASSERT_TRUE(write_file_atomically(bin_ / "gio", script));
        ::chmod((bin_ / "gio").c_str(), 0755);
        ::setenv("PATH", (bin_.string() + ":" + saved_path_).c_str(), 1);
    }
    void use_virtual_clock(std::chrono::milliseconds command_timeout) {
        f_.h().scan.scan_hooks.reconnect = [this, command_timeout](std::string_view path,
                                                                   const ScanPathNetworkVolume& v) {
            return reconnect_scan_volume(path, v, clock_, command_timeout);
        };
    }
    void start_with(const std::string& url) {
        f_.set([&](DesktopHome& h) { h.settings.scan_path_network_volume = ScanPathNetworkVolume{root_.string(), url}; });
        f_.set_path(scan_path_);
        f_.start();
    }
    std::string recorded() const { return fs::exists(record_) ? read_text(record_) : ""; }

    ScanFixture f_;
    fs::path bin_ = f_.dir.path() / "bin";
    fs::path record_ = f_.dir.path() / "argv.log";
    fs::path root_;
    std::string scan_path_;
    std::string saved_path_;
    testing::FakeClock clock_;
};

TEST_F(ScanPreflight, AShareThatComesBackStartsTheScan) {
    // The real clock: the share appears half a second after the mount request.
    fake_gio("(sleep 0.5; mkdir -p '" + scan_path_ + "') >/dev/null 2>&1 &");
    start_with("smb://nas/share");
    ScanRequest& request = f_.scans->wait_for(1);
    EXPECT_EQ(request.path, scan_path_);
    EXPECT_EQ(recorded(), "mount\n--\nsmb://nas/share\n");
    EXPECT_TRUE(f_.h().scan.scan_running);
    EXPECT_NE(f_.log().find("preflight remount path='" + scan_path_ + "' root='" + root_.string() +
                            "' remount_url='smb://nas/share'"),
              std::string::npos);
}

TEST_F(ScanPreflight, AShareThatStaysAwayFailsTheStartOnTheWorkerAndHidesThePassword) {
    fake_gio("exit 0");
    use_virtual_clock(kRemountCommandTimeout);
    start_with("smb://pilot:hunter2@nas/share?sec=ntlm");
    f_.wait_until_scan_ends();
    const std::string shown = "smb://pilot@nas/share";
    const std::string error = "Tried to reactivate network drive '" + shown + "' for '" + scan_path_ +
                              "', but the mounted volume did not come back.";
    const DesktopHome& h = f_.h();
    EXPECT_FALSE(h.scan.scan_running);
    EXPECT_EQ(h.scan.scan_phase, ScanRunState::Failed);
    EXPECT_EQ(h.scan.scan_error, error);
    EXPECT_EQ(h.scan.scan_status, "Scan failed: " + error);
    EXPECT_EQ(h.settings.scan_path, scan_path_);
    EXPECT_EQ(f_.scans->count(), 0u);
    EXPECT_EQ(recorded(), "mount\n--\nsmb://pilot:hunter2@nas/share?sec=ntlm\n") << "the command gets the whole URL";
    const std::string log = f_.log();
    EXPECT_NE(log.find("remount_url='" + shown + "'"), std::string::npos) << log;
    EXPECT_NE(log.find("preflight failed error='" + error + "'"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
}

TEST_F(ScanPreflight, AMountRequestThatHangsIsEnded) {
    fake_gio("exec sleep 30");
    use_virtual_clock(200ms);
    start_with("smb://nas/share");
    f_.wait_until_scan_ends();
    EXPECT_EQ(f_.h().scan.scan_error, "Tried to reactivate network drive 'smb://nas/share' for '" + scan_path_ +
                                          "', but the reconnect request failed: timed out after 0.2 s");
    EXPECT_EQ(f_.scans->count(), 0u);
}

TEST_F(ScanPreflight, AUrlThatIsNoNetworkShareRunsNoCommand) {
    fake_gio("exit 0");
    use_virtual_clock(kRemountCommandTimeout);
    for (const std::string url : {"-oProxyCommand=touch /tmp/x", "file:///etc", "http://nas/share"}) {
        SCOPED_TRACE(url);
        start_with(url);
        f_.wait_until_scan_ends();
        EXPECT_EQ(f_.h().scan.scan_error,
                  "Stored network drive reconnect details do not match the scan path: " + scan_path_);
    }
    EXPECT_EQ(recorded(), "");
}

// The scan form --------------------------------------------------------------------------------

std::vector<std::string> row_texts(ScanFixture& f, std::string_view name) {
    std::vector<std::string> out;
    for (std::size_t i = 0; f.t.find(element_id(name, i)) != nullptr; ++i) out.push_back(f.t.text_of(element_id(name, i)));
    return out;
}

void open_form_popover(ScanFixture& f, std::string_view prefix) {
    f.set([&](DesktopHome& h) {
        h.scan.scan_overlay_state = ScanOverlayState::Expanded;
        h.open_popovers.close_all();
        h.open_popovers.open(dropdown_popover_id(prefix));
    });
}

TEST(ScanForm, TheModelListFollowsTheConfiguredKeys) {
    struct Case {
        const char* gemini;
        const char* twelvelabs;
        AnalysisProvider provider;
        std::vector<std::string> rows;
    };
    const std::vector<std::string> gemini = {"Gemini / gemini-3.1-flash-lite", "Gemini / gemini-3.5-flash",
                                             "Gemini / gemini-3.1-pro-preview"};
    const std::vector<std::string> twelvelabs = {"TwelveLabs / pegasus1.5", "TwelveLabs / pegasus1.2"};
    std::vector<std::string> both = gemini;
    both.insert(both.end(), twelvelabs.begin(), twelvelabs.end());
    const std::vector<Case> cases = {
        {"", "tl-key", AnalysisProvider::Gemini, twelvelabs},
        {"g-key", "tl-key", AnalysisProvider::TwelveLabs, both},
        {"", " ", AnalysisProvider::TwelveLabs, twelvelabs},
        {"", "", AnalysisProvider::Gemini, gemini},
    };
    ScanFixture f;
    for (const Case& c : cases) {
        f.set([&](DesktopHome& h) {
            h.settings.gemini_api_key = c.gemini;
            h.settings.twelvelabs_api_key = c.twelvelabs;
            h.settings.provider = c.provider;
        });
        open_form_popover(f, "video-library-scan-model");
        EXPECT_EQ(row_texts(f, "video-library-scan-model-option"), c.rows) << c.gemini << "|" << c.twelvelabs;
    }
}

TEST(ScanForm, TwelveLabsShowsItsEffectiveDownscaleAndStoresNothingUntilARowIsChosen) {
    ScanFixture f;
    f.set([](DesktopHome& h) {
        h.settings.provider = AnalysisProvider::TwelveLabs;
        h.settings.twelvelabs_api_key = "tl-key";
        h.settings.scan_downscale_target = ScanDownscaleTarget::P240;
    });
    open_form_popover(f, "video-library-scan-downscale");
    EXPECT_EQ(f.t.text_of("video-library-scan-downscale-dropdown"), "360p");
    EXPECT_EQ(row_texts(f, "video-library-scan-downscale-option"), (std::vector<std::string>{"480p", "360p"}));
    EXPECT_EQ(f.h().settings.scan_downscale_target, ScanDownscaleTarget::P240);
    f.t.click(element_id("video-library-scan-downscale-option", 0));
    EXPECT_EQ(f.h().settings.scan_downscale_target, ScanDownscaleTarget::P480);

    // With Gemini the same label sits at position 2.
    f.set([](DesktopHome& h) { h.settings.provider = AnalysisProvider::Gemini; });
    open_form_popover(f, "video-library-scan-downscale");
    EXPECT_EQ(f.t.text_of(element_id("video-library-scan-downscale-option", 2)), "360p");

    open_form_popover(f, "video-library-scan-fps");
    EXPECT_EQ(row_texts(f, "video-library-scan-fps-option"),
              (std::vector<std::string>{"Original", "20", "10", "5", "1"}));
}

TEST(ScanForm, ChoosingAModelRowStoresItsProviderFixesTheDownscaleAndCopiesTheKey) {
    ScanFixture f;
    f.set([](DesktopHome& h) {
        h.settings.gemini_api_key = "g-key";
        h.settings.twelvelabs_api_key = "tl-key";
        h.settings.scan_effort_mode = ScanEffortMode::Max;
        h.settings.scan_downscale_target = ScanDownscaleTarget::Original;
    });
    open_form_popover(f, "video-library-scan-model");
    f.t.click(element_id("video-library-scan-model-option", 4));  // TwelveLabs / pegasus1.2
    DesktopSettings s = f.h().settings;
    EXPECT_EQ(s.provider, AnalysisProvider::TwelveLabs);
    EXPECT_EQ(s.scan_twelvelabs_model_mode, ScanTwelveLabsModelMode::Pegasus12);
    EXPECT_EQ(s.scan_downscale_target, ScanDownscaleTarget::P360);
    EXPECT_EQ(s.scan_effort_mode, ScanEffortMode::Max);
    EXPECT_EQ(s.provider_api_key, "tl-key");
    EXPECT_NE(read_text(f.config.settings_path).find("\"scan_twelvelabs_model_mode\": \"pegasus12\""), std::string::npos);
    EXPECT_EQ(f.t.text_of("video-library-scan-model-dropdown"), "TwelveLabs / pegasus1.2");

    open_form_popover(f, "video-library-scan-model");
    f.t.click(element_id("video-library-scan-model-option", 1));  // Gemini / gemini-3.5-flash
    s = f.h().settings;
    EXPECT_EQ(s.provider, AnalysisProvider::Gemini);
    EXPECT_EQ(s.scan_effort_mode, ScanEffortMode::Normal);
    EXPECT_EQ(s.scan_twelvelabs_model_mode, ScanTwelveLabsModelMode::Pegasus12);
    EXPECT_EQ(s.scan_downscale_target, ScanDownscaleTarget::P360);
    EXPECT_EQ(s.provider_api_key, "g-key");
}

TEST(ScanForm, TheControlsWriteTheirSettingsAndABlankPathDisablesStart) {
    ScanFixture f;
    f.set([](DesktopHome& h) { h.scan.scan_overlay_state = ScanOverlayState::Expanded; });
    f.set_path("  ");
    EXPECT_TRUE(f.disabled("video-library-scan-start-stop"));
    f.set_path("/clips");
    EXPECT_FALSE(f.disabled("video-library-scan-start-stop"));

    f.t.click("video-library-scan-path-target-file");
    EXPECT_EQ(f.h().settings.scan_path_target, ScanPathTarget::File);
    f.t.click("video-library-scan-path-target-directory");
    EXPECT_EQ(f.h().settings.scan_path_target, ScanPathTarget::Directory);
    const bool overwrite = f.h().settings.scan_overwrite_existing;
    f.t.click("video-library-scan-overwrite-existing");
    EXPECT_EQ(f.h().settings.scan_overwrite_existing, !overwrite);
    const bool replace = f.h().settings.scan_replace_ts_with_mp4;
    f.t.click("video-library-scan-replace-ts-with-mp4");
    EXPECT_EQ(f.h().settings.scan_replace_ts_with_mp4, !replace);
    EXPECT_NE(read_text(f.config.settings_path).find("\"scan_path_target\": \"directory\""), std::string::npos);
}

// The path chooser's answer ----------------------------------------------------------------------

TEST(ScanPathChooser, TheAnswerIsTrimmedStoredWithItsShareOrIgnored) {
    ScanFixture f;
    const fs::path root = fs::canonical(f.dir.path());
    fs::create_directories(root / "share" / "clips");
    fs::create_directories(root / "local");
    const std::vector<platform::MountEntry> mounts = {{"/", "ext4", "/dev/sda1"},
                                                      {(root / "share").string(), "cifs", "//nas/Drone"}};
    f.h().scan.scan_hooks.detect_volume = [mounts](std::string_view path) {
        return detect_network_volume(path, mounts);
    };
    const auto answer = [&](platform::PathPromptReply reply) {
        f.act([&](DesktopHome& h, Context<DesktopHome>& cx) {
            choose_scan_path(h, std::move(reply), cx);
            return 0;
        });
    };
    f.set([](DesktopHome& h) {
        h.scan.scan_phase = ScanRunState::Completed;
        h.scan.scan_overlay_state = ScanOverlayState::Expanded;
    });

    answer(std::vector<fs::path>{root / "share" / "clips"});
    // The share is looked up on a worker; the frame drains its answer.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((f.h().scan.scan_volume_results || f.h().scan.scan_volume_wanted_path) &&
           std::chrono::steady_clock::now() < deadline) {
        f.t.draw(false);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(f.h().settings.scan_path_network_volume,
              (ScanPathNetworkVolume{(root / "share").string(), "smb://nas/Drone"}));
    EXPECT_EQ(f.h().scan.scan_status, "Scan path selected");
    EXPECT_EQ(f.h().scan.scan_phase, ScanRunState::Completed);
    EXPECT_EQ(f.h().scan.scan_overlay_state, ScanOverlayState::Expanded);

    answer(std::vector<fs::path>{(root / "local").string() + "\n"});
    EXPECT_EQ(f.h().settings.scan_path, (root / "local").string());
    EXPECT_EQ(f.h().inputs.scan_path.state.text, (root / "local").string());
    EXPECT_EQ(f.h().settings.scan_path_network_volume, std::nullopt);
    const std::string saved = read_text(f.config.settings_path);

    struct Case {
        platform::PathPromptReply reply;
        std::string status;
    };
    const std::vector<Case> unchanged = {
        {platform::PathPromptCancelled{}, "Scan path selected"},
        {std::vector<fs::path>{"  \n"}, "Scan path selected"},
        {platform::PathPromptClosed{}, "Scan path selection failed: oneshot canceled"},
        {platform::PathPromptFailed{"No file chooser is available."},
         "Scan path selection failed: No file chooser is available."},
    };
    for (const Case& c : unchanged) {
        answer(c.reply);
        EXPECT_EQ(f.h().scan.scan_status, c.status);
        EXPECT_EQ(f.h().settings.scan_path, (root / "local").string());
        EXPECT_EQ(read_text(f.config.settings_path), saved);
    }
}

TEST(ScanPathChooser, ChooseAsksForTheTargetKindAndAppliesTheAnswer) {
    ScanFixture f;
    const fs::path clips = f.dir.path() / "clips";
    fs::create_directories(clips);
    f.prompt->reply = std::vector<fs::path>{clips};
    f.set([](DesktopHome& h) {
        h.scan.scan_overlay_state = ScanOverlayState::Expanded;
        h.settings.scan_path_target = ScanPathTarget::File;
    });
    f.t.click("video-library-scan-choose-path");
    for (int i = 0; i < 200 && f.h().scan.scan_status != "Scan path selected"; ++i) {
        f.t.run_until_parked();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(f.h().inputs.scan_path.state.text, clips.string());
    std::lock_guard lock(f.prompt->mutex);
    ASSERT_EQ(f.prompt->asked.size(), 1u);
    EXPECT_TRUE(f.prompt->asked[0].files);
    EXPECT_FALSE(f.prompt->asked[0].directories);
    EXPECT_FALSE(f.prompt->asked[0].multiple);
    EXPECT_EQ(f.prompt->asked[0].prompt, "Choose");
}

// The overlay summary --------------------------------------------------------------------------

ScanActivityEntry entry(std::string job, ActivityState state, std::optional<std::string> error = std::nullopt) {
    ScanActivityEntry e = queued_activity_entry(std::nullopt, job, "run-" + job, "gemini-3.5-flash");
    e.state = state;
    e.error = std::move(error);
    return e;
}

TEST(ScanOverlaySummary, ATableOfStates) {
    struct Case {
        const char* name;
        std::function<void(DesktopHome&)> setup;
        std::string title;
        std::string glyph;
        std::string progress;
        ui::Hsla accent;
    };
    const Hsla green = widgets::palette_color("green", 500);
    const Hsla red = widgets::palette_color("red", 500);
    const Hsla yellow = widgets::palette_color("yellow", 600);
    const Hsla neutral = widgets::palette_color("neutral", 700);
    const auto file_error_end = [](ScanPathTarget target) {
        return [target](DesktopHome& h) {
            h.settings.scan_path_target = target;
            h.scan.scan_phase = ScanRunState::FileError;
            h.scan.scan_total = h.scan.scan_processed = 3;
            h.scan.scan_error = "Broken file";
            h.scan.scan_issues.push_back({"/c/a.mp4", "Broken file", "moov atom not found", {}});
        };
    };
    const std::vector<Case> cases = {
        {"a folder scan that counted every file", file_error_end(ScanPathTarget::Directory), "File error: Broken file",
         "✓", "0/0", green},
        {"a single file that failed", file_error_end(ScanPathTarget::File), "File error: Broken file", "X", "0/0", red},
        {"a finished reanalysis outlives a later scan",
         [](DesktopHome& h) {
             h.scan.scan_phase = ScanRunState::Completed;
             h.scan.activity_entries.push_back(entry("a", ActivityState::Completed));
         },
         "Re-analysis complete", "✓", "0/0", green},
        {"a single reanalysis",
         [](DesktopHome& h) {
             h.reanalysis.reanalysis_running = true;
             h.scan.activity_entries.push_back(entry("a", ActivityState::Running));
         },
         "Re-analysis in progress", "", "0/1", yellow},
        {"a campaign of five with two done",
         [](DesktopHome& h) {
             h.reanalysis.reanalysis_running = true;
             h.reanalysis.reanalyze_campaign.total = 5;
             h.reanalysis.reanalyze_campaign.completed = 2;
             h.scan.activity_entries.push_back(entry("a", ActivityState::Running));
         },
         "Re-analysis in progress", "", "2/5", yellow},
        {"completed above total is clamped",
         [](DesktopHome& h) {
             h.reanalysis.reanalysis_running = true;
             h.reanalysis.reanalyze_campaign.total = 2;
             h.reanalysis.reanalyze_campaign.completed = 7;
         },
         "Re-analysis in progress", "", "2/2", widgets::palette_color("neutral", 700)},
        {"a running scan without a total",
         [](DesktopHome& h) {
             h.scan.scan_running = true;
             h.scan.scan_phase = ScanRunState::Scanning;
         },
         "Scanning", "", "0/1", neutral},
        {"backing off with a detail",
         [](DesktopHome& h) {
             h.scan.scan_running = true;
             h.scan.scan_phase = ScanRunState::BackingOff;
             h.scan.scan_error = "  Retrying in 5s  ";
         },
         "Retrying in 5s", "", "0/1", yellow},
        {"backing off without one",
         [](DesktopHome& h) {
             h.scan.scan_running = true;
             h.scan.scan_phase = ScanRunState::BackingOff;
         },
         "Backing off", "", "0/1", yellow},
    };
    for (const Case& c : cases) {
        DesktopHome h;
        c.setup(h);
        const ScanOverlaySummary s = build_scan_overlay_summary(h);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.glyph, c.glyph);
        EXPECT_EQ(s.progress_text, c.progress);
        EXPECT_EQ(s.accent_color, c.accent);
    }
}

TEST(ScanOverlaySummary, IssuesComeInTheirThreeGroupsWithTheirDetailsAndHints) {
    DesktopHome h;
    const std::string raw = "ffmpeg: " + std::string(150, '.') + " moov atom not found";
    h.scan.scan_phase = ScanRunState::Failed;
    h.scan.scan_error = raw;
    h.scan.scan_issues.push_back({"/c/a.mp4", "Same", "Same", {}});
    h.scan.activity_entries.push_back(entry("new", ActivityState::Failed, "quota exceeded"));
    h.scan.activity_entries.push_back(entry("ok", ActivityState::Completed));
    h.scan.activity_entries.push_back(entry("old", ActivityState::Failed));
    const ScanOverlaySummary s = build_scan_overlay_summary(h);
    ASSERT_EQ(s.issues.size(), 4u);
    EXPECT_EQ(s.issues[0].title, "Scan failed");
    EXPECT_EQ(s.issues[0].detail, raw);
    EXPECT_FALSE(s.issues[0].hints.empty());
    EXPECT_EQ(s.issues[1].title, "/c/a.mp4");
    EXPECT_EQ(s.issues[1].detail, std::nullopt) << "a detail equal to the message is left out";
    EXPECT_EQ(s.issues[2].title, "run-new") << "a job without details is named by its run";
    EXPECT_EQ(s.issues[3].title, "run-old");
    EXPECT_EQ(s.issues[3].message, describe_provider_error("Queued (gemini-3.5-flash)"))
        << "without an error its status text tells";
    EXPECT_EQ(s.section_label, "Recent issues");
    EXPECT_EQ(s.top_label, "Activity");
}

TEST(ScanOverlay, TheHandlersFollowTheTransitionTableAndAnIdlePillIsNotDrawn) {
    ScanFixture f;
    const auto state = [&] { return f.h().scan.scan_overlay_state; };
    const auto run = [&](void (*handler)(DesktopHome&, HomeContext&)) {
        f.act([&](DesktopHome& h, HomeContext& cx) {
            handler(h, cx);
            return 0;
        });
    };
    run(expand_scan_overlay);
    EXPECT_EQ(state(), ScanOverlayState::Expanded);
    EXPECT_NE(f.t.find("video-library-scan-form"), nullptr);
    run(collapse_scan_overlay);
    EXPECT_EQ(state(), ScanOverlayState::Hidden) << "nothing to report";

    f.set([](DesktopHome& h) { h.scan.scan_overlay_state = ScanOverlayState::Collapsed; });
    EXPECT_EQ(f.t.find("scan-overlay"), nullptr) << "collapsed with nothing to report draws nothing";

    f.set([](DesktopHome& h) {
        h.scan.scan_running = true;
        h.scan.scan_phase = ScanRunState::Scanning;
        h.scan.scan_overlay_state = ScanOverlayState::Expanded;
    });
    EXPECT_EQ(f.t.find("video-library-scan-form"), nullptr) << "no form while a scan runs";
    EXPECT_EQ(f.t.find("scan-overlay-close"), nullptr);
    f.t.press("escape");
    EXPECT_EQ(state(), ScanOverlayState::Expanded) << "escape leaves a running overlay alone";
    run(close_scan_overlay);
    EXPECT_EQ(state(), ScanOverlayState::Collapsed);
    EXPECT_NE(f.t.find("scan-overlay-expand"), nullptr);
    EXPECT_EQ(f.t.find("scan-overlay-dismiss-collapsed"), nullptr);
    f.t.click("scan-overlay-expand");
    EXPECT_EQ(state(), ScanOverlayState::Expanded);
    run(collapse_scan_overlay);
    EXPECT_EQ(state(), ScanOverlayState::Collapsed);

    f.set([](DesktopHome& h) { h.scan.scan_running = false; });
    f.t.click("scan-overlay-dismiss-collapsed");
    EXPECT_EQ(state(), ScanOverlayState::Hidden);
}

// The activity controls --------------------------------------------------------------------------

TEST(ScanActivity, StopIsDisabledWhileStoppingAndASecondPressAfterProgressStopsAgain) {
    ScanFixture f;
    const auto flag = std::make_shared<std::atomic<bool>>(false);
    f.set([&](DesktopHome& h) {
        h.scan.scan_running = true;
        h.scan.scan_phase = ScanRunState::Scanning;
        h.scan.scan_stop_request = flag;
        h.scan.scan_error = "a notice";
        h.scan.scan_overlay_state = ScanOverlayState::Expanded;
    });
    f.t.click("video-library-stop-scan-activity");
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(f.h().scan.scan_phase, ScanRunState::Stopping);
    EXPECT_EQ(f.h().scan.scan_status, "Stopping scan...");
    EXPECT_FALSE(f.h().scan.scan_error);
    EXPECT_TRUE(f.disabled("video-library-stop-scan-activity"));
    EXPECT_EQ(f.t.text_of("scan-activity-stop-notice"), "Stop requested. Scan will stop after current video.");

    flag->store(false);
    f.set([](DesktopHome& h) { h.scan.scan_phase = ScanRunState::Scanning; });  // a later progress message
    EXPECT_FALSE(f.disabled("video-library-stop-scan-activity"));
    f.t.click("video-library-stop-scan-activity");
    EXPECT_TRUE(flag->load());
    const std::string log = f.log();
    const std::size_t first = log.find("stop requested");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find("stop requested", first + 1), std::string::npos);

    // Without a flag a press changes nothing.
    f.set([](DesktopHome& h) {
        h.scan.scan_stop_request.reset();
        h.scan.scan_phase = ScanRunState::Scanning;
        h.scan.scan_status = "Scanning (1/2)";
    });
    f.t.click("video-library-stop-scan-activity");
    EXPECT_EQ(f.h().scan.scan_phase, ScanRunState::Scanning);
    EXPECT_EQ(f.h().scan.scan_status, "Scanning (1/2)");
}

TEST(ScanActivity, CancellingACampaign) {
    ScanFixture f;
    const auto cancel = [&] {
        f.act([](DesktopHome& h, HomeContext& cx) {
            cancel_reanalyze_campaign(h, cx);
            return 0;
        });
    };
    cancel();
    EXPECT_EQ(f.h().tools.analysis_status, "No active reanalyze campaign");
    EXPECT_FALSE(f.h().reanalysis.reanalyze_campaign.cancel_requested);

    f.set([](DesktopHome& h) {
        h.reanalysis.reanalysis_running = true;
        h.reanalysis.reanalyze_campaign.total = 3;
        h.reanalysis.reanalyze_campaign.queue.push_back({"job-2", {}});
        h.scan.activity_entries.push_back(entry("job-1", ActivityState::Running));
        h.scan.scan_overlay_state = ScanOverlayState::Expanded;
    });
    f.t.click("video-library-cancel-reanalyze-campaign");
    EXPECT_TRUE(f.h().reanalysis.reanalyze_campaign.cancel_requested);
    EXPECT_TRUE(f.h().reanalysis.reanalyze_campaign.queue.empty());
    EXPECT_EQ(f.h().tools.analysis_status, "Cancel requested. Campaign will stop after current video.");
    EXPECT_TRUE(f.disabled("video-library-cancel-reanalyze-campaign"));
    EXPECT_EQ(f.t.text_of("scan-activity-stop-notice"), "Stop requested. Campaign will stop after current video.");
}

TEST(ScanActivity, ClearHistoryKeepsTheScanCountsAndHidesACollapsedPill) {
    ScanFixture f;
    f.set([](DesktopHome& h) {
        h.scan.scan_running = true;
        h.scan.scan_overlay_state = ScanOverlayState::Collapsed;
    });
    f.act([](DesktopHome& h, HomeContext& cx) {
        clear_activity_history(h, cx);
        return 0;
    });
    EXPECT_EQ(f.h().scan.scan_status, "Cannot clear history while analysis is running");

    f.set([](DesktopHome& h) {
        h.scan.scan_running = false;
        h.scan.scan_phase = ScanRunState::FileError;
        h.scan.scan_processed = h.scan.scan_total = 2;
        h.scan.scan_error = "Broken";
        h.scan.scan_issues.push_back({"/c/a.mp4", "Broken", "Broken", {}});
        h.scan.scan_issues.push_back({"/c/a.mp4", "Broken", "Broken", {}});
        h.scan.activity_entries.push_back(entry("a", ActivityState::Completed));
        h.scan.scan_overlay_state = ScanOverlayState::Expanded;
    });
    // Equal issues still get their own rows.
    EXPECT_NE(f.t.find(element_id("scan-overlay-issue-row", 0)), nullptr);
    EXPECT_NE(f.t.find(element_id("scan-overlay-issue-row", 1)), nullptr);
    f.t.click("video-library-clear-activity-history");
    const DesktopHome& h = f.h();
    EXPECT_TRUE(h.scan.activity_entries.empty());
    EXPECT_TRUE(h.scan.scan_issues.empty());
    EXPECT_FALSE(h.scan.scan_error);
    EXPECT_EQ(h.scan.scan_status, "Activity history cleared");
    EXPECT_EQ(h.scan.scan_phase, ScanRunState::FileError);
    EXPECT_EQ(h.scan.scan_total, 2u);
    EXPECT_EQ(h.scan.scan_overlay_state, ScanOverlayState::Expanded);
    f.set([](DesktopHome& h) { h.scan.scan_overlay_state = ScanOverlayState::Collapsed; });
    f.act([](DesktopHome& h, HomeContext& cx) {
        clear_activity_history(h, cx);
        return 0;
    });
    EXPECT_EQ(f.h().scan.scan_overlay_state, ScanOverlayState::Hidden);
}

TEST(ScanActivity, ALongIssueListBuildsOnlyTheRowsInViewEachAtItsOwnHeight) {
    ScanFixture f;
    f.set([](DesktopHome& h) {
        h.scan.scan_phase = ScanRunState::FileError;
        h.scan.scan_processed = h.scan.scan_total = 500;
        for (int i = 0; i < 500; ++i) {
            ScanFileIssue issue{"/c/" + std::to_string(i) + ".mp4", "Broken", "Broken", {}};
            if (i % 3 == 0) issue.raw_message = "ffmpeg exited 1";
            if (i % 5 == 0) issue.hints = {"one", "two", "three", "four"};
            // Long texts wrap: a path without spaces breaks inside the word.
            if (i % 2 == 1) {
                issue.raw_message = "/media/pilot/SDCARD/DCIM/100GOPRO/" + std::string(90, 'G') + ".MP4 is unreadable";
                issue.hints = {"Copy the file off the memory card and add it again; a card that drops out while "
                               "reading gives this error for every file on it."};
            }
            h.scan.scan_issues.push_back(std::move(issue));
        }
        h.scan.scan_overlay_state = ScanOverlayState::Expanded;
    });
    const auto built = [&] {
        std::vector<int> rows;
        for (int i = 0; i < 500; ++i) {
            if (f.t.find(element_id("scan-overlay-issue-row", i)) != nullptr) rows.push_back(i);
        }
        return rows;
    };
    const Bounds list = f.t.bounds_of("scan-overlay-issues");
    const Bounds card = f.t.bounds_of("scan-overlay");
    EXPECT_LE(list.bottom(), card.bottom());
    std::vector<int> rows = built();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), 0);
    EXPECT_LT(rows.size(), 10u);
    // Rows follow one another without gaps or overlaps, each as tall as its own lines.
    for (std::size_t k = 0; k + 1 < rows.size(); ++k) {
        const Bounds a = f.t.bounds_of(element_id("scan-overlay-issue-row", rows[k]));
        const Bounds b = f.t.bounds_of(element_id("scan-overlay-issue-row", rows[k + 1]));
        const ScanIssue issue = build_scan_overlay_summary(f.h()).issues[rows[k]];
        EXPECT_FLOAT_EQ(a.height, scan_issue_row_height(issue, f.t.window(), scan_issue_text_width(list.width)));
        EXPECT_NEAR(b.y - a.bottom(), 4.0f, 0.5f) << rows[k];
        // Every text shows whole inside its row, the long ones on several lines.
        const Element* row = f.t.find(element_id("scan-overlay-issue-row", rows[k]));
        ASSERT_NE(row, nullptr);
        std::vector<const Element*> texts;
        const std::function<void(const Element&)> walk = [&](const Element& e) {
            if (e.kind() == ElementKind::Text) texts.push_back(&e);
            for (const Element& c : e.children()) walk(c);
        };
        walk(*row);
        for (const Element* t : texts) {
            const Bounds box = t->layout().bounds;
            EXPECT_GE(box.x, a.x - 0.5f) << t->text_content();
            EXPECT_LE(box.right(), a.right() + 0.5f) << t->text_content();
            EXPECT_LE(box.bottom(), a.bottom() + 0.5f) << t->text_content();
            EXPECT_EQ(t->text_content().find("\u2026"), std::string::npos);
        }
        if (rows[k] % 2 == 1) {
            EXPECT_GE(a.height, 2 * 8 + 2 + 18 * 5) << "title, message, detail on two lines, hint";
        }
    }

    for (int i = 0; i < 200; ++i) f.t.scroll("scan-overlay-issues", {0, 400});
    rows = built();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), 499);
    EXPECT_LT(rows.size(), 10u);
    const Bounds last = f.t.bounds_of(element_id("scan-overlay-issue-row", 499));
    EXPECT_LE(last.bottom(), f.t.bounds_of("scan-overlay-issues").bottom() + 0.5f);
}

TEST(ScanActivity, AFailedJobIsMarkedInPlaceKeepingItsOtherResults) {
    DesktopHome h;
    ScanActivityEntry first = entry("job", ActivityState::Running);
    first.stage = PipelineStage::VideoAnalysis;
    first.result_text = "corr-1";
    first.new_run_id = "run-new";
    first.summary_changes = std::vector<RunSummaryRow>{};
    first.maneuver_changes.push_back({"flip", 1, 2});
    first.comparison_error = "x";
    h.scan.activity_entries.push_back(first);
    h.scan.activity_entries.push_back(entry("job", ActivityState::Running));
    mark_activity_failed(h, "job", "boom");
    mark_activity_failed(h, "other", "ignored");
    const ScanActivityEntry& e = h.scan.activity_entries[0];
    EXPECT_EQ(e.state, ActivityState::Failed);
    EXPECT_EQ(e.stage_text, "Failed (gemini-3.5-flash)");
    EXPECT_EQ(e.stage, std::nullopt);
    EXPECT_EQ(e.summary_changes, std::nullopt);
    EXPECT_TRUE(e.maneuver_changes.empty());
    EXPECT_EQ(e.comparison_error, std::nullopt);
    EXPECT_EQ(e.error, "boom");
    EXPECT_EQ(e.result_text, "corr-1");
    EXPECT_EQ(e.new_run_id, "run-new");
    EXPECT_EQ(h.scan.activity_entries[1].state, ActivityState::Running) << "only the first entry of the job";
}

}  // namespace
}  // namespace orvane::desktop
