// Drone name editing on the Tools page, headless: the clean list, the draft edits and the
// requests they send, the undo and redo history, the rows and the section's sizes. A recorder
// stands in for the drone group worker.
#include "desktop/tools/drone_name_draft.hpp"

#include "desktop/tools/drone_management_data.hpp"
#include "desktop/home/home.hpp"
#include "desktop/tools/analysis_tab.hpp"
#include "desktop/tools/drone_name_rows.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

using core::filter_canonicalization::CanonicalFilterGroup;
using Names = std::vector<std::string>;

struct Recorder {
    std::vector<DroneGroupRequest> requests;
    std::vector<Sender<DroneGroupReply>> senders;  // held open: the job stays running
};

// Member order matters: home is built last because its initializer uses the app context and
// captures the recorder. The recorder is shared because the replacement worker start keeps its own
// handle to it.
struct DraftFixture {
    ui::TestAppContext t;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    ui::Entity<DesktopHome> home = t.app().new_entity<DesktopHome>([this](ui::Context<DesktopHome>&) {
        DesktopHome h;
        // Stands in for starting the worker: the request is only recorded and a default Status
        // returned, so no reply arrives and the job runs until a test ends it.
        h.tools.drone_group_worker_start = [r = recorder](Sender<DroneGroupReply> sender, core::DatabaseLocation,
                                                          DroneGroupRequest request) -> Status {
            r->requests.push_back(std::move(request));
            r->senders.push_back(std::move(sender));
            return {};
        };
        return h;
    });

    template <class F>
    auto with(F&& fn) {
        return home.update(t.app(), [&](DesktopHome& h, ui::Context<DesktopHome>& cx) { return fn(h, cx); });
    }
    const DesktopHome& h() { return home.read(t.app()); }
    //! Ends the running job as if it had answered, keeping the groups.
    void finish_job() {
        with([](DesktopHome& h, auto&) {
            // While this flag is set, undo and redo are refused and a removal's request is
            // dropped, so tests clear it before the next step that should send.
            h.tools.drone_group_job_running = false;
            h.tools.drone_group_results.reset();
        });
    }
    // Writes the text straight into the input state, so typing itself sends no request and records
    // no history; the edit that follows does.
    void type_name(std::string text) {
        with([&](DesktopHome& h, auto&) { h.inputs.drone_name.state.text = std::move(text); });
    }
    std::vector<DroneGroupRequest>& requests() { return recorder->requests; }
};

// Null when the request holds another alternative, so a test can assert the kind before reading
// the fields.
const SaveGroup* as_save(const DroneGroupRequest& r) { return std::get_if<SaveGroup>(&r); }

// Trimming covers Unicode spaces such as U+00A0 and U+3000, so an entry made only of them counts
// as empty. " zion " comes before "ZION", so the lowercase spelling survives.
TEST(DroneNameDraft, TheCleanListTrimsDropsEmptiesKeepsTheFirstCaseAndSortsByLowercase) {
    EXPECT_EQ(collect_sorted_names({" zion ", "", "Apex", "\u00a0\t", "ZION", "apex 5", "b"}),
              (Names{"Apex", "apex 5", "b", "zion"}));
    EXPECT_EQ(build_drone_name_group("\u3000 Bolt ", {"x"}), (DroneNameDraft{"Bolt", {"x"}}));
}

// An edit has separate effects: it records history when the list changed, and it submits when the
// draft is complete, whether or not the list changed. Complete means a drone name and at least one
// detected name.
TEST(DroneNameDraft, AddingACaseVariantRecordsNothingButSubmitsAndRemovingTheLastSendsNothing) {
    DraftFixture f;
    f.type_name("Zion");
    f.with([](DesktopHome& h, auto& cx) {
        h.tools.drone_name_draft_names = {"abc"};
        add_detected_name_to_draft(h, "ABC", cx);
        EXPECT_EQ(h.tools.drone_name_draft_names, (Names{"abc"}));
        EXPECT_EQ(h.tools.selected_detected_name, "ABC");
        EXPECT_TRUE(h.tools.drone_name_undo_stack.empty()) << "nothing changed";
    });
    ASSERT_EQ(f.requests().size(), 1u);
    EXPECT_EQ(as_save(f.requests()[0])->display_name, "Zion");
    // The job is ended first so that the missing second request below comes from the empty draft
    // and not from a job still running.
    f.finish_job();

    f.with([](DesktopHome& h, auto& cx) {
        h.tools.selected_draft_name = "aBc";
        // Removal compares without case: "ABC" takes out "abc" and also clears the selected "aBc".
        remove_detected_name_from_draft(h, "ABC", cx);
        EXPECT_TRUE(h.tools.drone_name_draft_names.empty());
        EXPECT_FALSE(h.tools.selected_draft_name);
        EXPECT_EQ(h.tools.pending_drone_name_selections.at("zion"), Names{}) << "the empty selection is remembered";
    });
    EXPECT_EQ(f.requests().size(), 1u) << "an incomplete draft is never sent";
    EXPECT_EQ(f.h().tools.drone_name_undo_stack.size(), 1u);
}

