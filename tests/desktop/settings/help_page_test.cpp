// The Help page and its feedback form in the headless test context: the column's width and
// the numbered lists, the form's checks and counter, a send against a fake feedback service
// on loopback reached through ORVANE_UPDATE_CHECK_URL, its failures, and a worker that ends
// without its result.
#include "desktop/settings/help_page.hpp"

#include "desktop/app.hpp"
#include "desktop/home/home.hpp"
#include "desktop/updates/update_check.hpp"
#include "processor/diagnostics.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fake_feedback_service.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/env.hpp"
#include "util/file_io.hpp"
#include "widgets/theme.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace orvane::ui;

// Reads the real process environment, not the overlay. The fixture adds its own address only if
// none is present, so the tests that send skip when one is set outside, since their feedback might
// go elsewhere.
bool update_url_set_outside() { return std::getenv("ORVANE_UPDATE_CHECK_URL") != nullptr; }

//! The main window on its Help page; with a service, ORVANE_UPDATE_CHECK_URL points at it
//! with a path and a query that the feedback address must drop.
struct HelpFixture {
    // Members are destroyed in reverse order, so the directory, declared first, outlives the app
    // and the window that use files in it.
    TempDir dir = testing::make_test_dir("orvane-help-page-");
    TestAppContext t;
    DesktopStartupConfig config;
    DesktopPlatform platform;
    std::optional<testing::FakeFeedbackService> service;
    std::optional<fs::path> previous_log;
    // Empty until open() has run; view() and update() need it set.
    Entity<DesktopHome> home;

    // Tall enough that the whole page, the feedback card included, is in view.
    explicit HelpFixture(bool with_service = true, Size size = {1152, 1800}) : t(size) {
        config = testing::startup_config_in(dir.path() / "orvane");
        // A fixed first-run time makes the metadata predictable; the send test expects exactly
        // this value as appFirstRunAt.
        EXPECT_TRUE(write_file_atomically(config.settings_path, R"({"first_run_at": "2026-01-01T00:00:00+00:00"})"));
        // Windows open inside the headless context instead of on a screen. The callback captures
        // this, so the fixture must stay where it was built.
        platform.open_window = [this](const WindowOptions&, App::RootFn root) -> Result<Window*> {
            return &t.open_window(std::move(root));
        };
        // The log path is shared by the whole process, so the old one is kept here and put back by
        // the destructor.
        previous_log = processor::runtime_log_path();
        processor::set_runtime_log_path(dir.path() / "desktop.log");
        // Drops values left in the overlay by earlier code, so that the address set below is not
        // refused as already present.
        clear_env_overlay();
        if (with_service) {
            service.emplace();
            set_env_overlay_value_if_absent("ORVANE_UPDATE_CHECK_URL", service->base_url() + "/x?y");
        }
    }
    // Undoes the process-wide changes so the next test starts clean; an empty path stands for no
    // earlier log.
    ~HelpFixture() {
        clear_env_overlay();
        processor::set_runtime_log_path(previous_log.value_or(fs::path()));
    }
    // Separate from the constructor because a fatal ASSERT needs a function returning void, and so
    // that a test can set up the service's reply first. A failed ASSERT leaves only this function,
    // not the calling test.
    void open() {
        auto main = open_main_window(t.app(), platform, config);
        ASSERT_TRUE(main) << main.error();
        home = main->home;
        testing::settle_window(t);
        update([](DesktopHome& h, Context<DesktopHome>&) { h.set_home_tab(HomeTab::Help); });
    }
    // read() gives a const reference; the cast is for inspecting state. Changes belong in
    // update(), which also notifies and redraws.
    DesktopHome& view() { return const_cast<DesktopHome&>(home.read(t.app())); }
    template <class F>
    void update(F&& fn) {
        // Notifying and then drawing rebuilds the elements, so a find() or text_of() right after
        // the call sees the new state.
        home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
            fn(h, cx);
            cx.notify();
        });
        t.draw();
    }
    void type_message(std::string text) {
        // Writes the input's text directly, without simulated key presses.
        update([&](DesktopHome& h, Context<DesktopHome>&) { h.inputs.feedback_message.state.text = std::move(text); });
    }
    [[nodiscard]] bool send_disabled() const {
        const Element* send = t.find("help-feedback-send");
        // Judged by how the button is drawn: below full opacity means disabled. If the button is
        // not found, the answer is false.
        return send != nullptr && send->style().opacity < 1.0f;
    }
    [[nodiscard]] Hsla counter_color() const {
        const Element* counter = t.find("help-feedback-counter");
        // A missing counter or an unset colour gives the default Hsla, not an error.
        return counter != nullptr ? counter->style().text.color.value_or(Hsla{}) : Hsla{};
    }
};

