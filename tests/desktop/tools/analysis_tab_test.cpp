// The Tools page in the headless context over a small SQLite library: the Reanalyze button,
// the scope count behind the start label and its disabled reasons, and the custom context
// editor with its save on the prompt worker.
#include "desktop/tools/analysis_tab.hpp"

#include "desktop/app.hpp"
#include "desktop/tools/custom_context.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/view_snapshot.hpp"
#include "processor/diagnostics.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/prompts.hpp"
#include "processor/persistence/schema.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"
#include "widgets/theme.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
namespace persistence = processor::persistence;
using namespace orvane::ui;

//! Writes `count` videos (of "vid-a", "vid-b", "vid-c"); "vid-b" has a blank source path.
void seed_library(const fs::path& file, int count) {
    // A failed ASSERT in this void helper leaves just the helper, so the test records the failure
    // and the fixture's constructor still runs on over a half-filled library.
    auto session = persistence::open_session(file.string(), std::nullopt);
    ASSERT_TRUE(session) << session.error();
    auto& db = *session->connection;
    ASSERT_TRUE(persistence::ensure_run_persistence_schema(db));
    const char* videos[] = {"vid-a", "vid-b", "vid-c"};
    for (int i = 0; i < count; ++i) {
        const std::string video = videos[i];
        // Times lie 100 seconds apart, which makes vid-a the oldest at 1718000000 and vid-c the
        // newest at 1718000200. The scope key checked further down lists the ids newest first and
        // relies on that.
        const std::string at = std::to_string(1718000000 + i * 100);
        // Three blanks instead of an empty string: the column is filled, so a count has to trim
        // the path before it can leave vid-b out.
        const std::string path = video == "vid-b" ? std::string("   ") : "/media/" + video + ".mp4";
        // The placeholder ?4 appears twice, so the first and last sighting get the same time.
        auto inserted = db.execute("INSERT INTO videos (video_id, input_path, input_file_name, first_seen_at, "
                                   "last_seen_at) VALUES (?1, ?2, ?3, ?4, ?4)",
                                   {video, path, video + ".mp4", at});
        ASSERT_TRUE(inserted) << inserted.error();
        // Each video gets one "ok" run of 120 seconds, under its own run id such as "run-vid-a".
        ASSERT_TRUE(db.execute("INSERT INTO video_outputs (video_id, run_id, schema_version, created_at, status, "
                               "output_format, artifact_uri, checksum_sha256, video_duration_seconds) VALUES (?1, ?2, "
                               "'1', ?3, 'ok', 'json', 'a.json', 'x', 120.0)",
                               {video, "run-" + video, at}));
    }
}

// Opens the main window over a seeded library and leaves it on the Analysis tab. Members are
// destroyed in reverse order, so the home handle goes before the app context and the temporary
// directory outlives both. The order of the fields therefore matters.
struct ToolsFixture {
    TempDir dir = testing::make_test_dir("orvane-tools-page-");
    TestAppContext t{Size{1280, 900}};
    DesktopStartupConfig config;
    DesktopPlatform platform;
    std::optional<fs::path> previous_log;
    Entity<DesktopHome> home;

