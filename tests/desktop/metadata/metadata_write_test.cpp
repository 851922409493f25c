// The metadata write worker on a generated fixture library (real SQLite), and its start and
// per-frame drain in the headless context with the store jobs run by hand.
#include "desktop/metadata/metadata_write.hpp"

#include "core/service/video_details.hpp"
#include "desktop/maneuvers/achievement_timeline_store.hpp"
#include "desktop/home/home.hpp"
#include "desktop/metadata/selected_corrections_store.hpp"
#include "desktop/library/selected_video_store.hpp"
#include "processor/diagnostics.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fixture_library.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using ui::Context;
using ui::Entity;
using ui::TestAppContext;

//! Counts the lines of `log` that hold `text`.
std::size_t count_lines_with(const std::string& log, std::string_view text) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        if (std::string_view(log).substr(start, end - start).find(text) != std::string_view::npos) ++count;
        start = end + 1;
    }
    return count;
}

//! A fresh library of ten videos (no recordings) and a runtime log of this test's own.
class MetadataLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        auto generated = testing::generate_fixture_library(
            dir.path() / "orvane", {.videos = 10, .media_videos = 0, .thumbnails = false});
        ASSERT_TRUE(generated) << generated.error();
        library = std::move(*generated);
        previous_log = processor::runtime_log_path();
        processor::set_runtime_log_path(dir.path() / "desktop.log");
        // The newest video with an AI event and a manual event.
        for (const auto& v : library.videos) {
            if (!v.manual_events.empty() && !v.latest_run().events.empty()) {
                video = &v;
                break;
            }
        }
        ASSERT_NE(video, nullptr) << "the fixture library has a video with AI and manual events";
    }
    void TearDown() override { processor::set_runtime_log_path(previous_log.value_or(fs::path())); }

    [[nodiscard]] std::string db() const { return library.database_path().string(); }
    [[nodiscard]] const std::string& video_id() const { return video->video_id; }
    [[nodiscard]] const std::string& run_id() const { return video->latest_run().run_id; }
    [[nodiscard]] std::string log() const {
        return fs::exists(dir.path() / "desktop.log") ? testing::read_text(dir.path() / "desktop.log") : "";
    }
    [[nodiscard]] core::service::VideoDetails details() const {
        auto loaded = core::service::fetch_video_details(library.location(), video_id(), run_id(), 0);
        EXPECT_TRUE(loaded && *loaded) << (loaded ? "no such run" : loaded.error());
        return loaded && *loaded ? **loaded : core::service::VideoDetails{};
    }
    [[nodiscard]] std::vector<core::service::VideoTimelineEvent> timeline() const {
        auto events = core::service::load_video_timeline_events(library.location(), video_id(), run_id());
        EXPECT_TRUE(events) << events.error();
        return events ? *events : std::vector<core::service::VideoTimelineEvent>{};
    }
    //! Runs the worker on this thread and returns its one reply.
    MetadataWriteReply write(MetadataEdit edit, std::string database = {}) {
        auto channel = make_channel<MetadataWriteReply>();
        MetadataWriteInput input{std::move(channel.sender), edit, database.empty() ? db() : std::move(database),
                                 metadata_edit_failure_label(edit), std::nullopt};
        metadata_write_thread(std::move(input));
        auto reply = channel.receiver.try_recv();
        EXPECT_TRUE(reply);
        EXPECT_TRUE(channel.receiver.disconnected()) << "exactly one reply, then the sender is gone";
        return reply ? std::move(*reply) : MetadataWriteReply{};
    }

    orvane::TempDir dir = testing::make_test_dir("orvane-metadata-");
    testing::FixtureLibrary library;
    const testing::FixtureVideo* video = nullptr;
    std::optional<fs::path> previous_log;
};

