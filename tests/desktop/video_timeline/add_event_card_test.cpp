// The "Add timeline event" card in the headless window: the type list and the new-type line,
// the list's height, choosing a type, and saving through the main view's checks.
#include "desktop/video_timeline/add_event_card.hpp"

#include "desktop/home/home.hpp"
#include "desktop/ui_kit.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

// Renders the card from a DesktopHome entity in a headless window and checks what a user would see
// and what the state then holds. Tests change state through with(), which notifies and redraws, so
// the text, bounds and clicks that follow refer to a fresh frame. Clicks go through the card's own
// handlers, and their effects are read back through view(). A save that passes the checks starts a
// write that can outlast the test body, so TearDown waits for it before the members are destroyed.
class AddEventCard : public ::testing::Test {
protected:
    void SetUp() override {
        // The entity is filled by hand with three saved types and an AddEvent target, the target
        // the card belongs to. The last test swaps this target to see the save refused.
        home = t.app().new_entity<DesktopHome>([&](Context<DesktopHome>&) {
            DesktopHome h;
            h.database_url = (dir.path() / "library.db").string();
            h.selected_video_id = "vid-card";
            h.selected_run_id = "run-1";
            h.filter_options = core::service::FilterOptions{};
            h.filter_options->event_types = {"roll", "flip", "power_loop"};
            h.metadata.metadata_edit_target = MetadataTarget{MetadataTarget::AddEvent{0}};
            return h;
        });
        // The card is built anew from the current state on each draw, whatever the edit target is.
        // That is why its Save button can still be clicked after the target has changed.
        t.open_window([this](Window& window, App& app) {
            Element card;
            home.update(app, [&](DesktopHome& h, Context<DesktopHome>& cx) {
                card = render_add_timeline_event_form(build_add_event_card_args(h), h, cx.weak_entity(), window);
            });
            return div().size_full().p(px(8)).child(std::move(card));
        });
    }
    void TearDown() override {
        // The wait is bounded to 20 s of real time, so a stuck write delays the run but cannot
        // hang it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (home.read(t.app()).metadata.metadata_write_running && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            with([&](DesktopHome& h) {
                // The reply itself is thrown away. The flag is cleared here once the receiver is
                // gone or disconnected, which is what ends the loop early.
                if (h.metadata.metadata_write_receiver) (void)h.metadata.metadata_write_receiver->try_recv();
                if (!h.metadata.metadata_write_receiver || h.metadata.metadata_write_receiver->disconnected())
                    h.metadata.metadata_write_running = false;
            });
        }
    }
    // Applies one change to the state and draws at once. Without the draw, a following text_of or
    // click would still meet the previous frame's elements.
    template <class F>
    void with(F&& fn) {
        home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
            fn(h);
            cx.notify();
        });
        t.draw();
    }
    const DesktopHome& view() { return home.read(t.app()); }

    // Members are destroyed in reverse order, so the directory holding library.db is declared
    // first and outlives both the app and the entity.
    TempDir dir = testing::make_test_dir("orvane-add-event-card-");
    TestAppContext t{Size{480, 600}};
    Entity<DesktopHome> home;
};