    explicit ToolsFixture(int videos) {
        // The snapshot outlives a single window, so one left behind by an earlier test has to go
        // before this window opens.
        clear_view_snapshot();
        config = testing::startup_config_in(dir.path() / "orvane");
        // The library and the settings file must both be in place before open_main_window, whose
        // first refresh already reads them.
        seed_library(config.database.url, videos);
        // A range of "All" and a minimum of 0 seconds keep the 2024 timestamps and short runs from
        // being filtered out of the library rows.
        EXPECT_TRUE(write_file_atomically(config.settings_path, R"({"range": "All", "min_run_duration_seconds": 0})"));
        // Window creation goes to the test context, so no real window appears. The lambda keeps a
        // pointer to this fixture, which therefore must stay where it was constructed.
        platform.open_window = [this](const WindowOptions&, App::RootFn root) -> Result<Window*> {
            return &t.open_window(std::move(root));
        };
        // Read before it is overwritten, because the log path is shared by the whole process and
        // the destructor puts this value back.
        previous_log = processor::runtime_log_path();
        processor::set_runtime_log_path(dir.path() / "desktop.log");
        // A constructor can't use ASSERT, which returns a value from the function, so a failed
        // open is recorded with EXPECT and home stays unset.
        auto main = open_main_window(t.app(), platform, config);
        EXPECT_TRUE(main) << main.error();
        if (main) home = main->home;
        settle();
        // The first refresh can meet the tables the first selection's loads create ("database
        // is locked"); a second one reads the settled file.
        update([](DesktopHome& h, Context<DesktopHome>& cx) {
            if (h.last_refresh_error) h.request_data_refresh(DesktopRefreshKind::Full, cx);
        });
        // The tab is set through update(), which redraws and settles, so the page's elements can
        // be looked up as soon as the constructor ends.
        update([](DesktopHome& h, Context<DesktopHome>&) { h.set_home_tab(HomeTab::Analysis); });
    }
    ~ToolsFixture() {
        // The next test's window starts empty, as a new process would.
        clear_view_snapshot();
        // With no earlier path the empty one is set, so logging doesn't keep pointing into the
        // directory about to be deleted.
        processor::set_runtime_log_path(previous_log.value_or(fs::path()));
    }

    // Changes made through this reference notify nobody and draw no frame. Tests that change state
    // go through update() or update_and_draw() instead.
    DesktopHome& view() { return const_cast<DesktopHome&>(home.read(t.app())); }
    template <class F>
    void update(F&& fn) {
        // The tests assign fields directly, which the view can't notice by itself, so notify()
        // follows every change to get the page drawn again.
        home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
            fn(h, cx);
            cx.notify();
        });
        settle();
    }
    void settle() { EXPECT_TRUE(testing::settle_window(t)); }
    //! One update and one frame, for states that keep the window polling.
    template <class F>
    void update_and_draw(F&& fn) {
        // Draws once instead of settling: while a test holds a channel's sender open, the window
        // keeps polling the receiver and wouldn't come to rest.
        home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
            fn(h, cx);
            cx.notify();
        });
        t.draw();
    }
    // Reads the state from the drawn opacity. A missing element also gives false, so an
    // EXPECT_FALSE on this doesn't show that the button exists.
    [[nodiscard]] bool disabled(std::string_view id) const {
        const Element* e = t.find(id);
        return e != nullptr && e->style().opacity < 1.0f;
    }
    // A missing element gets its own marker, so it can't be mistaken for one drawn with empty
    // text.
    [[nodiscard]] std::string text(std::string_view id) const { return t.find(id) ? t.text_of(id) : "<absent>"; }
    //! The stored custom context, or "<none>" without a row.
    [[nodiscard]] std::string stored_context() const {
        // Opens its own session, so the answer comes from what was written to the file and not
        // from the view's state.
        auto session = persistence::open_session(config.database_url, std::nullopt);
        EXPECT_TRUE(session);
        auto rows = session->connection->query("SELECT prompt_text FROM prompt_overrides WHERE slot_key = 'user_rules'");
        if (!rows || !(*rows)->step().value_or(false)) return "<none>";
        return (*rows)->read_text(0).value_or("?");
    }
};