TEST_F(MetadataLibrary, EachEditKindWritesTheRunLogsItsRequestAndRepliesWithItsStatus) {
    const auto events = timeline();
    const auto first_ai = std::find_if(events.begin(), events.end(), [](const auto& e) { return !e.manual_event_id; });
    ASSERT_NE(first_ai, events.end());
    const auto ai_event = *first_ai;
    const testing::FixtureManualEvent& manual = video->manual_events.front();
    const std::string ids = "video_id=" + video_id() + " run_id=" + run_id();

    struct Case {
        MetadataEdit edit;
        std::string description;
        std::string status;
        std::function<void()> check;
    };
    std::optional<std::string> inserted_id;
    const std::vector<Case> cases = {
        {{MetadataEdit::SetDroneName{video_id(), run_id(), "Nazgul Evoque"}},
         "set-drone " + ids + " value='Nazgul Evoque'", "Drone name saved",
         [&] { EXPECT_EQ(details().drone_name, "Nazgul Evoque"); }},
        {{MetadataEdit::SetVtxType{video_id(), run_id(), "digital_dji"}},
         "set-vtx " + ids + " value='digital_dji'", "VTX type saved",
         [&] { EXPECT_EQ(details().vtx_type, "digital_dji"); }},
        {{MetadataEdit::ReplaceEventType{video_id(), run_id(), std::nullopt, manual.event_key, manual.manual_event_id,
                                         "Barrel Roll"}},
         "replace-event " + ids + " event_key=" + manual.event_key + " manual_event_id=" + manual.manual_event_id +
             " event_index=<none> new_value='Barrel Roll'",
         "Event type saved",
         [&] {
             const auto events = timeline();
             const auto found = std::find_if(events.begin(), events.end(), [&](const auto& e) {
                 return e.manual_event_id == manual.manual_event_id;
             });
             ASSERT_NE(found, events.end());
             EXPECT_EQ(found->event_key, "barrel_roll");
         }},
        // Before the insert: the removal names the event by its index in the timeline read above.
        {{MetadataEdit::RemoveEvent{video_id(), run_id(), ai_event.event_index, ai_event.event_key, std::nullopt}},
         "remove-event " + ids + " event_key=" + ai_event.event_key + " manual_event_id=<none> event_index=" +
             std::to_string(ai_event.event_index),
         "Event removed",
         [&] {
             const auto events = timeline();
             EXPECT_TRUE(std::none_of(events.begin(), events.end(), [&](const auto& e) {
                 return !e.manual_event_id && e.event_key == ai_event.event_key &&
                        e.event_offset_seconds == ai_event.event_offset_seconds;
             }));
         }},
        {{MetadataEdit::InsertTimelineEvent{video_id(), run_id(), 75.0, "Power Loop"}},
         "insert-event " + ids + " offset_seconds=75 new_value='Power Loop'", "Added 'Power Loop' at 01:15",
         [&] {
             ASSERT_TRUE(inserted_id);
             const auto events = timeline();
             const auto found = std::find_if(events.begin(), events.end(),
                                             [&](const auto& e) { return e.manual_event_id == inserted_id; });
             ASSERT_NE(found, events.end());
             EXPECT_EQ(found->event_key, "power_loop");
             EXPECT_EQ(found->event_offset_seconds, 75.0);
         }},
        {{MetadataEdit::SetKeyframe{video_id(), run_id(), 3725.9, "1:02:05.900"}},
         "set-keyframe " + ids + " offset_seconds=3725.9 keyframe_timestamp='1:02:05.900'", "Keyframe set at 1:02:05",
         [&] { EXPECT_EQ(details().keyframe_timestamp, "1:02:05.900"); }},
        {{MetadataEdit::ClearKeyframe{video_id(), run_id()}}, "clear-keyframe " + ids, "Keyframe removed",
         [&] { EXPECT_EQ(details().keyframe_timestamp, std::nullopt); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(describe_metadata_edit(c.edit), c.description);
        const std::size_t starts = count_lines_with(log(), "start db='" + db() + "' request=" + c.description);
        const MetadataWriteReply reply = write(c.edit);
        EXPECT_EQ(reply.failure_label, metadata_edit_failure_label(c.edit));
        const auto* saved = std::get_if<MetadataWriteReply::Saved>(&reply.outcome);
        ASSERT_TRUE(saved) << std::get<MetadataWriteReply::Failed>(reply.outcome).error;
        EXPECT_EQ(saved->status, c.status);
        const bool insert = std::holds_alternative<MetadataEdit::InsertTimelineEvent>(c.edit.kind);
        EXPECT_EQ(saved->new_event_id.has_value(), insert);
        if (insert) inserted_id = saved->new_event_id;
        const std::string text = log();
        EXPECT_EQ(count_lines_with(text, "start db='" + db() + "' request=" + c.description), starts + 1);
        EXPECT_EQ(count_lines_with(text, "success db='" + db() + "' request=" + c.description + " status='" +
                                             c.status + "'"),
                  1u);
        c.check();
    }
    EXPECT_EQ(count_lines_with(log(), "[desktop.video-metadata-write]"), 2 * cases.size());
}

TEST_F(MetadataLibrary, AWriteAgainstADatabaseWithoutVideosRepliesFailedWithTheLabel) {
    const std::string empty = (dir.path() / "empty.db").string();
    const MetadataEdit edit{MetadataEdit::SetVtxType{video_id(), run_id(), "analog"}};
    const MetadataWriteReply reply = write(edit, empty);
    EXPECT_EQ(reply.failure_label, "VTX save failed");
    const auto* failed = std::get_if<MetadataWriteReply::Failed>(&reply.outcome);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->error.empty());
    const std::string text = log();
    EXPECT_EQ(count_lines_with(text, "start db='" + empty + "' request=set-vtx"), 1u);
    EXPECT_EQ(count_lines_with(text, "error db='" + empty + "' request=set-vtx"), 1u);
    EXPECT_EQ(count_lines_with(text, "error='" + failed->error + "'"), 1u);
    EXPECT_EQ(count_lines_with(text, "success db="), 0u);
}

TEST_F(MetadataLibrary, TheLogNamesARemoteDatabaseWithoutItsCredentials) {
    const MetadataEdit edit{MetadataEdit::ClearKeyframe{video_id(), run_id()}};
    const MetadataWriteReply reply = write(edit, "http://pilot:hunter2@127.0.0.1:9/library?authToken=tok-secret");
    ASSERT_TRUE(std::holds_alternative<MetadataWriteReply::Failed>(reply.outcome)) << "nothing listens there";
    const std::string text = log();
    EXPECT_EQ(count_lines_with(text, "start db='http://127.0.0.1:9/library' request=clear-keyframe"), 1u) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("tok-secret"), std::string::npos) << text;
}

