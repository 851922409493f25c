// The metadata popover in the headless window: what each target offers, the open state of
// several popovers, the menu against the editor, and the menu's actions with their refusals,
// preferred positions and log lines. Edits go to the real metadata writer against a SQLite
// file path and are seen through its saving text and its log line.
#include "desktop/metadata/video_metadata_popover.hpp"

#include "desktop/home/home.hpp"
#include "desktop/metadata/metadata_write.hpp"
#include "desktop/ui_kit.hpp"
#include "processor/diagnostics.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace orvane::ui;

// The position serves twice: it is the index inside the event target and also the position the
// actions prefer afterwards. Two menus made here differ in their targets by that index alone,
// since both carry the event key "roll" and no manual event id.
MetadataPopoverArgs menu_popover(std::string key, std::size_t position, double seconds) {
    MetadataPopoverArgs args;
    args.key = std::move(key);
    args.target = MetadataTarget{MetadataTarget::TimelineEvent{position, "roll", std::nullopt}};
    args.label = "\u22EE";
    args.menu_mode = true;
    args.event_seconds = seconds;
    args.caller_preferred_index = position;
    // With these three flags on, the menu test expects all four items: edit, set key frame, remove
    // key frame and remove.
    args.editable = true;
    args.can_set_keyframe = true;
    args.is_keyframe = true;
    return args;
}

// A value popover has no menu mode, so its trigger leads straight to the editor, and
// begin_on_press makes the press on the trigger start the edit.
MetadataPopoverArgs value_popover(std::string key, MetadataTarget target) {
    MetadataPopoverArgs args;
    args.key = std::move(key);
    args.target = std::move(target);
    args.label = "Select";
    args.begin_on_press = true;
    args.full_width_trigger = true;
    args.editable = true;
    return args;
}

// Rebuilds the id of an element that belongs to one popover by hashing the popover's key into the
// element name. The same name under two keys therefore gives two ids, which lets a test tell the
// two menus apart. Editor options are looked up by a plain position instead.
std::string id(std::string_view name, std::string_view key) { return element_id(name, hash_element_id(key)); }