TEST(ToolsPage, AnEmptyLibraryCountsNoVideoAndSaysWhyStartIsDisabled) {
    ToolsFixture f(0);
    EXPECT_EQ(f.text("analysis-start-disabled"), "<absent>") << "the dialog is closed";
    EXPECT_EQ(f.text("analysis-status"), "<absent>") << "\"Prompt profile ready\" shows no line";
    f.t.click("analysis-reanalyze-campaign");
    // The click is followed by no settle(): an empty scope is answered on the spot, without
    // waiting for a worker's reply.
    const DesktopHome& h = f.view();
    EXPECT_TRUE(h.reanalysis.bulk_analyze_open);
    // An engaged optional holding 0 means "counted, none found"; an empty optional would mean that
    // no count is known, and gives a different label.
    EXPECT_EQ(h.reanalysis.campaign_scope_count, std::optional<std::uint64_t>(0));
    EXPECT_FALSE(h.reanalysis.campaign_scope_counting);
    EXPECT_FALSE(h.reanalysis.campaign_scope_results) << "no worker for an empty scope";
    EXPECT_EQ(campaign_start_label(h), "Start re-analysis (0 videos)");
    EXPECT_EQ(f.text("analysis-start-disabled"), "Start disabled: Select a video in Video Library");

    // Both pairs deduce to the same type because their string literals decay to const char*, which
    // the braced list needs. The first scope, SelectedVideo, was covered by the message just
    // above.
    for (const auto& [scope, reason] : {std::pair{ReanalyzeScope::AllVideos, "No videos in library"},
                                        std::pair{ReanalyzeScope::FilteredVideos,
                                                  "No videos match the current Video Library filters"}}) {
        // The init-capture makes an ordinary copy, since a structured binding itself can't be
        // captured by every compiler.
        f.update([scope = scope](DesktopHome& h, auto&) { h.reanalysis.reanalyze_scope = scope; });
        EXPECT_EQ(f.text("analysis-start-disabled"), std::string("Start disabled: ") + reason);
    }

    // The same button that opened the dialog closes it. The key is dropped with it, so the label
    // loses its number.
    f.t.click("analysis-reanalyze-campaign");
    EXPECT_FALSE(f.view().reanalysis.bulk_analyze_open);
    EXPECT_FALSE(f.view().reanalysis.campaign_scope_key) << "closing forgets the count";
    EXPECT_EQ(campaign_start_label(f.view()), "Start re-analysis");
}

TEST(ToolsPage, TheScopeCountsVideosWithASourcePathAndACampaignCountsNone) {
    ToolsFixture f(3);
    // The counts below mean nothing unless the three rows were loaded, so the test stops here and
    // prints the refresh error.
    ASSERT_EQ(f.view().library_rows.size(), 3u) << f.view().last_refresh_error.value_or("") << f.view().library_status;
    // vid-b is the one with the blank path, and its details are cleared. The count of 1 can
    // therefore come from the selected id alone.
    f.update([](DesktopHome& h, auto&) { h.selected_video_id = "vid-b"; h.selected_video_details.reset(); });
    f.t.click("analysis-reanalyze-campaign");
    f.settle();
    EXPECT_EQ(f.view().reanalysis.reanalyze_scope, ReanalyzeScope::SelectedVideo);
    EXPECT_EQ(campaign_start_label(f.view()), "Start re-analysis (1 video)") << "a selected id counts without details";

    // Nothing asks for a new count here: changing the scope and drawing the page is enough,
    // because the scope is part of the key.
    f.update([](DesktopHome& h, auto&) { h.reanalysis.reanalyze_scope = ReanalyzeScope::AllVideos; });
    // The key spells out the scope, the library ids and the selected id, so a change to one of
    // them makes the old count stale.
    EXPECT_EQ(f.view().reanalysis.campaign_scope_key,
              std::optional<std::string>("AllVideos|vid-c,vid-b,vid-a|vid-b|3"));
    EXPECT_EQ(campaign_start_label(f.view()), "Start re-analysis (2 videos)") << "vid-b has no source path";
    EXPECT_EQ(f.text("analysis-start-disabled"), "<absent>");
    EXPECT_FALSE(f.disabled("analysis-reanalyze-campaign"));
    EXPECT_EQ(f.text("analysis-reanalyze-campaign"), "Reanalyze");

    // A total of 3 is enough for the page to treat a campaign as running. The scope changes in the
    // same update, so the count of 2 from before can't simply be kept.
    f.update([](DesktopHome& h, auto&) {
        h.reanalysis.reanalyze_campaign.total = 3;
        h.reanalysis.reanalyze_scope = ReanalyzeScope::FilteredVideos;
    });
    // All three videos are in the library, yet the count is 0, because a running campaign replaces
    // the count instead of adding to it.
    EXPECT_EQ(f.view().reanalysis.campaign_scope_count, std::optional<std::uint64_t>(0));
    EXPECT_FALSE(f.view().reanalysis.campaign_scope_results) << "no worker while a campaign runs";
    EXPECT_EQ(f.text("analysis-start-disabled"), "Start disabled: Campaign is running");
    EXPECT_EQ(f.text("analysis-reanalyze-campaign"), "Reanalyzing");
    EXPECT_TRUE(f.disabled("analysis-reanalyze-campaign"));
}

