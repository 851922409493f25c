// The store observers on a bare main view with real stores: each delivered result is put into
// its store as its load would leave it, and the store notifies.
#include "desktop/home/events.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library/media_generation_store.hpp"
#include "desktop/home/observers.hpp"
#include "desktop/cuts/saved_cut_details_store.hpp"
#include "desktop/cuts/saved_cuts_store.hpp"
#include "desktop/metadata/selected_corrections_store.hpp"
#include "desktop/library/selected_video_store.hpp"
#include "processor/diagnostics.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

using core::service::VideoTimelineEvent;
using namespace orvane::ui;
using processor::persistence::videos::saved_cuts::SavedCut;

// The key doubles as the label, so a test names an event with one word. An event without `manual`
// keeps an empty `manual_event_id`, which is what sets detected events apart from hand-made ones
// here.
VideoTimelineEvent timeline_event(std::string key, std::optional<double> offset,
                                  std::optional<std::string> manual = {}) {
    VideoTimelineEvent e;
    // Copied before the move below; in the other order the key would be read from a moved-from
    // string.
    e.event_key = key;
    e.event_label = std::move(key);
    e.event_offset_seconds = offset;
    e.manual_event_id = std::move(manual);
    return e;
}

// Member order matters: members are destroyed in reverse, so the `home` handle goes before the app
// that holds the entity, and the directory that the home's paths point into goes last. Each test,
// and each table case that needs fresh state, builds its own fixture.
struct ObserverFixture {
    TempDir dir = testing::make_test_dir("orvane-observers-");
    TestAppContext t;
    Entity<DesktopHome> home;
    ObserverFixture() {
        home = t.app().new_entity<DesktopHome>([&](Context<DesktopHome>& cx) {
            DesktopHome h;
            // Nothing in these tests creates this file. What an observer sees comes from the
            // `deliver` calls, not from a database.
            h.database.url = (dir.path() / "missing.db").string();
            h.settings_path = dir.path() / "desktop-settings.json";
            h.offline_mode = true;  // no source check unless a test asks for one
            // Runs while the entity is being built because the observers are registered through
            // its own context, and after the paths and offline mode are set, so the stores are
            // created from a configured home.
            h.create_and_observe_stores(cx);
            return h;
        });
    }
    // Hands out the address of the entity's state so that tests can read and set fields in plain
    // statements. The reference is good only while `home` lives, and writing through it notifies
    // nobody, so a test can arrange state without waking an observer.
    DesktopHome& h() {
        return *home.update(t.app(), [](DesktopHome& h, Context<DesktopHome>&) { return &h; });
    }
    //! Leaves `loaded` in the selected video store as a finished load does and notifies.
    void deliver_video(SelectedVideoKey key, SelectedVideoResult result) {
        // A copy of the handle, so the update works on its own handle and not on a field of the
        // home that the observer is about to change.
        auto store = h().selected_video_store;
        store.update(t.app(), [&](SelectedVideoDataStore& s, Context<SelectedVideoDataStore>& cx) {
            // The result travels with the key it was requested for. The observer compares that key
            // with the current selection, so a test picks the key to make a result current or
            // late. The observer has run by the time the update returns, which is why tests assert
            // straight after delivering.
            s.latest_result = SelectedVideoDataStore::Loaded{std::move(key), std::move(result)};
            cx.notify();
        });
    }
    // The same delivery for the other stores with a `latest_result`. The caller passes the value
    // in the form that store keeps: a `Loaded` pair of request and result where requests have
    // keys, the bare result for the saved cuts list.
    template <class Store, class Value>
    void deliver(Entity<Store> store, Value value) {
        store.update(t.app(), [&](Store& s, Context<Store>& cx) {
            s.latest_result = std::move(value);
            cx.notify();
        });
    }
};

// The details carry video "v" and run "run-2" whatever key they are delivered under. A test that
// expects a rejection therefore depends on the key, and one that expects a run to be adopted looks
// for "run-2".
SelectedVideoData details_with(std::optional<std::string> keyframe, std::optional<double> duration,
                               std::vector<VideoTimelineEvent> events) {
    SelectedVideoData data;
    core::service::VideoDetails d;
    d.video_id = "v";
    d.run_id = "run-2";
    d.keyframe_timestamp = std::move(keyframe);
    d.video_duration_seconds = duration;
    data.details = d;
    data.timeline_events = std::move(events);
    return data;
}