// Holds one DesktopHome entity and a window that draws four popovers from it. Tests change the
// entity through with(), or edit the popovers vector, then look at the redrawn elements, the
// entity's fields and the log file. The selected video and run are set up front because the
// actions refuse to queue anything without them.
class MetadataPopover : public ::testing::Test {
protected:
    void SetUp() override {
        // The log path is set through a free function and outlives the fixture, so the earlier
        // path is kept here and put back in TearDown.
        previous_log = processor::runtime_log_path();
        processor::set_runtime_log_path(dir.path() / "desktop.log");
        home = t.app().new_entity<DesktopHome>([&](Context<DesktopHome>&) {
            DesktopHome h;
            h.database_url = (dir.path() / "library.db").string();
            h.selected_video_id = "vid-pop";
            h.selected_run_id = "run-7";
            // The text input state is built around a focus handle from the app, so it is created
            // while the entity is being made and not as a plain default.
            h.inputs.metadata_value.state = widgets::TextInputState(t.app().focus_handle());
            return h;
        });
        popovers = {menu_popover("videos-timeline-event-popover-roll-0", 0, 12.0),
                    menu_popover("videos-timeline-event-popover-roll-1", 1, 3599.5),
                    value_popover("videos-details-vtx-popover", {MetadataTarget::VtxType{}}),
                    value_popover("videos-details-drone-popover", {MetadataTarget::DroneName{}})};
        // The two menus side by side on top, the two value rows below them: no panel covers
        // another popover's trigger.
        t.open_window([this](Window& window, App& app) {
            Element menus = div().flex_row().gap(px(250)).h(px(260)).items_start();
            Element values = div().flex_row().gap(px(60)).items_start();
            // This closure runs again for a redraw and reads the popovers vector through the
            // captured fixture. A test can thus change an entry's time or target and have the next
            // frame carry it, without opening a new window.
            home.update(app, [&](DesktopHome& h, Context<DesktopHome>& cx) {
                for (const MetadataPopoverArgs& args : popovers) {
                    Element popover = render_video_metadata_popover(h, window, cx, args);
                    if (args.menu_mode) {
                        menus.child(std::move(popover));
                    } else {
                        // The value triggers are full width, so the box around them decides their
                        // size. Two boxes of 230 with a gap of 60 and padding of 8 on both sides
                        // take 536 of the window's 800 pixels.
                        values.child(div().w(px(230)).child(std::move(popover)));
                    }
                }
            });
            return div().size_full().p(px(8)).flex_col().child(std::move(menus)).child(std::move(values));
        });
    }
    void TearDown() override {
        // A write still under way is waited for before the log path changes back, so that its log
        // line goes to this test's file and its work ends before the temporary directory is
        // destroyed.
        finish_write();
        processor::set_runtime_log_path(previous_log.value_or(fs::path()));
    }
    // Changes the entity and then draws, so the elements found afterwards match the new state. The
    // draw comes after the update has returned, because the window closure updates the same entity
    // itself.
    template <class F>
    void with(F&& fn) {
        home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
            fn(h, cx);
            cx.notify();
        });
        t.draw();
    }
    const DesktopHome& view() { return home.read(t.app()); }
    //! Waits for a started write to reply (it fails: the file holds no library) and drains it.
    void finish_write() {
        // Twenty seconds is an upper bound and not a fixed wait: the loop ends as soon as a drain
        // has cleared the running flag, and does not start when no write is running, which is why
        // TearDown can call this unconditionally.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (view().metadata.metadata_write_running && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // The reply is taken in on the test's own thread. Sleeping alone would not be enough,
            // because the flag checked by the loop belongs to the entity and is cleared through
            // this drain.
            with([&](DesktopHome& h, Context<DesktopHome>& cx) { drain_metadata_results(h, t.window(), cx); });
        }
        // Tells a finished write from a timeout. A failed ASSERT returns from this helper but not
        // from the calling test, which goes on with its remaining checks.
        ASSERT_FALSE(view().metadata.metadata_write_running);
    }
    // Before anything has been logged the file may not exist. An empty string then makes a search
    // come back as npos, so the expectation fails with a normal message.
    [[nodiscard]] std::string log() const {
        return fs::exists(dir.path() / "desktop.log") ? testing::read_text(dir.path() / "desktop.log") : "";
    }
    //! The primary button goes down on `element` (the menu acts on that) and comes up again.
    void press(std::string_view element) {
        // The centre is taken before the button goes down, because the action may close the panel
        // or swap the menu for the editor. Looking the element up again for the release could then
        // find nothing.
        const Point p = t.bounds_of(element).center();
        t.mouse_down(p);
        t.mouse_up(p);
    }

    // Members are destroyed in reverse order, so the directory, declared first, is removed after
    // the entity and the app context that use files in it.
    TempDir dir = testing::make_test_dir("orvane-metadata-popover-");
    std::optional<fs::path> previous_log;
    TestAppContext t{Size{800, 700}};
    Entity<DesktopHome> home;
    std::vector<MetadataPopoverArgs> popovers;
};

TEST_F(MetadataPopover, EachTargetOffersItsSavedValuesAndItsCurrentValue) {
    const MetadataTarget vtx{MetadataTarget::VtxType{}};
    const MetadataTarget drone{MetadataTarget::DroneName{}};
    const MetadataTarget event{MetadataTarget::TimelineEvent{2, "flip", std::nullopt}};
    const MetadataTarget card{MetadataTarget::AddEvent{0}};
    using List = std::vector<std::string>;
    const List built_in = {"analog", "digital_dji", "digital_walksnail", "digitil_hdzero", "action_camera"};
    EXPECT_EQ(metadata_popover_values(view(), vtx), built_in) << "no filter options still offer the five keys";
    EXPECT_EQ(metadata_popover_values(view(), drone), List{});
    EXPECT_EQ(metadata_popover_current_value(view(), drone), std::nullopt) << "details not loaded";
    // The event's current value comes from the key stored in the target itself, so it is known
    // even while no video details are loaded.
    EXPECT_EQ(metadata_popover_current_value(view(), event), "flip");

    with([](DesktopHome& h, auto&) {
        h.filter_options = core::service::FilterOptions{};
        h.filter_options->drone_names = {"Nazgul", "Chimera"};
        h.filter_options->vtx_types = {"digital_dji"};
        h.filter_options->event_types = {"roll"};
        h.selected_video_details = core::service::VideoDetails{};
        h.selected_video_details->drone_name = "Apex";
        h.selected_video_details->vtx_type = "analog";
    });
    // The saved types come first and the built-in keys follow without merging. With "digital_dji"
    // saved, the expected list has six entries and holds that key twice.
    List vtx_values = {"digital_dji"};
    vtx_values.insert(vtx_values.end(), built_in.begin(), built_in.end());
    EXPECT_EQ(metadata_popover_values(view(), vtx), vtx_values);
    EXPECT_EQ(metadata_popover_values(view(), drone), (List{"Nazgul", "Chimera"}));
    EXPECT_EQ(metadata_popover_values(view(), card), List{"roll"});
    EXPECT_EQ(metadata_popover_current_value(view(), drone), "Apex");
    EXPECT_EQ(metadata_popover_current_value(view(), vtx), "analog");
    // A card for adding an event offers the saved event types, but has no event yet and so no
    // current value.
    EXPECT_EQ(metadata_popover_current_value(view(), card), std::nullopt);

    // The drone editor lists the current name beside the saved ones.
    t.click(id("video-metadata-trigger", "videos-details-drone-popover"));
    // Option ids carry the position in the list. "Apex" is the current name and not a saved one,
    // yet it is at 0, while "Nazgul", first among the saved names, is at 2. That fits the
    // alphabetical order Apex, Chimera, Nazgul and not the saved order.
    EXPECT_EQ(t.text_of(element_id("video-metadata-option", 0)), "Apex");
    EXPECT_EQ(t.text_of(element_id("video-metadata-option", 2)), "Nazgul");
}