TEST(MetadataEditTexts, DescriptionsWriteNoneAndShortestOffsetsAndEachKindHasItsTexts) {
    EXPECT_EQ(describe_metadata_edit({MetadataEdit::RemoveEvent{"vid-a", "run-1", 3, "roll", std::nullopt}}),
              "remove-event video_id=vid-a run_id=run-1 event_key=roll manual_event_id=<none> event_index=3");
    EXPECT_EQ(describe_metadata_edit({MetadataEdit::InsertTimelineEvent{"vid-a", "run-1", 12.25, "Flip"}}),
              "insert-event video_id=vid-a run_id=run-1 offset_seconds=12.25 new_value='Flip'");

    struct Case {
        MetadataEdit edit;
        std::string saving;
        std::string failure;
    };
    const Case cases[] = {
        {{MetadataEdit::SetDroneName{"v", "r", "x"}}, "Saving drone name...", "Drone name save failed"},
        {{MetadataEdit::SetVtxType{"v", "r", "x"}}, "Saving VTX type...", "VTX save failed"},
        {{MetadataEdit::ReplaceEventType{"v", "r", 0, "roll", std::nullopt, "flip"}}, "Saving event type...",
         "Event type save failed"},
        {{MetadataEdit::InsertTimelineEvent{"v", "r", 3725.9, "flip"}}, "Adding event at 1:02:05...",
         "Event insert failed"},
        {{MetadataEdit::SetKeyframe{"v", "r", 5, "00:05"}}, "Setting keyframe at 00:05...", "Keyframe update failed"},
        {{MetadataEdit::ClearKeyframe{"v", "r"}}, "Removing keyframe...", "Keyframe removal failed"},
        {{MetadataEdit::RemoveEvent{"v", "r", 0, "roll", std::nullopt}}, "Removing event...", "Event removal failed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(metadata_edit_saving_text(c.edit), c.saving);
        EXPECT_EQ(metadata_edit_failure_label(c.edit), c.failure);
    }
}

// Start and drain ----------------------------------------------------------------------------

class MetadataDrain : public MetadataLibrary {
protected:
    void SetUp() override {
        MetadataLibrary::SetUp();
        if (HasFatalFailure()) return;
        window = &t.open_window([](ui::Window&, ui::App&) { return ui::div(); });
        home = t.app().new_entity<DesktopHome>([&](Context<DesktopHome>& cx) {
            DesktopHome h;
            h.database = library.location();
            h.database_url = db();
            h.create_and_observe_stores(cx);
            h.settings.selected_runs = false;
            h.settings.selected_event_types.clear();
            h.settings.selected_metric_names.clear();
            return h;
        });
    }

    template <class F>
    auto with(F&& fn) {
        return home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { return fn(h, cx); });
    }
    const DesktopHome& view() { return home.read(t.app()); }
    void run_all_jobs() {
        while (t.run_job(0)) {
        }
    }
    //! Loads the selected video's data through its store and applies it as the observer would.
    void load_selected() {
        with([](DesktopHome& h, Context<DesktopHome>& cx) { SelectedVideoDataStore::load(h, cx.app()); });
    }
    //! Drains every frame until the write's reply came (or its worker went).
    void drain_until_written() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (view().metadata.metadata_write_running && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            with([&](DesktopHome& h, Context<DesktopHome>& cx) { drain_metadata_results(h, *window, cx); });
        }
        ASSERT_FALSE(view().metadata.metadata_write_running) << "the write ended";
    }
    void edit(MetadataEdit e) { with([&](DesktopHome& h, auto&) { start_metadata_write(h, std::move(e)); }); }

    TestAppContext t{ui::Size{800, 600}, ui::BackgroundJobs::Manual};
    ui::Window* window = nullptr;
    Entity<DesktopHome> home;
};

