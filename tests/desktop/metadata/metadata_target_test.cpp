// The metadata edit target of the main view: retargeting and the add-event card's preset and
// focus, the checks of both submits with their status texts, the edits they hand to the
// metadata writer (seen through its saving text, against a real SQLite file), the timeline
// edit's log line, and the option list a popover offers.
#include "desktop/metadata/metadata_target.hpp"

#include "desktop/home/home.hpp"
#include "desktop/metadata/metadata_write.hpp"
#include "processor/diagnostics.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using ui::Context;
using ui::Entity;

class MetadataTargetView : public ::testing::Test {
protected:
    void SetUp() override {
        previous_log = processor::runtime_log_path();
        processor::set_runtime_log_path(dir.path() / "desktop.log");
        window = &t.open_window([](ui::Window&, ui::App&) { return ui::div(); });
        home = t.app().new_entity<DesktopHome>([&](Context<DesktopHome>&) {
            DesktopHome h;
            h.database_url = (dir.path() / "library.db").string();
            h.selected_video_id = "vid-target";
            h.selected_run_id = "run-1";
            h.inputs.add_event_type.state = widgets::TextInputState(t.app().focus_handle());
            h.inputs.metadata_value.state = widgets::TextInputState(t.app().focus_handle());
            return h;
        });
    }
    void TearDown() override {
        finish_write();
        processor::set_runtime_log_path(previous_log.value_or(fs::path()));
    }

    template <class F>
    auto with(F&& fn) {
        return home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { return fn(h, cx); });
    }
    DesktopHome& view() { return const_cast<DesktopHome&>(home.read(t.app())); }
    //! Waits for a started write to reply (it fails: the file holds no library) and drains it.
    void finish_write() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (view().metadata.metadata_write_running && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            with([&](DesktopHome& h, Context<DesktopHome>& cx) { drain_metadata_results(h, *window, cx); });
        }
        ASSERT_FALSE(view().metadata.metadata_write_running);
    }
    [[nodiscard]] std::string log() const {
        return fs::exists(dir.path() / "desktop.log") ? testing::read_text(dir.path() / "desktop.log") : "";
    }

    orvane::TempDir dir = testing::make_test_dir("orvane-metadata-target-");
    std::optional<fs::path> previous_log;
    ui::TestAppContext t{ui::Size{400, 300}};
    ui::Window* window = nullptr;
    Entity<DesktopHome> home;
};