TEST_F(MetadataPopover, AMenuPopoverOpensOnTheMenuAndOnTheEditorOnceItsTargetIsEdited) {
    const std::string key = popovers[0].key;
    // Menu triggers are found under the "-plain" id, while the triggers of value popovers use the
    // id without that ending.
    t.click(id("video-metadata-trigger-plain", key));
    EXPECT_TRUE(view().open_popovers.is_open(key));
    EXPECT_EQ(view().metadata.open_metadata_popover_key, key);
    EXPECT_EQ(view().metadata.metadata_edit_target, std::nullopt) << "a menu trigger begins nothing";
    for (const char* item : {"video-metadata-menu-edit", "video-metadata-menu-set-keyframe",
                             "video-metadata-menu-remove-keyframe", "video-metadata-menu-remove"}) {
        EXPECT_NE(t.find(id(item, key)), nullptr) << item;
    }

    // The menu item acts when the button goes down, so this helper is used for menu items. The
    // panel stays open here and changes its content, since its target has become the edited one.
    press(id("video-metadata-menu-edit", key));
    EXPECT_EQ(view().metadata.metadata_edit_target, popovers[0].target);
    EXPECT_EQ(t.find(id("video-metadata-menu-edit", key)), nullptr);
    EXPECT_NE(t.find(id("video-metadata-editor", key)), nullptr) << "the still open panel shows the editor";

    // Closed and reopened while its target is still edited: the editor again, with its lines.
    with([&](DesktopHome& h, auto&) {
        // Closing leaves the edit target in place, and that is what makes the reopened panel show
        // the editor. The status is written by hand to have a known line to look for in it.
        set_metadata_popover_open(h, key, false);
        h.metadata.status_text = "No changes to save";
    });
    EXPECT_EQ(t.find(id("video-metadata-editor", key)), nullptr);
    t.click(id("video-metadata-trigger-plain", key));
    EXPECT_NE(t.find(id("video-metadata-editor", key)), nullptr);
    EXPECT_NE(t.text_of(id("video-metadata-editor", key)).find("No changes to save"), std::string::npos);

    // The other event's popover is not the edited target: its menu, without the status.
    const std::string other = popovers[1].key;
    // Both targets are "roll" events and differ in position, 1 against the edited 0. The menu
    // appearing here shows that the whole target is compared and not just the event key.
    t.click(id("video-metadata-trigger-plain", other));
    EXPECT_NE(t.find(id("video-metadata-menu-edit", other)), nullptr);
}