TEST_F(MetadataDrain, ASavedEditReloadsFromTheDatabaseEmptiesTheStoresAndAsksForAFullRefresh) {
    with([&](DesktopHome& h, auto&) {
        h.selected_video_id = video_id();
        h.selected_run_id = run_id();
    });
    load_selected();
    run_all_jobs();
    ASSERT_FALSE(view().selected_video_store.read(t.app()).cache.empty()) << "the selection loaded";
    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        h.achievement_timeline_store.update(cx.app(), [](AchievementTimelineDataStore& s, auto&) {
            s.cache["power_loop"] = {};
        });
        h.corrections_store.update(cx.app(), [&](SelectedVideoCorrectionsStore& s, auto&) {
            s.cache[video_id()] = SelectedVideoCorrections{};
        });
        h.metadata.metadata_edit_target = MetadataTarget{MetadataTarget::DroneName{}};
        h.open_popovers.open("videos-details-drone-popover");
        h.open_popovers.open("other-popover");
        h.metadata.add_event_form_open = true;
        h.metadata.metadata_value_text = h.inputs.metadata_value.state.text = "Nazgul Evoque";
    });

    edit({MetadataEdit::SetDroneName{video_id(), run_id(), "Nazgul Evoque"}});
    EXPECT_EQ(view().metadata.status_text, "Saving drone name...");
    EXPECT_TRUE(view().wants_next_frame_poll(*window)) << "the window polls while the write runs";
    drain_until_written();

    const DesktopHome& h = view();
    EXPECT_EQ(h.metadata.status_text, "Drone name saved");
    EXPECT_EQ(h.metadata.metadata_edit_error, std::nullopt);
    EXPECT_EQ(h.metadata.metadata_edit_target, std::nullopt);
    EXPECT_FALSE(h.metadata.metadata_write_receiver);
    EXPECT_FALSE(h.open_popovers.is_open("videos-details-drone-popover"));
    EXPECT_TRUE(h.open_popovers.is_open("other-popover"));
    EXPECT_FALSE(h.metadata.add_event_form_open) << "any other target clears the add-event form";
    EXPECT_EQ(h.inputs.metadata_value.state.text, "");
    EXPECT_EQ(h.metadata.metadata_value_text, "");
    EXPECT_FALSE(h.video_timeline.pending_focus_manual_event);
    EXPECT_TRUE(h.settings.selected_runs) << "no series selected: the runs series comes on";
    ASSERT_TRUE(h.active_refresh_request);
    EXPECT_EQ(h.active_refresh_request->kind, DesktopRefreshKind::Full);
    EXPECT_EQ(h.library_status, "Loading trends data...");
    EXPECT_TRUE(h.achievement_timeline_store.read(t.app()).cache.empty());
    EXPECT_TRUE(h.corrections_store.read(t.app()).cache.empty());
    const auto& store = h.selected_video_store.read(t.app());
    EXPECT_TRUE(store.cache.empty());
    EXPECT_FALSE(store.latest_result);
    EXPECT_EQ(count_lines_with(log(), "post-success refresh active_tab=Videos expanded_trick_id=<none> "
                                      "selected_achievement_visible_index=None "
                                      "preferred_achievement_visible_index=None"),
              1u);

    load_selected();
    EXPECT_EQ(t.manual_jobs()->pending_jobs(), 1u) << "the next load reads the database, not the cache";
    run_all_jobs();
    // The store's observer hands the reloaded details to the view.
    ASSERT_TRUE(view().selected_video_details);
    EXPECT_EQ(view().selected_video_details->drone_name, "Nazgul Evoque");
}