TEST(ToolsPage, AnAnswerForAnotherKeyIsDroppedAndALostCountEndsCounting) {
    ToolsFixture f(3);
    // The test keeps the sending end and plays the count worker itself, so it decides when an
    // answer arrives and for which key.
    auto channel = make_channel<CampaignScopeCount>();
    f.update_and_draw([&](DesktopHome& h, auto&) {
        h.reanalysis.bulk_analyze_open = true;
        h.reanalysis.reanalyze_scope = ReanalyzeScope::AllVideos;
        // Computed after the scope is assigned, since the key contains the scope's name. In the
        // other order it would describe the previous scope.
        h.reanalysis.campaign_scope_key = campaign_scope_key(h);
        h.reanalysis.campaign_scope_counting = true;
        h.reanalysis.campaign_scope_results = std::move(channel.receiver);
        (void)channel.sender.send(CampaignScopeCount{7, "SelectedVideo|||3"});
    });
    // The frame has read the 7, but its key names SelectedVideo while the page waits for
    // AllVideos, so counting goes on as if nothing had come.
    EXPECT_TRUE(f.view().reanalysis.campaign_scope_counting);
    EXPECT_FALSE(f.view().reanalysis.campaign_scope_count);
    EXPECT_EQ(campaign_start_label(f.view()), "Start re-analysis (counting...)");

    // Copied out of the view, so the answer sent next carries exactly the key the page is waiting
    // for.
    const std::string key = *f.view().reanalysis.campaign_scope_key;
    f.update_and_draw([&](DesktopHome&, auto&) { (void)channel.sender.send(CampaignScopeCount{5, key}); });
    // The seeded library would give 2 for this scope, so a 5 can only have come through the
    // channel.
    EXPECT_EQ(f.view().reanalysis.campaign_scope_count, std::optional<std::uint64_t>(5));

    auto lost = make_channel<CampaignScopeCount>();
    f.update_and_draw([&](DesktopHome& h, auto&) {
        h.reanalysis.campaign_scope_counting = true;
        h.reanalysis.campaign_scope_count.reset();
        h.reanalysis.campaign_scope_results = std::move(lost.receiver);
        // Dropping the one sender closes the channel with nothing queued, which is how a worker
        // that died looks to the page.
        lost.sender = {};
    });
    EXPECT_FALSE(f.view().reanalysis.campaign_scope_counting);
    EXPECT_FALSE(f.view().reanalysis.campaign_scope_results);
    // After a lost count the label falls back to the form without a number; staying at
    // "counting..." would promise an answer that can't come.
    EXPECT_EQ(campaign_start_label(f.view()), "Start re-analysis");
}