TEST_F(MetadataPopover, TwoPopoversOpenAndCloseIndependently) {
    const std::string a = popovers[0].key;
    const std::string b = popovers[1].key;
    with([&](DesktopHome& h, auto&) {
        // The return value says whether the open state changed, which is why the repeated call for
        // B gives false.
        EXPECT_TRUE(set_metadata_popover_open(h, a, true));
        EXPECT_TRUE(set_metadata_popover_open(h, b, true));
        EXPECT_FALSE(set_metadata_popover_open(h, b, true)) << "already open: no change";
    });
    EXPECT_TRUE(view().open_popovers.is_open(a));
    // The single key field names the popover opened last, while open_popovers tracks both. Closing
    // a popover clears the field only if it still holds that popover's key: closing A leaves B's
    // key, closing B empties it.
    EXPECT_EQ(view().metadata.open_metadata_popover_key, b);
    with([&](DesktopHome& h, auto&) { set_metadata_popover_open(h, a, false); });
    EXPECT_FALSE(view().open_popovers.is_open(a));
    EXPECT_TRUE(view().open_popovers.is_open(b));
    EXPECT_EQ(view().metadata.open_metadata_popover_key, b) << "closing A leaves B's key";
    with([&](DesktopHome& h, auto&) { set_metadata_popover_open(h, b, false); });
    EXPECT_EQ(view().metadata.open_metadata_popover_key, std::nullopt);

    // Through the window: opening B closes A by the press outside it, and B keeps its key.
    t.click(id("video-metadata-trigger-plain", a));
    // One click has two effects, closing A as an outside press and opening B. The key must end up
    // as B's, so A's closing may not wipe it.
    t.click(id("video-metadata-trigger-plain", b));
    EXPECT_FALSE(view().open_popovers.is_open(a));
    EXPECT_TRUE(view().open_popovers.is_open(b));
    EXPECT_EQ(view().metadata.open_metadata_popover_key, b);
}