bool same_color(Hsla a, Hsla b) { return a.h == b.h && a.s == b.s && a.l == b.l && a.a == b.a; }

TEST(HelpPage, TheColumnIsAtMost980PxAndEachListCountsFromOne) {
    // The width is the available space less 48, kept between 0 and 980: 700 gives 652, 1028 gives
    // exactly 980, 1600 would give 1552 and is capped, and 20 would be negative and becomes 0.
    EXPECT_FLOAT_EQ(help_content_width(700), 652);
    EXPECT_FLOAT_EQ(help_content_width(1028), 980);
    EXPECT_FLOAT_EQ(help_content_width(1600), 980);
    EXPECT_FLOAT_EQ(help_content_width(20), 0);

    HelpFixture f(false);
    f.open();
    EXPECT_FLOAT_EQ(f.t.bounds_of("help-content").width, 980);
    const std::string page = f.t.text_of("help-content");
    for (const char* card : {"Install", "Setup AI", "When AI Is Used", "Limitations", "Feedback"}) {
        EXPECT_NE(page.find(card), std::string::npos) << card;
    }
    // The searches below start at this heading, so numbers in the list before it can't match.
    const std::size_t setup = page.find("Setup AI");
    ASSERT_NE(setup, std::string::npos);
    EXPECT_NE(page.find("1. Open Settings -> Providers.", setup), std::string::npos) << page;
    // Both searches must land on the same spot: the first "3." after the heading has to be the one
    // before "Paste the provider key", which shows that the list counts from its own start.
    EXPECT_EQ(page.find("3.", setup), page.find("3. Paste the provider key", setup));
    EXPECT_EQ(page.find("macOS"), std::string::npos);
    EXPECT_EQ(page.find("/Applications"), std::string::npos);
    EXPECT_EQ(f.t.text_of("help-install-command"), "make run");

    // Whatever the id suggests, the button copies the same text that the install command shows.
    f.t.click("help-copy-xattr-command");
    EXPECT_EQ(f.t.app().clipboard().read_text(), "make run");
}

TEST(HelpPage, TheCounterCountsCodePointsAsTypedAndGuardsTheSendButton) {
    HelpFixture f(false);
    f.open();
    const Hsla red = widgets::palette_color("red", 600);
    EXPECT_EQ(f.t.text_of("help-feedback-counter"), "0/4000");
    EXPECT_TRUE(f.send_disabled()) << "no rating yet";
    f.t.click(element_id("help-feedback-rating", 3));
    EXPECT_EQ(f.view().settings_page.feedback_rating, std::optional<std::uint8_t>(3));
    // Stars up to the chosen rating are filled and those after it hollow, so 3 is the last filled
    // one and 4 the first hollow one.
    EXPECT_EQ(f.t.text_of(element_id("help-feedback-rating", 3)), "\u2605");
    EXPECT_EQ(f.t.text_of(element_id("help-feedback-rating", 4)), "\u2606");
    // The message is still empty here: a rating alone is enough to send.
    EXPECT_FALSE(f.send_disabled());

    // Two code points, but six bytes in UTF-8 (2 + 4) and three UTF-16 units, so a count of 2
    // rules out both other ways of counting.
    f.type_message("\u00e9\U0001F681");
    EXPECT_EQ(f.t.text_of("help-feedback-counter"), "2/4000");
    // The limit is inclusive: exactly 4000 is neither red nor blocked.
    f.type_message(std::string(4000, 'a'));
    EXPECT_EQ(f.t.text_of("help-feedback-counter"), "4000/4000");
    EXPECT_FALSE(same_color(f.counter_color(), red));
    EXPECT_FALSE(f.send_disabled());
    // Trimmed, this would be 4000 and fit, but the counter and the button go by the 4003
    // characters as typed.
    f.type_message(std::string(4000, 'a') + "   ");
    EXPECT_EQ(f.t.text_of("help-feedback-counter"), "4003/4000");
    EXPECT_TRUE(same_color(f.counter_color(), red));
    EXPECT_TRUE(f.send_disabled()) << "the untrimmed text counts";

    // The send checks themselves, as the button would run them.
    f.type_message(std::string(4001, 'b'));
    // The button is disabled at this length, so the function is called directly to reach its own
    // check.
    f.update([](DesktopHome& h, Context<DesktopHome>& cx) { send_feedback(h, cx); });
    EXPECT_EQ(f.view().settings_page.feedback_status, "Feedback must be 4000 characters or less.");
    EXPECT_FALSE(f.view().settings_page.feedback_sending);
    f.t.click(element_id("help-feedback-rating", 5));
    EXPECT_EQ(f.view().settings_page.feedback_status, "Feedback must be 4000 characters or less.")
        << "a star leaves it";
    // With a short message the length check passes, which leaves the missing rating as the only
    // reason to refuse.
    f.update([](DesktopHome& h, Context<DesktopHome>& cx) {
        h.settings_page.feedback_rating.reset();
        h.inputs.feedback_message.state.text = "hi";
        send_feedback(h, cx);
    });
    EXPECT_EQ(f.view().settings_page.feedback_status, "Pick a rating before sending feedback.");
    f.t.click(element_id("help-feedback-rating", 1));
    // A star clears only the message that asked for a rating; the length message above stayed
    // after a click.
    EXPECT_EQ(f.view().settings_page.feedback_status, "") << "picking a star answers that one";
}