TEST(ToolsPage, SavingTheCustomContextStoresItTrimmedAndABlankTextDeletesIt) {
    ToolsFixture f(0);
    EXPECT_EQ(f.text("analysis-user-context-input"), "<absent>") << "collapsed";
    f.t.click("analysis-user-context-toggle");
    EXPECT_EQ(f.text("analysis-user-context-toggle"), "Hide");
    EXPECT_TRUE(f.disabled("analysis-save-user-rules")) << "nothing typed";

    struct Case {
        const char* typed;
        const char* stored;
        const char* shown;
    };
    // The order matters: the first case leaves a row behind, and the second needs that row to show
    // that blank text deletes it.
    for (const Case c : {Case{"  I own HDZero only  \n", "I own HDZero only", "I own HDZero only"},
                         Case{" \n ", "<none>", ""}}) {
        SCOPED_TRACE(c.typed);
        // The text is put straight into the input's state. It differs from the saved context in
        // both cases, which is what enables Save.
        f.update([&](DesktopHome& h, auto&) { h.inputs.user_context.state.text = c.typed; });
        EXPECT_FALSE(f.disabled("analysis-save-user-rules"));
        f.t.click("analysis-save-user-rules");
        // The save runs on a worker, so its reply has to arrive and be drained before the state is
        // checked.
        f.settle();
        const DesktopHome& h = f.view();
        EXPECT_FALSE(h.tools.prompt_update_running);
        EXPECT_EQ(h.tools.analysis_status, "User Custom Context saved");
        EXPECT_FALSE(h.tools.analysis_status_detail);
        EXPECT_EQ(h.inputs.user_context.state.text, c.shown);
        EXPECT_EQ(h.tools.saved_custom_context, c.shown);
        EXPECT_EQ(f.stored_context(), c.stored);
        EXPECT_TRUE(f.disabled("analysis-save-user-rules"));
        EXPECT_EQ(f.text("analysis-status"), "User Custom Context saved");
    }

    f.update([](DesktopHome& h, auto& cx) {
        // Raised by hand to stand for a save under way. It is lowered again before the lambda
        // ends, because update() settles the window afterwards and no worker would ever lower it.
        h.tools.prompt_update_running = true;
        save_user_custom_context(h, cx);
        EXPECT_EQ(h.tools.analysis_status, "Prompt update already in progress");
        EXPECT_FALSE(h.tools.prompt_results) << "no worker started";
        h.tools.prompt_update_running = false;
    });
}

TEST(ToolsPage, AStorageErrorKeepsTheTextAndSaveStaysEnabled) {
    ToolsFixture f(0);
    {
        // The braces end this session before the save starts, so the worker doesn't meet a second
        // open connection.
        auto session = persistence::open_session(f.config.database_url, std::nullopt);
        ASSERT_TRUE(session);
        // The trigger lets the worker open the library and fail at the insert, with a message the
        // test can recognise later. The table must exist already, or creating the trigger fails.
        ASSERT_TRUE(session->connection->execute_batch(
            "CREATE TRIGGER refuse_rules BEFORE INSERT ON prompt_overrides BEGIN SELECT RAISE(ABORT, 'disk says no'); "
            "END;"));
    }
    f.update([](DesktopHome& h, auto&) {
        h.tools.custom_context_expanded = true;
        h.inputs.user_context.state.text = "new rules";
    });
    f.t.click("analysis-save-user-rules");
    f.settle();
    const DesktopHome& h = f.view();
    EXPECT_EQ(h.tools.analysis_status, "User Custom Context save failed");
    ASSERT_TRUE(h.tools.analysis_status_detail);
    // Searches for the trigger's message within the detail, so wording added around it by the
    // database layer doesn't matter.
    EXPECT_NE(h.tools.analysis_status_detail->find("disk says no"), std::string::npos)
        << *h.tools.analysis_status_detail;
    // The typed text survives the failure and still differs from the saved context, so the user
    // can press Save again without retyping.
    EXPECT_EQ(h.inputs.user_context.state.text, "new rules");
    EXPECT_FALSE(f.disabled("analysis-save-user-rules"));
    EXPECT_EQ(f.text("analysis-status-detail"), *h.tools.analysis_status_detail);
    // An element without a colour of its own compares as a default Hsla, which avoids reading an
    // empty optional.
    EXPECT_TRUE(widgets::palette_color("red", 600) ==
                f.t.find("analysis-status-detail")->style().text.color.value_or(Hsla{}));
}