TEST(DroneNameDraft, OpeningPrefersTheRememberedSelectionAndTheStatusCountsNames) {
    DraftFixture f;
    f.with([](DesktopHome& h, auto& cx) {
        // The remembered list is found by drone key, so "Apex 5" finds "apex5", and it wins over
        // the two stored names passed in.
        h.tools.pending_drone_name_selections["apex5"] = {"picked"};
        open_drone_name_row(h, "Apex 5", {"stored a", "stored b"}, cx);
        EXPECT_EQ(h.inputs.drone_name.state.text, "Apex 5");
        EXPECT_EQ(h.tools.drone_name_draft_names, (Names{"picked"}));
        EXPECT_EQ(h.tools.drone_management_status, "Editing Apex 5 with 1 detected name");
        open_drone_name_row(h, "Bolt", {}, cx);
        EXPECT_EQ(h.tools.drone_management_status, "Editing Bolt with 0 detected names");
        EXPECT_EQ(h.tools.pending_drone_name_selections.at("apex5"), (Names{"picked"})) << "remembered when leaving";
    });
    EXPECT_TRUE(f.requests().empty()) << "opening submits nothing";
}

TEST(DroneNameDraft, RemovingADroneNameAlwaysSendsTheRemovalAndDropsItLocally) {
    DraftFixture f;
    f.with([](DesktopHome& h, auto& cx) {
        h.tools.drone_name_groups = {{"drone_name:apex", "drone_name", "Apex", {"apex 1"}},
                                     {"drone_name:bolt", "drone_name", "Bolt", {"bolt 1"}}};
        // APEX goes because its key equals the removed "apex". Other goes because "Apex-1" has the
        // normal form "apex 1", the removed group's alias. Keep shares neither.
        h.tools.drone_name_suggestions = processor::filter_canonicalization::FilterCanonicalizationSuggestions{
            {{"APEX", {"x"}, 0.9, ""}, {"Other", {"Apex-1"}, 0.9, ""}, {"Keep", {"k"}, 0.9, ""}}, {}, {}};
        h.inputs.drone_name.state.text = "apex";
        h.tools.drone_name_draft_names = {"apex 1"};
        remove_drone_name(h, "drone_name:apex", cx);
        EXPECT_EQ(h.tools.drone_name_groups.size(), 1u);
        EXPECT_EQ(h.inputs.drone_name.state.text, "") << "the editor showed it in another case";
        EXPECT_TRUE(h.tools.drone_name_draft_names.empty());
        ASSERT_EQ(h.tools.drone_name_suggestions->groups.size(), 1u) << "by its key and by a detected name";
        EXPECT_EQ(h.tools.drone_name_suggestions->groups[0].canonical_name, "Keep");
        ASSERT_EQ(h.tools.drone_name_undo_stack.size(), 1u);
        // The history entry holds the name and the aliases, because the group itself is gone from
        // the page and undo has to rebuild it from here.
        EXPECT_EQ(std::get<GroupRemoved>(h.tools.drone_name_undo_stack[0]).draft, (DroneNameDraft{"Apex", {"apex 1"}}));

        // While that job runs, the next removal changes the page and the history, and is dropped.
        remove_drone_name(h, "drone_name:bolt", cx);
        EXPECT_TRUE(h.tools.drone_name_groups.empty());
        EXPECT_EQ(h.tools.drone_name_undo_stack.size(), 2u);
        EXPECT_EQ(h.tools.drone_management_status, "Filter name update already in progress");
        EXPECT_FALSE(h.tools.drone_group_save_pending);
    });
    ASSERT_EQ(f.requests().size(), 1u);
    EXPECT_EQ(std::get<RemoveGroup>(f.requests()[0]).group_id, "drone_name:apex");
    f.finish_job();
    f.with([](DesktopHome& h, auto& cx) { remove_drone_name(h, "drone_name:gone", cx); });
    // Two in all: the removal of apex and this one. Bolt's was dropped, not queued, so ending the
    // job did not send it.
    ASSERT_EQ(f.requests().size(), 2u) << "an unknown id is still sent";
    EXPECT_EQ(f.h().tools.drone_name_undo_stack.size(), 2u) << "but records nothing";
}