TEST(HelpPage, ASendPostsToTheFeedbackPathOfTheUpdateServiceAndClearsTheFormOnSuccess) {
    if (update_url_set_outside()) GTEST_SKIP() << "ORVANE_UPDATE_CHECK_URL is set outside the test";
    HelpFixture f;
    f.open();
    f.t.click(element_id("help-feedback-rating", 4));
    // The outer spaces must be gone from the body the service receives, while the accented letter
    // must arrive unescaped.
    f.type_message("  The map pins overlap \u00e9  ");
    f.t.click("help-feedback-send");
    // The worker's result reaches the form only when the window is processed again, so right after
    // the click the form still shows the sending state.
    EXPECT_TRUE(f.view().settings_page.feedback_sending);
    EXPECT_EQ(f.view().settings_page.feedback_status, "Sending...");
    EXPECT_EQ(f.t.text_of("help-feedback-send"), "Sending");
    EXPECT_TRUE(f.send_disabled());
    // Waiting for the request shows that the worker got through to the service; settling then lets
    // the form take its result. The checks below need both, in this order.
    ASSERT_TRUE(f.service->wait_for_requests(1));
    ASSERT_TRUE(testing::settle_window(f.t));

    const auto seen = f.service->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/api/feedback");
    // The accented letter sits in an ordinary literal between the raw ones, because a raw string
    // would keep the escape as plain characters. The counts are 0 since no library data has been
    // loaded.
    EXPECT_EQ(seen[0].body,
              R"({"message":"The map pins overlap )" "\u00e9" R"(","rating":4,"appVersion":"2026.57.0",)"
              R"("platform":"linux","metadata":{"appFirstRunAt":"2026-01-01T00:00:00+00:00","videosAnalyzed":0,)"
              R"("maneuversExtracted":0,"cuts":0,"dronesIdentified":0,"providersIntegrated":["Gemini"]}})");
    const DesktopHome& h = f.view();
    EXPECT_FALSE(h.settings_page.feedback_sending);
    EXPECT_EQ(h.settings_page.feedback_status, "Thank you. Feedback sent.");
    EXPECT_EQ(h.inputs.feedback_message.state.text, "");
    EXPECT_FALSE(h.settings_page.feedback_rating);
    // The receiver is dropped with the result, so nothing is left for the form to wait on.
    EXPECT_FALSE(h.settings_page.feedback_receiver);
    EXPECT_TRUE(same_color(f.t.find("help-feedback-status")->style().text.color.value_or(Hsla{}),
                           widgets::palette_color("green", 600)));
    // The success also cleared the rating, and without one the button is disabled, which prevents
    // sending the same feedback twice by accident.
    EXPECT_TRUE(f.send_disabled()) << "a new star first";
    EXPECT_EQ(f.t.text_of(element_id("help-feedback-rating", 1)), "\u2606");
}

TEST(HelpPage, AFailedSendKeepsTheTextAndTheRating) {
    if (update_url_set_outside()) GTEST_SKIP() << "ORVANE_UPDATE_CHECK_URL is set outside the test";
    HelpFixture f;
    // Set before the click, so the one request of this test gets the 500.
    f.service->reply(500);
    f.open();
    f.t.click(element_id("help-feedback-rating", 2));
    f.type_message("broken");
    f.t.click("help-feedback-send");
    ASSERT_TRUE(f.service->wait_for_requests(1));
    ASSERT_TRUE(testing::settle_window(f.t));
    // The form shows the upload's error text unchanged.
    EXPECT_EQ(f.view().settings_page.feedback_status, "Feedback failed with HTTP 500 Internal Server Error");
    EXPECT_EQ(f.view().inputs.feedback_message.state.text, "broken");
    EXPECT_EQ(f.view().settings_page.feedback_rating, std::optional<std::uint8_t>(2));
    EXPECT_FALSE(f.send_disabled()) << "the user can send again";
}