TEST(ToolsPage, TheReplyWinsOverTheCloseInOneFrameAndALostWorkerIsReported) {
    ToolsFixture f(0);
    struct Case {
        const char* name;
        bool reply;
        const char* status;
        std::optional<std::string> detail;
    };
    // The successful case has to run first: it saves "stored", and the check after the loop shows
    // that the lost worker of the second case left that text alone.
    const Case cases[] = {
        {"reply and close", true, "User Custom Context saved", std::nullopt},
        {"close alone", false, "Prompt update failed", "Prompt worker disconnected unexpectedly before completion."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto channel = make_channel<UserContextSaveReply>();
        // Sending, closing and draining share one update, so no frame can drain the channel in
        // between and the drain meets the reply and the close together.
        f.update([&](DesktopHome& h, auto& cx) {
            h.tools.prompt_update_running = true;
            h.tools.prompt_results = std::move(channel.receiver);
            // The reply carries a failure title as well as a saved part. With the saved part
            // present, the status must come from it and the failure title must not show.
            if (c.reply) {
                (void)channel.sender.send(UserContextSaveReply{"User Custom Context save failed",
                                                               UserContextSaveReply::Saved{"User Custom Context saved",
                                                                                           "stored"}});
            }
            // In the first case the reply is still queued when the sender goes, so the drain has
            // to read the queue before it reports a lost worker.
            channel.sender = {};
            drain_prompt_results(h, cx);
            EXPECT_FALSE(h.tools.prompt_update_running);
            EXPECT_FALSE(h.tools.prompt_results);
            EXPECT_EQ(h.tools.analysis_status, c.status);
            // Comparing the optionals also checks that success leaves no detail, since the
            // expected value is then nullopt.
            EXPECT_EQ(h.tools.analysis_status_detail, c.detail);
        });
    }
    EXPECT_EQ(f.view().tools.saved_custom_context, "stored");
}

TEST(ToolsPage, SizesAndTheTwelveLabsDownscaleChoices) {
    // 540 of 900 and 720 of 1200 are both three fifths, but 600 gives 320 and not 360, so the
    // height isn't a plain share of the window.
    EXPECT_FLOAT_EQ(custom_context_editor_height(600), 320);
    EXPECT_FLOAT_EQ(custom_context_editor_height(900), 540);
    EXPECT_FLOAT_EQ(custom_context_editor_height(1200), 720);
    // At 1000 the card is 32 narrower than the window. At 2000 the same margin would give 1968, so
    // the 1520 shows the upper limit.
    EXPECT_FLOAT_EQ(video_analysis_card_max_width(1000), 968);
    EXPECT_FLOAT_EQ(video_analysis_card_max_width(2000), 1520);

    struct Case {
        AnalysisProvider provider;
        std::size_t stored;
        std::vector<std::size_t> options;
        std::size_t shown;
    };
    // Gemini shows the stored value as it is. TwelveLabs offers 1 and 2, and a stored value
    // outside those is shown as 2, even a 0, whose nearest choice would be 1.
    const Case cases[] = {
        {AnalysisProvider::Gemini, 5, {0, 1, 2, 3, 4, 5}, 5},
        {AnalysisProvider::TwelveLabs, 1, {1, 2}, 1},
        {AnalysisProvider::TwelveLabs, 0, {1, 2}, 2},
        {AnalysisProvider::TwelveLabs, 5, {1, 2}, 2},
    };
    for (const auto& c : cases) {
        const auto choices = bulk_downscale_choices(c.provider, c.stored);
        EXPECT_EQ(choices.options, c.options);
        EXPECT_EQ(choices.shown, c.shown) << c.stored;
    }
}

}  // namespace
}  // namespace orvane::desktop