// Sharing a second means the same whole second, not the same time: 12.2 and 12.7 both fall in
// second 12, so the event stands for the key frame and no entry is added.
TEST(KeyFrameEntry, IsInsertedUnlessAnEventSharesItsSecond) {
    struct Case {
        const char* name;
        std::optional<double> key_frame;
        std::vector<VideoTimelineEvent> events;
        std::optional<std::size_t> entry_at;  // none: no entry
    };
    // The entry goes in front of the first event that is later or has no usable offset. For 12.7
    // among 5 and 20 that is index 1; after 5 and 8 nothing is later, so it is appended at 2. An
    // offset of -3 counts as unusable rather than early, so the entry lands in front of it at 0.
    const Case cases[] = {
        {"an event in the same second",
         12.7,
         {timeline_event("a", 5), timeline_event("b", 12.2), timeline_event("c", 20)},
         std::nullopt},
        {"before the event without an offset",
         12.7,
         {timeline_event("a", 5), timeline_event("b", std::nullopt), timeline_event("c", 20)},
         1},
        {"before a later event", 12.7, {timeline_event("a", 5), timeline_event("c", 20)}, 1},
        {"after every earlier event", 12.7, {timeline_event("a", 5), timeline_event("b", 8)}, 2},
        {"a negative offset is not usable", 12.7, {timeline_event("a", -3), timeline_event("b", 20)}, 0},
        {"no key-frame time", std::nullopt, {timeline_event("a", 5)}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto out = timeline_with_key_frame(c.events, c.key_frame);
        // Looked up by its reserved key, since the position is what the case checks.
        const auto at = std::find_if(out.begin(), out.end(), [](const auto& e) { return e.event_key == kKeyFrameEventKey; });
        if (!c.entry_at) {
            EXPECT_EQ(at, out.end()) << c.name;
            // An unchanged size shows that nothing was dropped or doubled when the entry is left
            // out.
            EXPECT_EQ(out.size(), c.events.size()) << c.name;
            continue;
        }
        // Ends the test here on a missing entry, because the lines below dereference the iterator.
        ASSERT_NE(at, out.end()) << c.name;
        EXPECT_EQ(static_cast<std::size_t>(at - out.begin()), *c.entry_at) << c.name;
        EXPECT_EQ(at->event_label, "key frame");
        EXPECT_EQ(at->description, "Model-selected representative frame.");
        EXPECT_EQ(at->event_index, kKeyFrameEventIndex);
        EXPECT_FALSE(at->manual_event_id);
        // The entry keeps the exact time, 12.7. Whole seconds serve the comparison with other
        // events only.
        EXPECT_EQ(at->event_offset_seconds, c.key_frame);
    }
    // Without a key frame, 60.0 s gives 6.0 s. With one, the text is parsed, here minutes and
    // seconds with a fraction, and the duration plays no part.
    EXPECT_EQ(key_frame_seconds(std::nullopt, 60.0), 6.0) << "a tenth of the duration without a key frame";
    EXPECT_EQ(key_frame_seconds(std::string_view("00:12.7"), 60.0), 12.7);
}

// The order of precedence is a pending manual event, then the preferred position, then the event
// or entry that stands for the key frame. A pending manual event that is not in the delivered list
// blocks the other two, so the focus does not jump elsewhere before the event arrives.
TEST(SelectedVideoObserver, BuildsTheTimelineAndFocusesByPrecedence) {
    struct Case {
        const char* name;
        std::optional<std::string> keyframe;
        std::optional<double> duration;
        std::vector<VideoTimelineEvent> events;
        std::optional<std::size_t> preferred;
        std::optional<std::string> pending_manual_id;  // set: a pending manual focus
        std::size_t timeline_size;
        std::optional<std::size_t> focus;
        bool pending_kept;
    };
    const std::vector<VideoTimelineEvent> four = {timeline_event("a", 1), timeline_event("b", 2),
                                                  timeline_event("c", 3), timeline_event("d", 4)};
    // Two traces. Preferred 9: four events and the entry at 30 s make five, 9 is past the end, and
    // the focus is the last index, 4. Pending "manual-7" with preferred 0: the event sits at index
    // 1 and the entry at 12 s goes after it, so the focus is 1 and the preferred 0 loses.
    const Case cases[] = {
        {"key frame in an event's second",
         "12.7",
         30.0,
         {timeline_event("a", 5), timeline_event("b", 12.2), timeline_event("c", 20)},
         {},
         {},
         3,
         1,
         false},
        {"entry before the event without offset",
         "12.7",
         30.0,
         {timeline_event("a", 5), timeline_event("b", std::nullopt), timeline_event("c", 20)},
         {},
         {},
         4,
         1,
         false},
        {"no key frame, 60 s: entry at 6 s", std::nullopt, 60.0, {}, {}, {}, 1, 0, false},
        {"preferred 9 of 4 visible", "00:30", 30.0, four, 9, {}, 5, 4, false},
        {"pending manual event not loaded yet", "12", 30.0, four, 2, "manual-7", 5, std::nullopt, true},
        {"pending manual event loaded",
         "12",
         30.0,
         {timeline_event("a", 1), timeline_event("b", 2, "manual-7"), timeline_event("c", 3)},
         0,
         "manual-7",
         4,
         1,
         false},
    };
    for (const auto& c : cases) {
        ObserverFixture f;
        f.h().selected_video_id = "v";
        f.h().video_timeline.preferred_timeline_event = c.preferred;
        // The flag and the id are separate fields and are set together here, as a manual focus
        // needs both to be matched against the loaded events.
        f.h().video_timeline.pending_focus_manual_event = c.pending_manual_id.has_value();
        f.h().video_timeline.pending_focus_manual_event_id = c.pending_manual_id;
        // Set by hand so that finding it false afterwards is the observer's doing.
        f.h().selected_video_loading = true;
        // The key names no run, and no run is selected yet, so the result is accepted and the run
        // is taken from the details.
        f.deliver_video(SelectedVideoKey{"v", std::nullopt, 1, 600}, details_with(c.keyframe, c.duration, c.events));
        const DesktopHome& h = f.h();
        EXPECT_FALSE(h.selected_video_loading) << c.name;
        ASSERT_TRUE(h.selected_video_details) << c.name;
        EXPECT_EQ(h.selected_run_id, "run-2") << c.name;
        EXPECT_EQ(h.timeline_events.size(), c.timeline_size) << c.name;
        EXPECT_EQ(h.timeline_focus, c.focus) << c.name;
        // A focus asks the strip to center that card. Without one there must be no scroll request
        // at all, or the strip would move while the manual event is still awaited.
        EXPECT_EQ(h.video_timeline.timeline_scroll_request.align,
                  c.focus ? TimelineScrollAlign::Center : TimelineScrollAlign::None)
            << c.name;
        // The index of a scroll request means something only when an alignment is requested.
        if (c.focus) {
            EXPECT_EQ(h.video_timeline.timeline_scroll_request.index, *c.focus) << c.name;
        }
        // Kept only while the event is missing, so that a later delivery can still focus it; once
        // found, the flag must clear or the next load would take the focus again.
        EXPECT_EQ(h.video_timeline.pending_focus_manual_event, c.pending_kept) << c.name;
        // Used up by any accepted result, even where the pending manual event won or is still
        // awaited. Left in place it would steer the focus of a later load.
        EXPECT_FALSE(h.video_timeline.preferred_timeline_event) << c.name << ": the preferred position is taken";
    }
    // The 60 s case's entry sits at 6 s.
    ObserverFixture f;
    // The table checks the size and the focus only, so the time of the entry is checked on its
    // own: a tenth of 60 s.
    f.h().selected_video_id = "v";
    f.deliver_video(SelectedVideoKey{"v", std::nullopt, 1, 600}, details_with(std::nullopt, 60.0, {}));
    ASSERT_EQ(f.h().timeline_events.size(), 1u);
    EXPECT_EQ(f.h().timeline_events[0].event_offset_seconds, 6.0);
}

// A result counts only if its video is the selected one and its run, when the key names one, is
// the selected run. Keys without a run are accepted for the selected video, as the last two
// deliveries show.
TEST(SelectedVideoObserver, DropsResultsOfAnotherSelectionAndShowsMissingDetails) {
    ObserverFixture f;
    f.h().selected_video_id = "b";
    f.h().selected_run_id = "run-b";
    // A marker: an observer that touched the error for a dropped result would clear or replace it.
    f.h().details_error = "kept";
    f.deliver_video(SelectedVideoKey{"a", std::nullopt, 1, 600}, details_with("5", 30.0, {timeline_event("x", 1)}));
    EXPECT_FALSE(f.h().selected_video_details) << "another video";
    EXPECT_EQ(f.h().details_error, "kept");
    // The video matches and the run does not ("run-other" against "run-b"), which alone is enough
    // to drop the result.
    f.deliver_video(SelectedVideoKey{"b", "run-other", 2, 600}, details_with("5", 30.0, {timeline_event("x", 1)}));
    EXPECT_FALSE(f.h().selected_video_details) << "another run of it";
    // A dropped result is still removed from the store; otherwise the next notification would find
    // it again.
    EXPECT_TRUE(f.h().selected_video_store.read(f.t.app()).latest_result == std::nullopt) << "taken all the same";

    // Leftovers of an earlier video. An empty result has to clear them, or they would stand beside
    // the message that there are no details.
    f.h().timeline_events = {timeline_event("old", 1)};
    f.h().video_corrections.corrections_error = "old corrections";
    // A load that succeeds but finds no details is a case of its own: it gets a fixed message,
    // whereas the failure further down shows the text of its own error.
    f.deliver_video(SelectedVideoKey{"b", std::nullopt, 3, 600}, SelectedVideoData{});
    EXPECT_EQ(f.h().details_error, "No DB details found for selected video.");
    EXPECT_TRUE(f.h().timeline_events.empty());
    EXPECT_FALSE(f.h().video_corrections.corrections_error);

    f.deliver_video(SelectedVideoKey{"b", std::nullopt, 4, 600}, fail("database is locked"));
    EXPECT_EQ(f.h().details_error, "database is locked");
}

// The preview may not go on showing the old file while the new path is checked, so the observer
// records the path as pending and drops the ready source in the same step.
TEST(SelectedVideoObserver, OnlineItChecksTheSourceAndLeavesNoPreviewUntilThen) {
    ObserverFixture f;
    f.h().offline_mode = false;
    f.h().selected_video_id = "v";
    f.h().preview_source = PreviewSourceState::ready(PreviewSource{"/old.mp4", 0, false});
    auto data = details_with("00:07.9", 30.0, {});
    data.details->input_path = (f.dir.path() / "clip.mp4").string();
    f.deliver_video(SelectedVideoKey{"v", std::nullopt, 1, 600}, std::move(data));
    // Read right after the delivery, before the test turns any loop, so this is the check being
    // started and not its outcome.
    EXPECT_EQ(f.h().source_check.source_check_pending_path, (f.dir.path() / "clip.mp4").string());
    EXPECT_FALSE(f.h().preview_source.ready()) << "nothing stale while the check runs";
}

TEST(SelectedVideoObserver, DetailsOfTheFileThePreviewPlaysLeaveThePreviewWhereItIs) {
    // A clip that plays from 42 s, or the time an event was just added at: the details that
    // land afterwards (a clip of another video, a reload after a save) do not seek to the
    // key frame.
    ObserverFixture f;
    // Online, so a source check would be started if the observer did not recognize the file.
    f.h().offline_mode = false;
    f.h().selected_video_id = "v";
    const std::string clip = (f.dir.path() / "clip.mp4").string();
    const PreviewSource playing{clip, 42, true};
    f.h().preview_source = PreviewSourceState::ready(playing);
    // A key frame at 7.9 s, far from 42 s, makes an unwanted seek show up in the comparison below.
    auto data = details_with("00:07.9", 60.0, {});
    // Padded with spaces: the path has to be trimmed before it is compared with the playing one,
    // or the same file would look like a new one and be checked again.
    data.details->input_path = "  " + clip + " ";
    f.deliver_video(SelectedVideoKey{"v", std::nullopt, 1, 600}, std::move(data));
    ASSERT_TRUE(f.h().preview_source.ready());
    // Compares the whole source, so the path, the start at 42 s and the flag must all have
    // survived.
    EXPECT_EQ(*f.h().preview_source.ready(), playing);
    EXPECT_FALSE(f.h().source_check.source_check_pending_path) << "no new check of the same file";
    ASSERT_TRUE(f.h().selected_video_details) << "the details are shown all the same";
}

// Expanded ids refer to rows of the list on show, so they are cut down to the ids in each accepted
// result and emptied when the load fails.
TEST(CorrectionsObserver, KeepsOnlyTheSelectedVideosResultAndItsExpandedIds) {
    ObserverFixture f;
    f.h().selected_video_id = "b";
    f.h().video_corrections.corrections_error = "untouched";
    SelectedVideoCorrections late;
    // One default correction, so that wrongly accepting the late result would leave a list that is
    // not empty.
    late.corrections = std::vector<processor::persistence::AnalysisCorrection>(1);
    f.deliver(f.h().corrections_store, SelectedVideoCorrectionsStore::Loaded{TextKeyRequest{"a", 1}, late});
    EXPECT_EQ(f.h().video_corrections.corrections_error, "untouched") << "a late result for the deselected video";
    EXPECT_TRUE(f.h().video_corrections.corrections.empty());

    processor::persistence::AnalysisCorrection kept;
    kept.correction_id = "c1";
    SelectedVideoCorrections loaded;
    loaded.corrections = std::vector{kept};
    // A failed diff does not fail the load: the corrections are shown and the text becomes a note
    // beside them, not the error.
    loaded.diff_error = "one diff failed";
    // "c1" is in the delivered list and "gone" is not, so only "c1" stays expanded.
    f.h().video_corrections.expanded_correction_ids = {"c1", "gone"};
    f.deliver(f.h().corrections_store, SelectedVideoCorrectionsStore::Loaded{TextKeyRequest{"b", 2}, loaded});
    EXPECT_EQ(f.h().video_corrections.corrections.size(), 1u);
    EXPECT_FALSE(f.h().video_corrections.corrections_error);
    EXPECT_EQ(f.h().video_corrections.video_info_diff_note, "one diff failed");
    EXPECT_EQ(f.h().video_corrections.expanded_correction_ids, (std::set<std::string>{"c1"}));

    // Unlike the saved cuts list, which stays on error, a failed corrections load empties the list
    // along with its expanded ids.
    SelectedVideoCorrections failed{fail("no such table"), std::nullopt, {}};
    f.deliver(f.h().corrections_store, SelectedVideoCorrectionsStore::Loaded{TextKeyRequest{"b", 3}, failed});
    EXPECT_TRUE(f.h().video_corrections.corrections.empty());
    EXPECT_EQ(f.h().video_corrections.corrections_error, "no such table");
    EXPECT_TRUE(f.h().video_corrections.expanded_correction_ids.empty());
}

// The number in each id is the row's index, so a case can be read directly: "cut-101" is row 101
// and exists only in a list of at least 102.
std::vector<SavedCut> cuts(std::size_t n) {
    std::vector<SavedCut> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i].cut_id = "cut-" + std::to_string(i);
    return out;
}