TEST(DroneNameHistory, AddTwiceThenUndoTwiceAndANewEditCutsRedo) {
    DraftFixture f;
    f.type_name("Zion");
    // Ends the job after each edit, because undo and redo refuse to act while one is running.
    const auto step = [&](auto fn) {
        f.with(fn);
        f.finish_job();
    };
    step([](DesktopHome& h, auto& cx) { add_detected_name_to_draft(h, "A", cx); });
    step([](DesktopHome& h, auto& cx) { add_detected_name_to_draft(h, "B", cx); });
    step([](DesktopHome& h, auto& cx) { undo_drone_name_edit(h, cx); });
    EXPECT_EQ(f.h().tools.drone_name_draft_names, (Names{"A"}));
    EXPECT_EQ(f.h().tools.drone_management_status, "Saving drone name group...");
    step([](DesktopHome& h, auto& cx) { undo_drone_name_edit(h, cx); });
    EXPECT_TRUE(f.h().tools.drone_name_draft_names.empty());
    EXPECT_EQ(f.h().tools.drone_management_status, "Restored Zion with 0 detected names") << "incomplete: not sent";
    EXPECT_EQ(f.requests().size(), 3u) << "A, A+B, then A again";
    step([](DesktopHome& h, auto& cx) { undo_drone_name_edit(h, cx); });
    EXPECT_EQ(f.h().tools.drone_management_status, "No drone name change to undo");

    step([](DesktopHome& h, auto& cx) { redo_drone_name_edit(h, cx); });
    EXPECT_EQ(f.h().tools.drone_name_draft_names, (Names{"A"}));
    // Two undos filled the redo stack with A+B and A; one redo takes A and leaves A+B.
    EXPECT_EQ(f.h().tools.drone_name_redo_stack.size(), 1u) << "redo keeps the rest of its stack";
    // A new edit discards the remaining A+B, so the next redo finds nothing.
    step([](DesktopHome& h, auto& cx) { add_detected_name_to_draft(h, "C", cx); });
    step([](DesktopHome& h, auto& cx) { redo_drone_name_edit(h, cx); });
    EXPECT_EQ(f.h().tools.drone_management_status, "No drone name change to redo");

    // A job running blocks both and moves nothing.
    f.with([](DesktopHome& h, auto& cx) {
        // Set by hand so that the refusal is tested without an edit that would itself touch the
        // history, and cleared by hand because no step() wraps this block.
        h.tools.drone_group_job_running = true;
        const auto before = h.tools.drone_name_undo_stack.size();
        undo_drone_name_edit(h, cx);
        EXPECT_EQ(h.tools.drone_management_status, "Drone name update already in progress");
        EXPECT_EQ(h.tools.drone_name_undo_stack.size(), before);
        h.tools.drone_group_job_running = false;
    });

    // A hundred edits all undo.
    f.with([](DesktopHome& h, auto&) {
        // With the drone name empty the drafts below are incomplete, so no job starts and the
        // loops need no finish_job().
        h.tools.drone_name_undo_stack.clear();
        h.inputs.drone_name.state.text = "";
        h.tools.drone_name_draft_names.clear();
    });
    for (int i = 0; i < 100; ++i) {
        // The names n0 to n99 are distinct, since a repeat would leave the list unchanged and
        // record nothing.
        f.with([i](DesktopHome& h, auto& cx) { add_detected_name_to_draft(h, "n" + std::to_string(i), cx); });
    }
    EXPECT_EQ(f.h().tools.drone_name_undo_stack.size(), 100u);
    for (int i = 0; i < 100; ++i) f.with([](DesktopHome& h, auto& cx) { undo_drone_name_edit(h, cx); });
    EXPECT_TRUE(f.h().tools.drone_name_undo_stack.empty());
    // Neither a drone name nor detected names remain, which has its own wording instead of
    // "Restored" with a count of 0.
    EXPECT_EQ(f.h().tools.drone_management_status, "Drone name draft cleared");
}