TEST_F(AddEventCard, TheTypedTypeFiltersTheSavedTypesAndANewOneIsAnnounced) {
    struct Case {
        std::string typed;
        std::vector<std::string> rows;
        std::string new_line;
    };
    // The saved types are stored as roll, flip, power_loop but are expected as readable labels in
    // alphabetical order. " power l" is trimmed and matches part of "Power Loop", yet equals no
    // saved type, so a row and the new-type line appear together. "Flip" names a saved type
    // despite its capital, so nothing is announced, and blanks alone count as no input.
    const Case cases[] = {
        {"", {"Flip", "Power Loop", "Roll"}, ""},
        {"Flip", {"Flip"}, ""},
        {" power l", {"Power Loop"}, "New event type will be added: power l"},
        {"Barrel", {}, "New event type will be added: Barrel"},
        {"   ", {"Flip", "Power Loop", "Roll"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        with([&](DesktopHome& h) { h.metadata.add_event_type_text = c.typed; });
        // Four ids are probed though only three types are saved. An id with no element is expected
        // to read as empty text, so this also shows that no surplus row is drawn.
        for (std::size_t i = 0; i < 4; ++i) {
            const std::string id = element_id("videos-timeline-add-event-option", i);
            EXPECT_EQ(t.text_of(id), i < c.rows.size() ? c.rows[i] : "") << i;
        }
        const std::string text = t.text_of("videos-timeline-add-event-card");
        EXPECT_EQ(text.find("New event type will be added") != std::string::npos, !c.new_line.empty());
        if (!c.new_line.empty()) {
            EXPECT_NE(text.find(c.new_line), std::string::npos);
        }
        EXPECT_EQ(text.find("No matching saved event types yet.") != std::string::npos, c.rows.empty());
    }
}

TEST_F(AddEventCard, TheListIsAsHighAsItsRowsUpTo188Px) {
    // The typed text is cleared first so that the filter hides none of the generated types. The
    // scroll area's id contains the number of types, so it has to be looked up with the same
    // count.
    const auto height_for = [&](std::size_t types) {
        with([&](DesktopHome& h) {
            h.metadata.add_event_type_text.clear();
            h.filter_options->event_types.clear();
            for (std::size_t i = 0; i < types; ++i)
                h.filter_options->event_types.push_back("trick_" + std::to_string(i));
        });
        return t.bounds_of(element_id("videos-timeline-add-event-options-scroll", types)).height;
    };
    EXPECT_FLOAT_EQ(height_for(1), 34);
    EXPECT_FLOAT_EQ(height_for(2), 68);
    // Ten rows of 34 px would need 340 px, so the cap of 188 applies. One and two rows stay below
    // it at 34 and 68.
    EXPECT_FLOAT_EQ(height_for(10), 188);
}

TEST_F(AddEventCard, ChoosingATypeFillsTheInputAndSavingGoesThroughTheChecks) {
    // "fl" leaves only Flip in the list, which makes it option 0.
    with([](DesktopHome& h) { h.metadata.add_event_type_text = "fl"; });
    t.click(element_id("videos-timeline-add-event-option", 0));
    // Choosing stores the saved key "flip", not the label "Flip", and writes it both to the
    // metadata and to the visible input.
    EXPECT_EQ(view().metadata.add_event_type_text, "flip");
    EXPECT_EQ(view().inputs.add_event_type.state.text, "flip");
    EXPECT_FALSE(view().metadata.metadata_write_running) << "choosing saves nothing";

    const std::string save = element_id("videos-timeline-add-event-save", hash_element_id(kAddEventCardPopoverId));
    // Both fields are 60, and the message the card shows is the one about the seconds.
    with([](DesktopHome& h) {
        h.metadata.add_event_minutes_text = "60";
        h.metadata.add_event_seconds_text = "60";
    });
    t.click(save);
    EXPECT_NE(t.text_of("videos-timeline-add-event-card").find("Seconds must be between 0 and 59."), std::string::npos);

    // A leading plus and a leading zero are both accepted: "+2" and "05" come out as 02:05 in the
    // progress line.
    with([](DesktopHome& h) {
        h.metadata.add_event_minutes_text = "+2";
        h.metadata.add_event_seconds_text = "05";
    });
    t.click(save);
    EXPECT_TRUE(view().metadata.metadata_write_running);
    EXPECT_NE(t.text_of("videos-timeline-add-event-card").find("Adding event at 02:05..."), std::string::npos);

    // While the write runs the rows are disabled.
    t.click(element_id("videos-timeline-add-event-option", 0));
    EXPECT_EQ(view().metadata.add_event_type_text, "flip");
    // Option 0 for "ro" is Roll, so an enabled row would turn the text into "roll". The click
    // above could not show this alone, because choosing Flip again would leave "flip" unchanged.
    with([](DesktopHome& h) { h.metadata.add_event_type_text = "ro"; });
    t.click(element_id("videos-timeline-add-event-option", 0));
    EXPECT_EQ(view().metadata.add_event_type_text, "ro");
}

TEST_F(AddEventCard, SavingAfterAnotherTargetWasChosenSaysTheCardIsNotOpen) {
    // The type is valid here, so the refusal comes from the target alone, which now names an
    // existing timeline event.
    with([](DesktopHome& h) {
        h.metadata.add_event_type_text = "flip";
        h.metadata.metadata_edit_target = MetadataTarget{MetadataTarget::TimelineEvent{0, "roll", std::nullopt}};
    });
    t.click(element_id("videos-timeline-add-event-save", hash_element_id(kAddEventCardPopoverId)));
    EXPECT_EQ(view().metadata.status_text, "No timeline add form is open");
    EXPECT_EQ(view().metadata.metadata_edit_error, "Open the Add card first.");
    EXPECT_EQ(t.text_of("videos-timeline-add-event-card").find("Open the Add card first."), std::string::npos)
        << "the card shows only its own target's lines";
}

}  // namespace
}  // namespace orvane::desktop