// A listed draft decides the page. Without a draft, or with one that is not listed, the current
// page stays if the new list still reaches it and is pulled back otherwise.
TEST(SavedCutsObserver, ShowsThePageOfTheDraftsCutOrClampsThePage) {
    struct Case {
        std::size_t rows;
        std::optional<std::string> draft;
        std::size_t page_before, page_after;
    };
    // In 120 rows "cut-101" is on the third page, index 2, whatever page was open. Page 1 is past
    // the end of 30 rows and becomes 0, but is still valid for 100 rows and stays. With no rows at
    // all page 4 becomes 0, so the clamp must cope with an empty list.
    const Case cases[] = {
        {120, "cut-101", 0, 2},
        {30, std::nullopt, 1, 0},
        {30, "not-listed", 0, 0},
        {0, std::nullopt, 4, 0},
        {100, std::nullopt, 1, 1},
    };
    for (const auto& c : cases) {
        ObserverFixture f;
        f.h().cuts.cut_draft.active_cut_id = c.draft;
        f.h().cuts.cut_draft.saved_cuts_page = c.page_before;
        // The loading flag and the old error are set first, since a successful result has to clear
        // both.
        f.h().cuts.cut_draft.saved_cuts_loading = true;
        f.h().cuts.cut_draft.cuts_error = "old";
        f.deliver(f.h().saved_cuts_store, SavedCutsResult(cuts(c.rows)));
        EXPECT_EQ(f.h().cuts.cut_draft.saved_cuts_page, c.page_after) << c.rows;
        EXPECT_EQ(f.h().cuts.cut_draft.saved_cuts.size(), c.rows);
        EXPECT_FALSE(f.h().cuts.cut_draft.saved_cuts_loading);
        EXPECT_FALSE(f.h().cuts.cut_draft.cuts_error);
    }
    // A fresh fixture with three cuts already listed, to show what a failure leaves alone.
    ObserverFixture f;
    f.h().cuts.cut_draft.saved_cuts = cuts(3);
    f.deliver(f.h().saved_cuts_store, SavedCutsResult(fail("disk I/O error")));
    EXPECT_EQ(f.h().cuts.cut_draft.cuts_error, "disk I/O error");
    EXPECT_EQ(f.h().cuts.cut_draft.saved_cuts.size(), 3u) << "the list stays on error";
}