TEST(HelpPage, AWorkerGoneWithoutItsResultDoesNotLeaveTheFormSending) {
    HelpFixture f(false);
    f.open();
    // Puts the form by hand into the state a click leaves, without a thread or service. The sender
    // dies with the lambda, so the receiver is disconnected and holds no message, as after a
    // worker that ended early.
    f.update([](DesktopHome& h, Context<DesktopHome>&) {
        auto channel = make_channel<Status>();
        h.settings_page.feedback_receiver = std::move(channel.receiver);
        h.settings_page.feedback_sending = true;
        h.settings_page.feedback_status = "Sending...";
    });  // the channel's only sender is gone
    // Settling makes the form look at its receiver; a disconnect without a message must end the
    // sending state with an error.
    ASSERT_TRUE(testing::settle_window(f.t));
    EXPECT_FALSE(f.view().settings_page.feedback_sending);
    EXPECT_EQ(f.view().settings_page.feedback_status, "Feedback worker disconnected unexpectedly.");
    EXPECT_FALSE(f.view().settings_page.feedback_receiver);
}

TEST(HelpPage, WithoutAnyFeedbackServiceNothingIsSent) {
    // A built-in origin would also yield an endpoint, and the click would then post to a real
    // service.
    if (update_url_set_outside() || !builtin_update_service_origin().empty()) {
        GTEST_SKIP() << "a feedback service is configured";
    }
    HelpFixture f(false);
    f.open();
    // The rating gets the send past the form's own checks, so that the missing endpoint is what
    // stops it.
    f.t.click(element_id("help-feedback-rating", 5));
    f.t.click("help-feedback-send");
    EXPECT_FALSE(f.view().settings_page.feedback_sending);
    // The same prefix as for an unusable address; the error shows at once, with no sending state
    // in between.
    EXPECT_EQ(f.view().settings_page.feedback_status, "Feedback client failed: no feedback service is configured");
}

TEST(HelpPage, TheUsageCountsSkipNegativeCountsAndTakeTheLargerManeuverSum) {
    HelpFixture f(false);
    f.open();
    // The negative roll count is skipped, not subtracted: 3 + 4 gives 7, where a plain sum would
    // give 5.
    f.update([](DesktopHome& h, Context<DesktopHome>&) {
        h.settings.gemini_api_key = "g-key";
        h.settings.twelvelabs_api_key = "t-key";
        h.run_event_counts.edit()["vid-1::run-1"] = {{"flip", 3}, {"roll", -2}};
        h.run_event_counts.edit()["vid-2::run-2"] = {{"flip", 4}};
    });
    FeedbackMetadata m = collect_feedback_metadata(f.view(), f.t.app());
    EXPECT_EQ(m.videos_analyzed, 0u) << "no refresh has completed";
    EXPECT_EQ(m.maneuvers_extracted, 7u);
    EXPECT_EQ(m.providers_integrated, (std::vector<std::string>{"Gemini", "TwelveLabs"}));

    // A negative video total is reported as 0. The event types sum to 20 with the -5 skipped,
    // which beats the 7 from the runs, so 20 is taken; the two sums are never added together.
    f.update([](DesktopHome& h, Context<DesktopHome>&) {
        core::service::FilterOptions options;
        options.total_videos = -1;
        options.event_type_counts = {{"flip", 20}, {"dive", -5}};
        options.drone_names = {"A", "B", "C"};
        h.filter_options = options;
    });
    m = collect_feedback_metadata(f.view(), f.t.app());
    EXPECT_EQ(m.videos_analyzed, 0u);
    EXPECT_EQ(m.maneuvers_extracted, 20u);
    EXPECT_EQ(m.drones_identified, 3u);

    // Three entries are needed to overflow: two maxima add up to 2^64 - 2, which still fits in 64
    // unsigned bits. The third goes past the end, where plain addition would wrap round to 2^63 -
    // 3.
    f.update([](DesktopHome& h, Context<DesktopHome>&) {
        h.filter_options->event_type_counts = {{"a", std::numeric_limits<std::int64_t>::max()},
                                               {"b", std::numeric_limits<std::int64_t>::max()},
                                               {"c", std::numeric_limits<std::int64_t>::max()}};
    });
    EXPECT_EQ(collect_feedback_metadata(f.view(), f.t.app()).maneuvers_extracted,
              std::numeric_limits<std::uint64_t>::max())
        << "the sum saturates";
}

}  // namespace
}  // namespace orvane::desktop