TEST_F(MetadataDrain, AnInsertFromTheAddEventCardClosesItsPopoverFocusesTheEventAndPresetsTheCard) {
    with([&](DesktopHome& h, auto&) {
        h.settings.selected_runs = true;
        h.metadata.metadata_edit_target = MetadataTarget{MetadataTarget::AddEvent{754'321}};
        h.metadata.open_metadata_popover_key = "videos-timeline-event-popover-roll-3";
        h.open_popovers.open("videos-timeline-event-popover-roll-3");
        h.open_popovers.open(kAddEventCardPopoverId);
        h.metadata.add_event_form_open = true;
        h.metadata.add_event_type_text = "Power Loop";
        h.inputs.add_event_type.state.text = "Power Loop";
        h.metadata.add_event_minutes_text = h.inputs.add_event_minutes.state.text = "12";
        h.metadata.add_event_seconds_text = h.inputs.add_event_seconds.state.text = "34";
        h.video_timeline.preferred_timeline_event = 2;
    });
    edit({MetadataEdit::InsertTimelineEvent{video_id(), run_id(), 754.0, "Power Loop"}});
    EXPECT_EQ(view().metadata.status_text, "Adding event at 12:34...");
    drain_until_written();

    const DesktopHome& h = view();
    EXPECT_EQ(h.metadata.status_text, "Added 'Power Loop' at 12:34");
    EXPECT_TRUE(h.video_timeline.pending_focus_manual_event);
    ASSERT_TRUE(h.video_timeline.pending_focus_manual_event_id);
    EXPECT_EQ(h.video_timeline.pending_focus_manual_event_id->rfind("manual-event-", 0), 0u);
    EXPECT_EQ(h.video_timeline.preferred_timeline_event, std::nullopt);
    EXPECT_FALSE(h.open_popovers.is_open("videos-timeline-event-popover-roll-3")) << "the remembered popover";
    EXPECT_TRUE(h.open_popovers.is_open(kAddEventCardPopoverId)) << "only the remembered id is closed";
    EXPECT_EQ(h.metadata.open_metadata_popover_key, std::nullopt);
    EXPECT_EQ(h.metadata.metadata_edit_target, std::nullopt);
    // No preview runs here, so the card is preset at 0:00 and ready for the next event.
    EXPECT_EQ(h.metadata.add_event_type_text, "");
    EXPECT_EQ(h.inputs.add_event_type.state.text, "");
    EXPECT_EQ(h.metadata.add_event_minutes_text, "0");
    EXPECT_EQ(h.inputs.add_event_minutes.state.text, "0");
    EXPECT_EQ(h.metadata.add_event_seconds_text, "00");
    EXPECT_EQ(h.inputs.add_event_seconds.state.text, "00");
    EXPECT_TRUE(h.settings.selected_runs);
}

TEST_F(MetadataDrain, ASecondEditWhileOneRunsIsDroppedAndAFailureReloadsNothing) {
    with([&](DesktopHome& h, auto&) {
        h.metadata.metadata_edit_target = MetadataTarget{MetadataTarget::VtxType{}};
        h.open_popovers.open("videos-details-vtx-popover");
        h.video_timeline.pending_focus_manual_event = true;
        h.video_timeline.pending_focus_manual_event_id = "manual-event-1";
    });
    // The run does not exist: the write fails.
    edit({MetadataEdit::SetVtxType{video_id(), "run-missing", "analog"}});
    edit({MetadataEdit::SetDroneName{video_id(), run_id(), "Second"}});
    EXPECT_EQ(view().metadata.status_text, "Metadata save already in progress");
    EXPECT_FALSE(view().video_timeline.pending_focus_manual_event);
    EXPECT_EQ(view().video_timeline.pending_focus_manual_event_id, std::nullopt);
    drain_until_written();

    const DesktopHome& h = view();
    EXPECT_EQ(h.metadata.status_text, "VTX save failed");
    ASSERT_TRUE(h.metadata.metadata_edit_error);
    EXPECT_FALSE(h.metadata.metadata_edit_error->empty());
    EXPECT_EQ(h.metadata.metadata_edit_target, MetadataTarget{MetadataTarget::VtxType{}}) << "the editor stays open";
    EXPECT_TRUE(h.open_popovers.is_open("videos-details-vtx-popover"));
    EXPECT_FALSE(h.active_refresh_request) << "nothing reloads";
    EXPECT_EQ(count_lines_with(log(), "post-success refresh"), 0u);
    EXPECT_NE(details().drone_name, "Second") << "the dropped edit was never written";
}

TEST_F(MetadataDrain, AWorkerThatRepliesAndEndsIsNoDisconnectButOneThatDiesIs) {
    auto replied = make_channel<MetadataWriteReply>();
    with([&](DesktopHome& h, auto&) {
        h.metadata.metadata_write_running = true;
        h.metadata.metadata_write_receiver = std::move(replied.receiver);
    });
    ASSERT_TRUE(replied.sender.send({"Keyframe removal failed", MetadataWriteReply::Failed{"database is locked"}}));
    replied.sender = Sender<MetadataWriteReply>();
    with([&](DesktopHome& h, Context<DesktopHome>& cx) { drain_metadata_results(h, *window, cx); });
    EXPECT_EQ(view().metadata.status_text, "Keyframe removal failed");
    EXPECT_EQ(view().metadata.metadata_edit_error, "database is locked");

    auto died = make_channel<MetadataWriteReply>();
    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        h.metadata.metadata_write_running = true;
        h.metadata.metadata_write_receiver = std::move(died.receiver);
        drain_metadata_results(h, *window, cx);
        EXPECT_TRUE(h.metadata.metadata_write_running) << "still writing";
    });
    died.sender = Sender<MetadataWriteReply>();
    with([&](DesktopHome& h, Context<DesktopHome>& cx) { drain_metadata_results(h, *window, cx); });
    EXPECT_FALSE(view().metadata.metadata_write_running);
    EXPECT_FALSE(view().metadata.metadata_write_receiver);
    EXPECT_EQ(view().metadata.status_text, "Metadata save failed");
    EXPECT_EQ(view().metadata.metadata_edit_error, "Metadata worker disconnected unexpectedly before completion.");
}

TEST(MetadataTargets, PopoverIdsAndAddEventTimes) {
    EXPECT_EQ(metadata_popover_id({MetadataTarget::DroneName{}}), "videos-details-drone-popover");
    EXPECT_EQ(metadata_popover_id({MetadataTarget::VtxType{}}), "videos-details-vtx-popover");
    EXPECT_EQ(metadata_popover_id({MetadataTarget::TimelineEvent{2, "Power Loop", std::nullopt}}),
              "videos-details-event-popover-power_loop");
    EXPECT_EQ(metadata_popover_id({MetadataTarget::AddEvent{5}}), "videos-timeline-add-event-card-popover");

    struct Case {
        std::optional<std::uint64_t> ms;
        std::string minutes;
        std::string seconds;
    };
    const Case cases[] = {{754'321, "12", "34"}, {std::nullopt, "0", "00"}, {59'999, "0", "59"}, {3'725'900, "62", "05"}};
    for (const Case& c : cases) {
        const AddEventTimeTexts texts = add_event_time_texts(c.ms);
        EXPECT_EQ(texts.minutes, c.minutes);
        EXPECT_EQ(texts.seconds, c.seconds);
    }
}

}  // namespace
}  // namespace orvane::desktop