// The observer does not open the cut itself. It parks the result with its id in
// `pending_saved_cut_load`, and this holds even for a load that finished without finding a cut, as
// the empty optional here.
TEST(SavedCutDetailsObserver, HandsTheFinishedCutToTheNextFrame) {
    ObserverFixture f;
    f.h().cuts.cut_draft.active_cut_id = "cut-2";
    f.deliver(f.h().saved_cut_details_store,
              SavedCutDetailsStore::Loaded{TextKeyRequest{"cut-2", 2}, SavedCutDetailsResult(std::nullopt)});
    // Asserted because the next line dereferences it.
    ASSERT_TRUE(f.h().cuts.pending_saved_cut_load);
    EXPECT_EQ(f.h().cuts.pending_saved_cut_load->cut_id, "cut-2");
}

// A frame made from a source shows that it can be reached, which withdraws the notice and the
// library error. Offline both stay, and in neither mode does a thumbnail switch the mode itself.
TEST(MediaObserver, AGeneratedFrameClearsTheUnreachableStateOnlyOnline) {
    const TempDir logs = testing::make_test_dir("orvane-observer-log-");
    // Set before any fixture exists and kept for both rounds; the directory outlives the loop
    // because the log is read after it.
    processor::set_runtime_log_path(logs.path() / "runtime.log");
    for (const bool offline : {true, false}) {
        ObserverFixture f;
        f.h().offline_mode = offline;
        f.h().source_check.source_unavailable_notice = SourceUnavailableNotice{"v", "/x.mp4", "hint", "details"};
        f.h().library_source_error = "Video source unavailable.";
        f.h().media_store.update(f.t.app(), [](MediaGenerationStore& s, Context<MediaGenerationStore>& cx) {
            // A success and a failure in one batch: the failure must not undo what the success
            // clears, and the success must not hide the failure from the log.
            s.completions.push_back(MediaGenerationEvent{"frame-a", ThumbnailResult(std::filesystem::path("/t.jpg"))});
            s.completions.push_back(MediaGenerationEvent{"frame-b", ThumbnailResult(fail("ffmpeg exited with 1"))});
            cx.notify();
        });
        EXPECT_EQ(f.h().offline_mode, offline) << "a thumbnail never changes offline mode";
        // Expected to be present exactly when offline, so one line covers both rounds.
        EXPECT_EQ(f.h().source_check.source_unavailable_notice.has_value(), offline) << offline;
        EXPECT_EQ(f.h().library_source_error.has_value(), offline) << offline;
        // The observer drains the queue, failures included; events left behind would be handled
        // again at the next notification.
        EXPECT_TRUE(f.h().media_store.read(f.t.app()).completions.empty());
    }
    // The read is capped at 1 << 20 bytes, that is 1 MiB.
    auto log = read_regular_file(logs.path() / "runtime.log", 1 << 20);
    ASSERT_TRUE(log);
    // Searched for as a substring, so whatever else the log holds around it does not matter.
    EXPECT_NE(log->find("thumbnail generation failed key='frame-b' error='ffmpeg exited with 1'"), std::string::npos);
}

}  // namespace
}  // namespace orvane::desktop