TEST_F(MetadataTargetView, TheAddEventCardIsPresetAtEachRetargetButFocusesItsTypeOnlyWhenItOpens) {
    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        h.metadata.status_text = "Drone name saved";
        h.metadata.metadata_edit_error = "old detail";
        h.metadata.add_event_type_text = "roll";
        set_metadata_target(h, {MetadataTarget::AddEvent{754'321}}, *window, cx);
    });
    EXPECT_EQ(current_metadata_target(view().metadata), MetadataTarget{MetadataTarget::AddEvent{754'321}});
    EXPECT_EQ(view().metadata.status_text, std::nullopt);
    EXPECT_EQ(view().metadata.metadata_edit_error, std::nullopt);
    EXPECT_EQ(view().metadata.add_event_minutes_text, "12");
    EXPECT_EQ(view().metadata.add_event_seconds_text, "34");
    EXPECT_EQ(view().metadata.add_event_type_text, "");
    EXPECT_EQ(view().inputs.add_event_minutes.state.text, "12");
    t.draw();
    EXPECT_EQ(t.window().focused(), view().inputs.add_event_type.state.focus) << "typing goes to the type";

    const ui::FocusHandle elsewhere = view().inputs.metadata_value.state.focus;
    t.window().focus(elsewhere);
    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        h.open_popovers.open(kAddEventCardPopoverId);
        set_metadata_target(h, {MetadataTarget::AddEvent{65'000}}, *window, cx);
    });
    t.draw();
    EXPECT_EQ(view().metadata.add_event_minutes_text, "1");
    EXPECT_EQ(view().metadata.add_event_seconds_text, "05");
    EXPECT_EQ(t.window().focused(), elsewhere) << "the open card asks for no second focus";

    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        h.metadata.add_event_form_open = true;
        h.inputs.metadata_value.state.text = h.metadata.metadata_value_text = "Nazgul";
        set_metadata_target(h, {MetadataTarget::DroneName{}}, *window, cx);
    });
    EXPECT_FALSE(view().metadata.add_event_form_open) << "another target closes the card";
    EXPECT_EQ(view().inputs.metadata_value.state.text, "");
    EXPECT_EQ(view().metadata.add_event_minutes_text, "1") << "the card's texts stay";
}

TEST_F(MetadataTargetView, SavingTheAddEventCardChecksEachFieldInTurnAndInsertsAtWholeSeconds) {
    const std::string too_many_minutes = std::to_string((std::numeric_limits<std::uint64_t>::max() - 59) / 60 + 1);
    struct Case {
        std::string type, minutes, seconds;
        std::string status, detail;
    };
    const Case cases[] = {
        {"Flip", "", "", "Adding event at 00:00...", ""},
        {" Flip ", "+5", "07", "Adding event at 05:07...", ""},
        {"Flip", " 90 ", "0", "Adding event at 1:30:00...", ""},
        {"   ", "1", "2", "Event insert blocked", "Value must not be empty."},
        {"Flip", "-1", "0", "Event insert blocked", "Minutes must be a whole number."},
        {"Flip", "1.5", "0", "Event insert blocked", "Minutes must be a whole number."},
        {"Flip", "+", "0", "Event insert blocked", "Minutes must be a whole number."},
        {"Flip", too_many_minutes, "0", "Event insert blocked", "Minutes must be a whole number."},
        {"Flip", "99999999999999999999", "0", "Event insert blocked", "Minutes must be a whole number."},
        {"Flip", "1", "+", "Event insert blocked", "Seconds must be a whole number."},
        {"Flip", "1", "60", "Event insert blocked", "Seconds must be between 0 and 59."},
        {"Flip", "x", "60", "Event insert blocked", "Minutes must be a whole number."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + "|" + c.minutes + "|" + c.seconds);
        with([&](DesktopHome& h, auto&) {
            h.metadata.metadata_edit_target = MetadataTarget{MetadataTarget::AddEvent{0}};
            h.metadata.metadata_edit_error = "stale";
            h.metadata.add_event_type_text = c.type;
            h.metadata.add_event_minutes_text = c.minutes;
            h.metadata.add_event_seconds_text = c.seconds;
            save_add_event(h);
        });
        EXPECT_EQ(view().metadata.status_text, c.status);
        EXPECT_EQ(view().metadata.metadata_edit_error.value_or(""), c.detail);
        EXPECT_EQ(view().metadata.metadata_write_running, c.detail.empty());
        finish_write();
    }
    EXPECT_NE(log().find("request=insert-event video_id=vid-target run_id=run-1 offset_seconds=307 new_value='Flip'"),
              std::string::npos)
        << "the type is trimmed and the offset whole seconds";
}

TEST_F(MetadataTargetView, EachSubmitNamesWhatIsMissingBeforeItLooksAtTheValue) {
    struct Case {
        std::string name;
        std::optional<MetadataTarget> target;
        bool video, run;
        std::string status;
        std::optional<std::string> detail;
    };
    const Case cases[] = {
        {"no target", std::nullopt, true, true, "No metadata field selected", "kept"},
        {"no video", MetadataTarget{MetadataTarget::DroneName{}}, false, true, "No selected video", "kept"},
        {"no run", MetadataTarget{MetadataTarget::VtxType{}}, true, false, "No selected run", "kept"},
        {"the card without video", MetadataTarget{MetadataTarget::AddEvent{0}}, false, true, "Event insert blocked",
         "No selected video"},
        {"the card without run", MetadataTarget{MetadataTarget::AddEvent{0}}, true, false, "Event insert blocked",
         "No selected run"},
        {"the card after another target", MetadataTarget{MetadataTarget::TimelineEvent{1, "roll", std::nullopt}}, true,
         true, "No timeline add form is open", "Open the Add card first."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        with([&](DesktopHome& h, auto&) {
            h.metadata.metadata_edit_target = c.target;
            if (!c.video) h.selected_video_id.reset();
            if (!c.run) h.selected_run_id.reset();
            h.metadata.metadata_edit_error = "kept";
            h.metadata.add_event_type_text = "Flip";
            if (c.name == "the card after another target") {
                save_add_event(h);
            } else {
                save_metadata_edit(h, "  Nazgul  ");
            }
            h.selected_video_id = "vid-target";
            h.selected_run_id = "run-1";
        });
        EXPECT_EQ(view().metadata.status_text, c.status);
        EXPECT_EQ(view().metadata.metadata_edit_error, c.detail);
        EXPECT_FALSE(view().metadata.metadata_write_running);
    }
}

TEST_F(MetadataTargetView, ADroneNameIsComparedTrimmedWithTheLoadedOneAndSavedWhenNothingIsLoaded) {
    with([](DesktopHome& h, auto&) {
        h.metadata.metadata_edit_target = MetadataTarget{MetadataTarget::DroneName{}};
        h.selected_video_details = core::service::VideoDetails{};
        h.selected_video_details->drone_name = " Nazgul ";
        h.metadata.metadata_edit_error = "old";
        save_metadata_edit(h, "Nazgul  ");
    });
    EXPECT_EQ(view().metadata.status_text, "No changes to save");
    EXPECT_EQ(view().metadata.metadata_edit_error, std::nullopt);
    EXPECT_FALSE(view().metadata.metadata_write_running);

    with([](DesktopHome& h, auto&) { save_metadata_edit(h, " \t "); });
    EXPECT_EQ(view().metadata.status_text, "Metadata save blocked");
    EXPECT_EQ(view().metadata.metadata_edit_error, "Value must not be empty.");

    with([](DesktopHome& h, auto&) {
        h.selected_video_details.reset();
        save_metadata_edit(h, " Nazgul ");
    });
    EXPECT_EQ(view().metadata.status_text, "Saving drone name...");
    finish_write();
    EXPECT_NE(log().find("request=set-drone video_id=vid-target run_id=run-1 value='Nazgul'"), std::string::npos);
}

TEST_F(MetadataTargetView, ATimelineEventEditLogsItsRequestAndOnTheManeuversPagePrefersTheNextRow) {
    with([](DesktopHome& h, auto&) {
        h.metadata.metadata_edit_target =
            MetadataTarget{MetadataTarget::TimelineEvent{std::nullopt, "roll", std::nullopt}};
        h.active_tab = HomeTab::Achievements;
        h.maneuvers.expanded_trick_id = "roll";
        h.maneuvers.selected_visible_index = 2;
        save_metadata_edit(h, "roll ");
    });
    EXPECT_EQ(view().metadata.status_text, "No changes to save") << "the event key is the current value";
    EXPECT_EQ(view().maneuvers.preferred_visible_index, std::nullopt);

    with([](DesktopHome& h, auto&) { save_metadata_edit(h, " Power Loop\n"); });
    EXPECT_EQ(view().metadata.status_text, "Saving event type...");
    EXPECT_EQ(view().maneuvers.preferred_visible_index, 3u);
    finish_write();
    EXPECT_NE(log().find("[desktop.timeline-edit] save requested video_id=vid-target run_id=run-1 event_key=roll "
                         "manual_event_id=<none> event_index=<none> new_value='Power Loop'"),
              std::string::npos)
        << log();

    with([](DesktopHome& h, auto&) {
        h.metadata.metadata_edit_target =
            MetadataTarget{MetadataTarget::TimelineEvent{4, "roll", std::string("manual-event-9")}};
        h.active_tab = HomeTab::Videos;
        save_metadata_edit(h, "Flip");
    });
    EXPECT_EQ(view().maneuvers.preferred_visible_index, std::nullopt) << "elsewhere nothing is preferred";
    finish_write();
    EXPECT_NE(log().find("event_key=roll manual_event_id=manual-event-9 event_index=4 new_value='Flip'"),
              std::string::npos);
}

TEST(MetadataValueOptions, SortedOnceDeduplicatedByCaseAndFilteredByTextOrDisplayForm) {
    const MetadataTarget drone{MetadataTarget::DroneName{}};
    const MetadataTarget vtx{MetadataTarget::VtxType{}};
    const MetadataTarget event{MetadataTarget::TimelineEvent{0, "roll", std::nullopt}};
    const MetadataTarget card{MetadataTarget::AddEvent{0}};
    using List = std::vector<std::string>;
    struct Case {
        std::string name;
        List options;
        std::optional<std::string> current;
        std::string query;
        const MetadataTarget* target;
        List want;
    };
    const Case cases[] = {
        {"current joins, case duplicates go", {"b", "A", "a", "c"}, "B", "", &drone, {"A", "b", "c"}},
        {"a blank current is left out", {"b", "a"}, "  ", " ", &drone, {"a", "b"}},
        {"event display form", {"power_loop", "roll"}, std::nullopt, " power loop ", &event, {"power_loop"}},
        {"card display form", {"power_loop", "roll"}, std::nullopt, "Power L", &card, {"power_loop"}},
        {"drone names have no other form", {"power_loop"}, std::nullopt, "power loop", &drone, {}},
        {"camera label", {"analog", "digitil_hdzero", "digital_dji"}, std::nullopt, "hd", &vtx, {"digitil_hdzero"}},
        {"order kept after the filter", {"Zip", "zap", "Ape"}, std::nullopt, "Z", &drone, {"zap", "Zip"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build_metadata_value_options(c.options, c.current, c.query, *c.target), c.want);
    }
}

}  // namespace
}  // namespace orvane::desktop