TEST(DroneNameHistory, UndoOfARemovalSavesItAgainAndRedoRemovesItAgain) {
    DraftFixture f;
    f.with([](DesktopHome& h, auto& cx) {
        h.tools.drone_name_groups = {{"drone_name:apex", "drone_name", "Apex", {"apex 1"}}};
        remove_drone_name(h, "drone_name:apex", cx);
    });
    f.finish_job();
    f.with([](DesktopHome& h, auto& cx) { undo_drone_name_edit(h, cx); });
    // Request 0 is the removal and request 1 the save sent by undo. Its aliases come from the
    // history, as the group was already dropped locally.
    ASSERT_EQ(f.requests().size(), 2u);
    ASSERT_TRUE(as_save(f.requests()[1]));
    EXPECT_EQ(as_save(f.requests()[1])->aliases, (Names{"apex 1"}));
    f.finish_job();
    f.with([](DesktopHome& h, auto& cx) { redo_drone_name_edit(h, cx); });
    ASSERT_EQ(f.requests().size(), 3u);
    EXPECT_EQ(std::get<RemoveGroup>(f.requests()[2]).group_id, "drone_name:apex");
    EXPECT_EQ(f.h().inputs.drone_name.state.text, "");
    EXPECT_EQ(f.h().tools.drone_management_status, "Removing drone name group...");
}

TEST(DroneNameDraft, AutoGroupNeedsDetectedNamesAndAsksWithTheReanalysisModel) {
    DraftFixture f;
    // No filter options are loaded, so this stops with a status and an error. The single request
    // counted further down proves that nothing was sent here.
    f.with([](DesktopHome& h, auto& cx) { request_drone_name_suggestions(h, cx); });
    EXPECT_EQ(f.h().tools.drone_management_status, "No raw drone names available");
    EXPECT_EQ(f.h().tools.drone_management_error, "Scan or load videos with detected drone names first.");
    f.with([](DesktopHome& h, auto& cx) {
        h.filter_options.emplace().raw_drone_names = {"DJI O3"};
        // The effort picked here goes with the model name expected in the request below.
        h.reanalysis.reanalyze_gemini_effort = ScanEffortMode::Max;
        request_drone_name_suggestions(h, cx);
        EXPECT_EQ(h.tools.drone_management_status, "Asking AI for merge suggestions...");
    });
    ASSERT_EQ(f.requests().size(), 1u);
    const auto& suggest = std::get<SuggestGroups>(f.requests()[0]);
    EXPECT_EQ(suggest.model, "gemini-3.1-pro-preview");
    EXPECT_EQ(suggest.raw_names, (Names{"DJI O3"}));
}

TEST(DroneNameRows, BadgesAdditionsHeightsAndSummary) {
    struct Badge {
        double confidence;
        const char* text;
    };
    // Each value is exact in binary, so 87.5 and 12.5 are true ties. 12.5 becoming 13 pins
    // rounding halves up, as rounding to even would give 12.
    for (const Badge b : {Badge{0.875, "AI 88%"}, Badge{0.5, "AI 50%"}, Badge{1.0, "AI 100%"}, Badge{0.125, "AI 13%"}}) {
        EXPECT_EQ(format_ai_badge(b.confidence), b.text);
    }
    const CanonicalFilterGroup group{"drone_name:apex", "drone_name", "Apex", {"apex 1", "Apex 2"}};
    // The first two repeat stored aliases except for case and are left out; only "apex 3" is new.
    const Names additions{"APEX 1", "apex 2", "apex 3"};
    const Names shown = shown_drone_additions(group, &additions);
    EXPECT_EQ(shown, (Names{"apex 3"}));
    EXPECT_EQ(drone_row_opening_list(group, shown), (Names{"apex 1", "Apex 2", "apex 3"}));
    EXPECT_TRUE(shown_drone_additions(group, nullptr).empty());

    EXPECT_FLOAT_EQ(drone_panel_height(700), 420);
    // The list is 82 shorter than the panel at both sizes, 420 - 338 and 760 - 678, so the two
    // heights have to change together.
    EXPECT_FLOAT_EQ(drone_list_height(700), 338);
    EXPECT_FLOAT_EQ(drone_panel_height(1200), 760);
    EXPECT_FLOAT_EQ(drone_list_height(1200), 678);

    // A default value counts nothing, and zero takes the plural; the singular is for exactly one,
    // chosen for each count.
    DroneManagementData data;
    EXPECT_EQ(drone_management_summary(data), "0 drones \u00b7 0 assigned names");
    data.drone_count = 1;
    data.assigned_name_count = 1;
    EXPECT_EQ(drone_management_summary(data), "1 drone \u00b7 1 assigned name");
}

}  // namespace
}  // namespace orvane::desktop