TEST_F(MetadataPopover, SetAsKeyFrameQueuesTheKeyFrameTextOrRefusesAnUnusableTime) {
    // An empty text stands for a time that must be refused.
    struct Case {
        double seconds;
        std::optional<std::string> text;
    };
    // Times are rounded to whole milliseconds and a zero fraction is dropped: 0.0004 gives "00:00"
    // but 0.0005 gives "00:00.001". Hours appear from 3600 seconds on, without a leading zero.
    // 65.25 is one minute, five seconds and 250 ms, so "01:05.250". Negative zero counts as zero,
    // while negative, NaN and infinite times are refused. So is 1e17, which would be 1e20
    // milliseconds, more than a 64-bit integer holds.
    const Case cases[] = {
        {3599.5, "59:59.500"},
        {3600.0, "1:00:00"},
        {12.0, "00:12"},
        {-0.0, "00:00"},
        {0.0004, "00:00"},
        {0.0005, "00:00.001"},
        {65.25, "01:05.250"},
        {36000.125, "10:00:00.125"},
        {-1.0, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {1e17, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(keyframe_text_for_seconds(c.seconds), c.text);
    }

    // Through the menu: three times queued and closed, two refused with the panel open.
    const Case pressed[] = {{3599.5, "59:59.500"}, {3600.0, "1:00:00"}, {12.0, "00:12"}, {-1.0, std::nullopt},
                            {std::numeric_limits<double>::quiet_NaN(), std::nullopt}};
    const std::string key = popovers[0].key;
    for (const Case& c : pressed) {
        SCOPED_TRACE(c.seconds);
        // The new time has to be in place before with() draws, since the menu item gets its
        // seconds from the arguments of that frame.
        popovers[0].event_seconds = c.seconds;
        with([&](DesktopHome& h, auto&) {
            set_metadata_popover_open(h, key, true);
            // Starts from values that a successful action must replace: an unrelated edit target,
            // a pending focus request and no preferred event. The focus of 4 differs from the
            // popover's position 0, so the later check can tell which of the two was used.
            h.metadata.metadata_edit_target = MetadataTarget{MetadataTarget::DroneName{}};
            h.timeline_focus = 4;
            h.video_timeline.preferred_timeline_event.reset();
            h.video_timeline.pending_focus_manual_event = true;
        });
        press(id("video-metadata-menu-set-keyframe", key));
        if (c.text) {
            EXPECT_EQ(view().metadata.status_text, "Setting keyframe at " + *c.text + "...");
            EXPECT_FALSE(view().open_popovers.is_open(key));
            EXPECT_EQ(view().metadata.open_metadata_popover_key, std::nullopt);
            EXPECT_EQ(view().metadata.metadata_edit_target, std::nullopt);
            EXPECT_FALSE(view().video_timeline.pending_focus_manual_event);
            EXPECT_EQ(view().video_timeline.preferred_timeline_event, 0u) << "the card's own position";
            // The write is drained in each queued round, so its log line is there to be searched
            // and the next round starts with no write running.
            finish_write();
            EXPECT_NE(log().find("keyframe_timestamp='" + *c.text + "'"), std::string::npos);
        } else {
            EXPECT_EQ(view().metadata.metadata_edit_error, "Timeline event has no usable timestamp.");
            EXPECT_EQ(view().metadata.status_text, "Keyframe update blocked");
            EXPECT_TRUE(view().open_popovers.is_open(key)) << "the panel stays open";
            EXPECT_FALSE(view().metadata.metadata_write_running);
        }
    }
    // The popover's own request line has the time without quotes, while the line searched for
    // inside the loop has it in quotes. The two checks therefore cover different log lines.
    EXPECT_NE(log().find("[desktop.timeline-keyframe] set requested video_id=vid-pop run_id=run-7 "
                         "offset_seconds=3599.5 keyframe_timestamp=59:59.500"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("offset_seconds=3600 keyframe_timestamp=1:00:00"), std::string::npos);
}

TEST_F(MetadataPopover, EachActionNamesTheMissingRunAndRemoveNeedsATimelineEvent) {
    struct Case {
        std::string name;
        bool video;
        std::function<void(DesktopHome&)> act;
        std::string error, status;
        // Separates the two kinds of refusal: the key frame actions leave the panel open with
        // their error, while removing an event closes it even when nothing is queued.
        bool stays_open;
    };
    const std::string key = popovers[0].key;
    const MetadataTarget event = popovers[0].target;
    const Case cases[] = {
        {"set, no run", true, [&](DesktopHome& h) { set_event_as_keyframe(h, key, 12.0, 0); }, "No selected run",
         "Keyframe update blocked", true},
        {"set, no video", false, [&](DesktopHome& h) { set_event_as_keyframe(h, key, 12.0, 0); }, "No selected video",
         "Keyframe update blocked", true},
        {"clear, no run", true, [&](DesktopHome& h) { remove_event_keyframe(h, key); }, "No selected run",
         "Keyframe removal blocked", true},
        {"remove, no run", true, [&](DesktopHome& h) { remove_timeline_event(h, key, event, 0); }, "No selected run",
         "Event removal blocked", false},
        {"remove a drone name", true,
         [&](DesktopHome& h) { remove_timeline_event(h, key, {MetadataTarget::DroneName{}}, 0); },
         "No timeline event selected for removal.", "Event removal blocked", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        with([&](DesktopHome& h, auto&) {
            set_metadata_popover_open(h, key, true);
            if (!c.video) h.selected_video_id.reset();
            // The run is cleared in the "no video" case as well, so the error expected there shows
            // that the missing video is reported ahead of the missing run.
            h.selected_run_id.reset();
            // This case needs a run, or the refusal would be about the run and not about the kind
            // of target. The check goes by the case's name, so renaming the case means changing it
            // here too.
            if (c.name == "remove a drone name") h.selected_run_id = "run-7";
            c.act(h);
            // The selection is restored inside the same update, so the frame drawn next and the
            // following case start from a full selection.
            h.selected_video_id = "vid-pop";
            h.selected_run_id = "run-7";
        });
        EXPECT_EQ(view().metadata.metadata_edit_error, c.error);
        EXPECT_EQ(view().metadata.status_text, c.status);
        EXPECT_EQ(view().open_popovers.is_open(key), c.stays_open);
        EXPECT_FALSE(view().metadata.metadata_write_running) << "nothing is queued";
    }
}

TEST_F(MetadataPopover, RemovingAnEventPrefersANeighbourInTheManeuverListAndLogsItsRequest) {
    struct Case {
        std::string name;
        std::size_t rows;
        std::optional<std::size_t> selected, caller;
        HomeTab tab;
        std::optional<std::size_t> want;
    };
    // The wanted index is for the list after the removal. Removing row 0 while row 2 is selected
    // moves the selection to 1. Removing selected row 1 keeps 1, where the next row moves in;
    // removing the last row, 2, falls back to 1. A removal after the selection leaves 0 alone.
    // With no selection the caller's 2 is limited to 1, the last of the two remaining rows.
    // Without a caller position on the Videos tab there is no preference, even though row 0 is
    // selected.
    const Case cases[] = {
        {"row 0 of 3 while row 2 is selected", 3, 2, 0, HomeTab::Videos, 1},
        {"the selected row itself", 3, 1, 1, HomeTab::Videos, 1},
        {"the last selected row", 3, 2, 2, HomeTab::Videos, 1},
        {"a row after the selection", 3, 0, 2, HomeTab::Videos, 0},
        {"no selection", 3, std::nullopt, 2, HomeTab::Videos, 1},
        {"one row, on the Maneuvers page", 1, 0, 0, HomeTab::Achievements, 1},
        {"no caller position, elsewhere", 3, 0, std::nullopt, HomeTab::Videos, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        with([&](DesktopHome& h, auto&) {
            // The cases vary the number of rows; the stored indices are all zero.
            h.maneuvers.maneuver_visible_indices.assign(c.rows, 0);
            h.maneuvers.selected_visible_index = c.selected;
            h.active_tab = c.tab;
            h.maneuvers.expanded_trick_id = "roll";
            h.timeline_focus = 3;
            // Called directly with a key that belongs to none of the window's popovers, so the
            // cases depend on the list state and not on an open panel.
            remove_timeline_event(h, "k", popovers[0].target, c.caller);
        });
        EXPECT_EQ(view().maneuvers.preferred_visible_index, c.want);
        // Removal prefers the focused card, 3, although the target's own position is 0. Setting a
        // key frame does the opposite and prefers the card's position.
        EXPECT_EQ(view().video_timeline.preferred_timeline_event, 3u) << "the focused card is kept";
        EXPECT_EQ(view().metadata.status_text, "Removing event...");
        finish_write();
    }
    EXPECT_NE(log().find("[desktop.timeline-remove] prepare remove active_tab=Videos expanded_trick_id=roll "
                         "selected_visible_index=Some(2) caller_preferred_index=Some(0) "
                         "effective_preferred_index=Some(1)"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("[desktop.timeline-remove] remove requested video_id=vid-pop run_id=run-7 event_key=roll "
                         "manual_event_id=<none> event_index=0"),
              std::string::npos);
    EXPECT_NE(log().find("request=remove-event video_id=vid-pop run_id=run-7 event_key=roll manual_event_id=<none> "
                         "event_index=0"),
              std::string::npos);

    // The key frame's removal and a manual event's removal through the menu.
    with([](DesktopHome& h, auto&) {
        h.maneuvers.expanded_trick_id.reset();
        h.timeline_focus = 2;
    });
    popovers[1].target = MetadataTarget{MetadataTarget::TimelineEvent{std::nullopt, "dive", "manual-event-5"}};
    t.click(id("video-metadata-trigger-plain", popovers[1].key));
    press(id("video-metadata-menu-remove", popovers[1].key));
    EXPECT_FALSE(view().open_popovers.is_open(popovers[1].key));
    EXPECT_EQ(view().metadata.metadata_edit_target, popovers[1].target) << "the removed event stays the target";
    finish_write();
    EXPECT_NE(log().find("event_key=dive manual_event_id=manual-event-5 event_index=<none>"), std::string::npos);
    EXPECT_NE(log().find("expanded_trick_id=<none>"), std::string::npos);

    t.click(id("video-metadata-trigger-plain", popovers[0].key));
    press(id("video-metadata-menu-remove-keyframe", popovers[0].key));
    EXPECT_EQ(view().metadata.status_text, "Removing keyframe...");
    // The key frame's removal is given no card position, so the focused card, 2, is preferred and
    // not the popover's position 0.
    EXPECT_EQ(view().video_timeline.preferred_timeline_event, 2u);
    finish_write();
    EXPECT_NE(log().find("[desktop.timeline-keyframe] remove requested video_id=vid-pop run_id=run-7"),
              std::string::npos);
}

TEST_F(MetadataPopover, AValueTriggerBeginsEditingOnItsPress) {
    // Both lines are filled beforehand, so finding them empty later proves that the press cleared
    // them and not that they were never set.
    with([](DesktopHome& h, auto&) {
        h.metadata.status_text = "old";
        h.metadata.metadata_edit_error = "old";
    });
    t.click(id("video-metadata-trigger", "videos-details-vtx-popover"));
    EXPECT_EQ(view().metadata.metadata_edit_target, MetadataTarget{MetadataTarget::VtxType{}});
    EXPECT_EQ(view().metadata.status_text, std::nullopt);
    EXPECT_EQ(view().metadata.metadata_edit_error, std::nullopt);
    EXPECT_TRUE(view().open_popovers.is_open("videos-details-vtx-popover"));
    EXPECT_NE(t.find(id("video-metadata-editor", "videos-details-vtx-popover")), nullptr);
}

}  // namespace
}  // namespace orvane::desktop
