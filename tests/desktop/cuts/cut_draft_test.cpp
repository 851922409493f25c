// The cuts draft on a bare main view with real stores over a temporary SQLite file: store jobs
// run by hand, the cut writer on its own thread. Pure rules are checked as tables.
#include "desktop/cuts/cut_draft.hpp"
#include "desktop/cuts/cut_actions.hpp"
#include "desktop/cuts/cut_persistence.hpp"
#include "desktop/home/home.hpp"
#include "desktop/cuts/saved_cut_details_store.hpp"
#include "desktop/cuts/saved_cuts_store.hpp"

#include "desktop/helpers.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>

namespace orvane::desktop {
namespace {

namespace saved_cuts = processor::persistence::videos::saved_cuts;
using ui::BackgroundJobs;
using ui::Context;
using ui::TestAppContext;

// Builds a minimal list entry for tests that need no database. The id derives from the name, so
// named("75") can later be opened as "cut-75".
saved_cuts::SavedCut named(std::string name) {
    saved_cuts::SavedCut cut;
    // The id has to be built before the next line moves the name away; afterwards the string's
    // content is unspecified.
    cut.cut_id = "cut-" + name;
    cut.name = std::move(name);
    return cut;
}

// The default name is one above the highest default number in use, not one above the count: "Cut
// 2" and " Cut 9 " give "Cut 10".
TEST(CutDraftRules, DefaultCutNameCountsOnlyDefaultNames) {
    struct Case {
        std::vector<std::string> names;
        std::string expected;
    };
    // Outer and repeated inner spaces, one plus sign and leading zeros are accepted, so "Cut 007"
    // counts as 7. Lower case, zero, negatives, a missing space, trailing letters and numbers
    // above 4294967295 are ignored, which leaves "Cut 1". At the top the number stays at
    // 4294967295 instead of wrapping to 0.
    const std::vector<Case> cases = {
        {{}, "Cut 1"},
        {{"Cut 2", " Cut 9 ", "Trip"}, "Cut 10"},
        {{"Cut 3", "Cut +7"}, "Cut 8"},
        {{"Cut   7", "Cut 007"}, "Cut 8"},
        {{"cut 9", "Cut 0", "Cut -1", "Cut7", "Cut 7a", "Cut 99999999999", "Cut ++3", "Cut 4294967296"}, "Cut 1"},
        {{"Cut 4294967295", "Cut 5"}, "Cut 4294967295"},
        {{"Cut 4294967294"}, "Cut 4294967295"},
    };
    for (const auto& c : cases) {
        std::vector<saved_cuts::SavedCut> cuts;
        for (const auto& n : c.names) cuts.push_back(named(n));
        // The rows carry no label, so a failure prints the list of names that caused it.
        EXPECT_EQ(default_cut_name(cuts), c.expected) << ::testing::PrintToString(c.names);
    }
}

// A window runs from anchor - before to anchor + after, and is then cut to what the video can
// hold. An absent result means that no usable range is left.
TEST(CutDraftRules, ClipWindowClampsAtZeroAndTheDuration) {
    struct Case {
        const char* name;
        double anchor;
        std::uint32_t before, after;
        // Absent means an unknown length, and then only the start is clamped.
        std::optional<double> duration;
        std::optional<std::pair<double, double>> range;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Traced: 2 - 5 = -3 becomes 0, with the end at 2 + 3 = 5; 18 + 5 = 23 becomes 20; 1000 with
    // both sides cut from 900 to 300 gives 700 to 1300. With anchor 30 and duration 20 the clamped
    // end lies before the start, so there is no window.
    const std::vector<Case> cases = {
        {"anchor 2 s, before 5", 2, 5, 3, std::nullopt, std::pair{0.0, 5.0}},
        {"duration 20, after 5", 18, 2, 5, 20.0, std::pair{16.0, 20.0}},
        {"sides capped at 300", 1000, 900, 900, std::nullopt, std::pair{700.0, 1300.0}},
        {"zero duration is unknown", 5, 1, 1, 0.0, std::pair{4.0, 6.0}},
        {"anchor past the duration", 30, 0, 5, 20.0, std::nullopt},
        {"empty range", 4, 0, 0, std::nullopt, std::nullopt},
        {"NaN anchor", nan, 1, 1, std::nullopt, std::nullopt},
        {"infinite anchor", inf, 1, 1, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto w = build_clip_window(c.anchor, c.before, c.after, c.duration);
        // This must be an ASSERT: the lines below dereference both optionals, which is undefined
        // when just one of them is set.
        ASSERT_EQ(w.has_value(), c.range.has_value()) << c.name;
        if (!w) continue;
        EXPECT_DOUBLE_EQ(w->start, c.range->first) << c.name;
        EXPECT_DOUBLE_EQ(w->end, c.range->second) << c.name;
        EXPECT_LE(w->before, 300u) << c.name;
    }
    // The anchor is 2 s into the video, so 5 s were asked for before it but only 2 s exist. The
    // two fields keep these numbers apart.
    const auto clamped = build_clip_window(2, 5, 3, std::nullopt);
    EXPECT_EQ(clamped->before, 5u) << "the asked side is kept";
    EXPECT_EQ(clamped->reach_before, 2u) << "a new clip stores the distance it reaches";
}

// Sides and anchor may be absent or out of range in the database; opening a clip turns them into
// values between 0 and 300 and an anchor that is set.
TEST(CutDraftRules, StoredClipsOpenWithFilledSides) {
    struct Case {
        const char* name;
        double start, end;
        std::optional<std::int64_t> before, after;
        std::optional<double> anchor;
        std::int64_t want_before, want_after;
        double want_anchor;
    };
    // A missing or negative after side is filled from the range length: 17.6 - 10 = 7.6 rounds to
    // 8, and 400 is capped at 300. A missing or negative before side becomes 0, and a missing
    // anchor falls back to the start, here 10.
    const std::vector<Case> cases = {
        {"no after, 7.6 s range", 10, 17.6, std::nullopt, std::nullopt, std::nullopt, 0, 8, 10},
        {"no after, 400 s range", 0, 400, 3, std::nullopt, 50.0, 3, 300, 50},
        {"negative sides", 0, 5, -2, -1, 9.0, 0, 5, 5},
        {"stored sides capped", 0, 5, 1000, 400, 2.0, 300, 300, 2},
    };
    for (const auto& c : cases) {
        saved_cuts::SavedCutClip stored;
        stored.start_offset_seconds = c.start;
        stored.end_offset_seconds = c.end;
        stored.before_seconds = c.before;
        stored.after_seconds = c.after;
        stored.event_offset_seconds = c.anchor;
        stored.availability_state = "ok";
        stored.sort_index = 7;
        // With true as the second argument the stored state "ok" is kept; the call with false
        // after the loop yields "missing".
        const auto clip = draft_clip_from_stored(stored, true);
        EXPECT_EQ(clip.before_seconds, c.want_before) << c.name;
        EXPECT_EQ(clip.after_seconds, c.want_after) << c.name;
        EXPECT_EQ(clip.event_offset_seconds, c.want_anchor) << c.name;
        EXPECT_EQ(clip.availability_state, "ok") << c.name;
    }
    EXPECT_EQ(draft_clip_from_stored({}, false).availability_state, "missing");
}

TEST(CutDraftRules, FrameRateTextAndDropSlots) {
    // At most three decimals are written and trailing zeros are dropped, so 0.0004 becomes "0". An
    // absent or NaN rate gives an empty text rather than a number.
    const std::vector<std::pair<std::optional<double>, std::string>> fps = {
        {10.0, "10"}, {12.5, "12.5"}, {29.97, "29.97"}, {23.976, "23.976"}, {std::nullopt, ""},
        {std::numeric_limits<double>::quiet_NaN(), ""}, {0.0004, "0"},
    };
    for (const auto& [value, text] : fps) EXPECT_EQ(format_cut_export_fps(value), text) << text;

    // Slot: floor((x - left + scrolled + 66) / 132), capped at the count.
    EXPECT_EQ(cut_timeline_slot(100, 100, 0, 3), 0u);
    // The slot changes at the middle of a clip: (66 + 66) / 132 is exactly 1, while one pixel less
    // gives 131 / 132, which floors to 0.
    EXPECT_EQ(cut_timeline_slot(100 + 66, 100, 0, 3), 1u);
    EXPECT_EQ(cut_timeline_slot(100 + 65, 100, 0, 3), 0u);
    // (0 + 264 + 66) / 132 = 2.5, which floors to 2.
    EXPECT_EQ(cut_timeline_slot(100, 100, 264, 3), 2u) << "scrolled two slots";
    // The count itself is a valid slot: it is the place after the last clip.
    EXPECT_EQ(cut_timeline_slot(5000, 0, 0, 3), 3u);
    EXPECT_EQ(cut_timeline_slot(-5000, 0, 0, 3), 0u);
    // NaN needs its own answer, since converting it to an integer is undefined in C++.
    EXPECT_EQ(cut_timeline_slot(std::numeric_limits<float>::quiet_NaN(), 0, 0, 3), 0u);
}

// The target is a gap counted while the dragged clip is still in the list; the landing is its
// index after it has been taken out and put back.
TEST(CutDraftRules, MoveDestinations) {
    struct Case {
        std::size_t source, target, count;
        std::optional<std::size_t> landing;
    };
    // Moving right loses one place, because taking the clip out shifts the later ones down: source
    // 0 to gap 3 lands at 3 - 1 = 2. Source 0 to gap 1 lands at 0, where it already was, so the
    // result is empty. Moving left needs no correction.
    const std::vector<Case> cases = {
        {0, 3, 3, 2},             // the first of three after the last
        {0, 1, 3, std::nullopt},  // between the first and the second: no move
        {0, 0, 3, std::nullopt},  // onto itself
        {2, 0, 3, 0},             // the last to the front
        {2, 3, 3, std::nullopt},  // the last after itself
        {1, 4, 3, std::nullopt},  // a slot past the end
        {3, 0, 3, std::nullopt},  // a source past the end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cut_clip_move_destination(c.source, c.target, c.count), c.landing)
            << c.source << " -> " << c.target;
    }
}

// The draft on a main view ---------------------------------------------------------------------

//! Counts the writer's calls of the real database operations; the first upsert can be held
//! until the test lets it go, so that later writes queue up behind it.
struct CountingStorage {
    // Path of the SQLite file. It has to be set before storage() is called, which passes it on to
    // the real operations.
    std::string location;
    // Guards the flags and counters below, which the writer's thread changes while the test thread
    // waits or releases.
    std::mutex mutex;
    // Used in both directions: the writer signals that it is held, and the test signals that it
    // may go on. Both waits therefore check their own flag.
    std::condition_variable released;
    // Set this before the first write, since only the first upsert looks at it. release() clears
    // it.
    bool hold_first = false;
    // Becomes true once the first upsert is held and stays true, so a late wait_until_holding()
    // returns at once.
    bool holding = false;
    // Counts calls made by the writer, raised before the database is touched, so failed upserts
    // count too. Writes that were coalesced away never get here.
    int upserts = 0;
    int deletes = 0;

    //! The storage keeps `self` (this counter) alive for as long as the writer holds it.
    static CutStorage storage(std::shared_ptr<CountingStorage> self) {
        // Both lambdas take a copy of this storage and of the shared pointer, so neither depends
        // on the fixture's own reference.
        CutStorage real = database_cut_storage(self->location, std::nullopt);
        return {[self, real](saved_cuts::SavedCutInput input) {
                    auto& s = *self;
                    {
                        // A unique_lock is needed because the wait below gives the mutex up while
                        // it sleeps; otherwise release() could never take it. The block ends
                        // before the real upsert, so no database work runs under the mutex.
                        std::unique_lock lock(s.mutex);
                        // The count is raised first, so the first call sees 1 and later calls pass
                        // without waiting.
                        if (++s.upserts == 1 && s.hold_first) {
                            s.holding = true;
                            s.released.notify_all();
                            s.released.wait(lock, [&] { return !s.hold_first; });
                        }
                    }
                    return real.upsert(std::move(input));
                },
                [self, real](std::string_view id) {
                    {
                        std::lock_guard lock(self->mutex);
                        ++self->deletes;
                    }
                    return real.remove(id);
                }};
    }
    // Blocks until the first upsert has reached the writer's thread. If hold_first was not set
    // before that upsert, this waits forever.
    void wait_until_holding() {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return holding; });
    }
    // Lets the held upsert continue. A test that set hold_first has to call this before
    // settle_writes(), or the writer never answers.
    void release() {
        std::lock_guard lock(mutex);
        hold_first = false;
        released.notify_all();
    }
};

class CutDraftTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last, after the app context and the view that use the
    // database inside it.
    TempDir dir = testing::make_test_dir("orvane-cut-draft-");
    // Background jobs stay queued until the test runs them, which lets a test look at the state
    // between a request and its result.
    TestAppContext t{{800, 600}, BackgroundJobs::Manual};
    ui::Entity<DesktopHome> home;
    std::shared_ptr<CountingStorage> counts = std::make_shared<CountingStorage>();

    void SetUp() override {
        counts->location = db_path();
        home = t.app().new_entity<DesktopHome>([&](Context<DesktopHome>& cx) {
            DesktopHome h;
            // The stores, the counting writer and the tests' direct reads all use this one file.
            h.database.url = db_path();
            h.offline_mode = true;  // no thumbnails or source checks
            h.active_tab = HomeTab::Cuts;
            h.create_and_observe_stores(cx);
            // The storage factory can be set after this call because the writer is started only by
            // the first write.
            h.cuts.cut_storage_factory = [c = counts] { return CountingStorage::storage(c); };
            return h;
        });
    }

    [[nodiscard]] std::string db_path() const { return (dir.path() / "library.db").string(); }

    // Runs f inside an entity update, with the view and its context, and passes its result on. The
    // return type is plain auto, so a returned reference would become a copy.
    template <class F>
    auto with(F&& f) {
        return home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { return f(h, cx); });
    }
    // Goes through a pointer because returning the view itself would copy it. Meant for reading
    // state in checks; steps that need a context go through with().
    DesktopHome& h() {
        return *home.update(t.app(), [](DesktopHome& h, Context<DesktopHome>&) { return &h; });
    }
    std::size_t jobs() { return t.manual_jobs()->pending_jobs(); }
    // Takes the front job until none is left, so jobs queued by an earlier job's completion run as
    // well.
    void run_jobs() {
        while (t.run_job(0)) {
        }
    }

    //! Waits until the writer answered every write and the answers are applied; then runs the
    //! list reloads they asked for.
    void settle_writes() {
        // Bounded so that a stuck writer fails the test's checks instead of hanging it: 1000
        // rounds of at most 20 ms are about 20 s.
        for (int i = 0; i < 1000; ++i) {
            bool done = with([](DesktopHome& h, Context<DesktopHome>& cx) {
                // Without a writer no write was ever asked for, so there is nothing to wait for.
                if (!h.cuts.cut_writer) return true;
                if (h.cuts.cut_writer->pending() > 0) {
                    if (auto r = h.cuts.cut_writer->wait(std::chrono::milliseconds(20))) {
                        // The answer is applied here, on the test's thread and inside the entity
                        // update; the writer's thread does not touch the view.
                        apply_cut_write_result(h, std::move(*r), cx);
                    }
                }
                drain_cut_write_results(h, cx);
                // Read after the answers are applied, so a write still open at that point leads to
                // another round.
                return h.cuts.cut_writer->pending() == 0;
            });
            if (done) break;
        }
        // Runs after the last answer, so the reloaded list reflects the finished writes.
        run_jobs();
    }

    // The default path does not exist, which is enough for tests that never play the clip. The
    // anchor sits at the start, so clip(2, 5) has 0 s before and 3 s after.
    saved_cuts::SavedCutClip clip(double start, double end, std::string path = "/nowhere/a.mp4") {
        saved_cuts::SavedCutClip c;
        // Each clip gets a new id, which the drag test uses to follow the order.
        c.clip_id = new_cut_clip_id();
        c.source_surface = "video_library";
        c.source_label = "roll [00:02-00:05]";
        c.source_video_id = "vid-a";
        c.source_run_id = "run-a";
        c.source_path = std::move(path);
        c.event_offset_seconds = start;
        c.before_seconds = 0;
        c.after_seconds = static_cast<std::int64_t>(end - start);
        c.start_offset_seconds = start;
        c.end_offset_seconds = end;
        return c;
    }
    // The flag decides where the notice appears: in the library timeline status when false, in the
    // maneuver replay notice when true.
    void add(saved_cuts::SavedCutClip c, bool from_maneuvers = false) {
        with([&](DesktopHome& h, Context<DesktopHome>& cx) {
            add_snippet_to_cut_draft(h, std::move(c), from_maneuvers, cx);
        });
    }
    // Reads the file directly instead of the draft's loaded list, so it shows what was really
    // written. A failed read is reported and yields an empty list.
    std::vector<saved_cuts::SavedCut> stored() {
        auto list = saved_cuts::list_saved_cuts(db_path(), std::nullopt);
        EXPECT_TRUE(list) << list.error();
        return list ? *list : std::vector<saved_cuts::SavedCut>{};
    }
    // Writes past the view and its writer: the upsert counter stays as it is and the view learns
    // of the cut only by loading it.
    std::string add_stored_cut(std::string name, std::optional<double> fps = std::nullopt,
                               std::optional<std::int64_t> height = std::nullopt,
                               std::optional<std::string> exported_to = std::nullopt) {
        saved_cuts::SavedCutInput input;
        input.name = std::move(name);
        input.export_artifact_uri = std::move(exported_to);
        input.last_export_fps = fps;
        input.last_export_height = height;
        saved_cuts::SavedCutClipInput c;
        c.source_surface = "video_library";
        c.source_video_id = "vid-a";
        c.source_path = "/nowhere/a.mp4";
        c.start_offset_seconds = 1;
        // 8.6 - 1 = 7.6 s with no stored sides, so opening this cut has to work out the after side
        // itself.
        c.end_offset_seconds = 8.6;
        input.clips.push_back(c);
        auto id = saved_cuts::upsert_saved_cut(db_path(), std::nullopt, std::move(input));
        EXPECT_TRUE(id) << id.error();
        return id ? *id : std::string();
    }
    // Delivers the change event directly. Each call stands for one keystroke and carries the whole
    // text, not just the new character.
    void type_name(const std::string& text) {
        with([&](DesktopHome& h, Context<DesktopHome>& cx) { h.on_cut_name_input_event({InputEventKind::Change, text}, cx); });
    }
    // Only starts the opening. For a cut that is not cached, run_jobs() has to load it before
    // apply_pending_open() can fill the draft.
    void open_cut(const std::string& id) {
        with([&](DesktopHome& h, Context<DesktopHome>& cx) { open_saved_cut(h, id, cx); });
    }
    void apply_pending_open() {
        with([&](DesktopHome& h, Context<DesktopHome>& cx) { apply_finished_saved_cut_load(h, t.window(), cx); });
    }
};

TEST_F(CutDraftTest, ABlankNameWritesNothingUntilTheNameIsTyped) {
    with([](DesktopHome& h, Context<DesktopHome>&) { h.cuts.cut_draft.name = "  "; });
    with([](DesktopHome& h, Context<DesktopHome>& cx) {
        // Put into the list directly, because adding a snippet the normal way would replace the
        // blank name and hide the rule under test.
        h.cuts.cut_draft.clips.push_back(saved_cuts::SavedCutClip{});
        persist_cut_draft(h, cx);
    });
    EXPECT_FALSE(h().cuts.cut_writer) << "nothing to write: the writer is not even started";
    // The hand-made clip has to go, or the snippet added next would become the second one.
    with([](DesktopHome& h, Context<DesktopHome>&) { h.cuts.cut_draft.clips.clear(); });

    add(clip(2, 5));
    EXPECT_EQ(h().cuts.cut_draft.name, "Cut 1") << "a blank name gets the default";
    EXPECT_EQ(h().inputs.cut_name.state.text, "Cut 1");
    EXPECT_EQ(h().cuts.library_timeline_status, "Snippet added to Cuts.");
    EXPECT_FALSE(h().maneuvers.maneuver_replay_notice);
    settle_writes();
    const auto cuts = stored();
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].name, "Cut 1");
    EXPECT_EQ(h().cuts.cut_draft.saved_cut_id, cuts[0].cut_id);
    EXPECT_EQ(h().cuts.cut_draft.active_cut_id, cuts[0].cut_id);
    EXPECT_FALSE(h().cuts.cut_draft.draft_is_new);
    ASSERT_EQ(h().cuts.cut_draft.saved_cuts.size(), 1u) << "the write reloaded the list";
    EXPECT_FALSE(h().cuts.cut_draft.saved_cuts_loading);

    // The draft knows its stored id by now, so this clip extends the same cut instead of creating
    // another.
    add(clip(9, 12), true);
    EXPECT_EQ(h().maneuvers.maneuver_replay_notice, "Snippet added to Cuts.");
    settle_writes();
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].clip_count, 2u);

    // The user clears the name: nothing is written until a name is typed, then once.
    const int before = counts->upserts;
    type_name("");
    type_name("   ");
    settle_writes();
    EXPECT_EQ(counts->upserts, before);
    EXPECT_EQ(stored()[0].name, "Cut 1");
    type_name("Trip");
    settle_writes();
    EXPECT_EQ(counts->upserts, before + 1);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].name, "Trip");
}

TEST_F(CutDraftTest, ABurstOfTypingStoresOneCutWithTheFinalName) {
    // Set before the first snippet, because that snippet starts the writer and its first upsert.
    counts->hold_first = true;
    add(clip(2, 5));
    // Makes sure the first write has left the queue. Otherwise it could be merged with the
    // keystrokes and the count of 2 would not be certain.
    counts->wait_until_holding();
    // 20 keystrokes while the first write is still running, before its id came back.
    std::string name;
    for (char c : std::string("Evening over the hil")) {
        name += c;
        type_name(name);
    }
    EXPECT_FALSE(h().cuts.cut_draft.saved_cut_id) << "no answer yet";
    counts->release();
    settle_writes();
    const auto cuts = stored();
    ASSERT_EQ(cuts.size(), 1u) << "the id of the first write was carried to the later ones";
    EXPECT_EQ(cuts[0].name, "Evening over the hil");
    EXPECT_EQ(counts->upserts, 2) << "the 20 queued upserts were coalesced into the newest";
    EXPECT_EQ(h().cuts.cut_draft.saved_cut_id, cuts[0].cut_id);
}

TEST_F(CutDraftTest, RemovingTheLastClipDeletesTheStoredCut) {
    add(clip(2, 5));
    add(clip(6, 9));
    settle_writes();
    ASSERT_EQ(stored().size(), 1u);
    // With clip 1 playing, removing clip 0 must lower the index to 0, or it would point past the
    // one clip that is left.
    with([](DesktopHome& h, Context<DesktopHome>&) { h.cuts.cut_draft.playing_clip = 1; });
    with([](DesktopHome& h, Context<DesktopHome>& cx) { remove_cut_clip(h, 0, cx); });
    EXPECT_EQ(h().cuts.cut_draft.playing_clip, 0u) << "the playing clip moved down with its list";
    // An index past the end falls back to the current clip, which is the last one here, so the
    // draft becomes empty.
    with([](DesktopHome& h, Context<DesktopHome>& cx) { remove_cut_clip(h, 99, cx); });
    EXPECT_FALSE(h().cuts.cut_draft.playing_clip) << "the current clip was removed, and it was playing";
    EXPECT_FALSE(h().cuts.cut_draft.current_clip);
    // With no clip and no current clip there is no fallback either, so this only reports an error.
    with([](DesktopHome& h, Context<DesktopHome>& cx) { remove_cut_clip(h, 0, cx); });
    EXPECT_EQ(h().cuts.cut_draft.cuts_error, "Select a cut clip to remove.");
    settle_writes();
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(h().cuts.cut_draft.draft_is_new);
    EXPECT_FALSE(h().cuts.cut_draft.saved_cut_id);
    EXPECT_FALSE(h().cuts.cut_draft.active_cut_id);
    EXPECT_TRUE(h().cuts.cut_draft.saved_cuts.empty()) << "the reload no longer lists it";
}

TEST_F(CutDraftTest, RemovingTheOnlyClipBeforeItsFirstWriteAnsweredLeavesNoCut) {
    counts->hold_first = true;
    add(clip(2, 5));
    counts->wait_until_holding();
    // The draft has no stored id yet, so the delete is queued behind the held upsert and can only
    // get the id from that upsert's answer.
    with([](DesktopHome& h, Context<DesktopHome>& cx) { remove_cut_clip(h, 0, cx); });
    counts->release();
    settle_writes();
    EXPECT_TRUE(stored().empty()) << "the delete found the id the writer gave the draft";
    EXPECT_EQ(counts->deletes, 1);
}

TEST_F(CutDraftTest, DraggingMovesAClipOnlyPastTheThreshold) {
    for (double s : {0.0, 10.0, 20.0}) add(clip(s, s + 3));
    settle_writes();
    // Taken after settling, since the three adds may have been coalesced into fewer than three
    // writes.
    const int writes_before = counts->upserts;
    const auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& c : h().cuts.cut_draft.clips) out.push_back(c.clip_id);
        return out;
    };
    const auto original = ids();
    struct Case {
        const char* name;
        float drop_x;  //!< pointer x over a timeline at x 0, not scrolled
        std::vector<std::size_t> order;
    };
    // Slot for x = 406: (406 + 66) / 132 = 3.57, so gap 3 and landing 2. For x = 142: 208 / 132 =
    // 1.57, so gap 1, which is the clip's own place.
    const std::vector<Case> cases = {
        {"first to slot 3", 3 * 132 + 10, {1, 2, 0}},
        {"first to slot 1", 132 + 10, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        with([&](DesktopHome& h, Context<DesktopHome>& cx) {
            // Restores the starting order of the ids, which the row before may have changed.
            for (std::size_t i = 0; i < 3; ++i) h.cuts.cut_draft.clips[i].clip_id = original[i];
            // Gives the slot calculation its left edge of 0.
            h.cuts.cut_draft.timeline_bounds = ui::Bounds{0, 0, 600, 118};
            press_cut_clip(h.cuts, 0, {60, 50});
            EXPECT_FALSE(move_cut_clip_pointer(h.cuts, {65, 50}, 0, cx.app().now())) << "5 px is still a press";
            EXPECT_FALSE(h.cuts.cut_draft.drag_source);
            EXPECT_TRUE(move_cut_clip_pointer(h.cuts, {66, 50}, 0, cx.app().now())) << "6 px starts the drag";
            EXPECT_EQ(h.cuts.cut_draft.drag_grab_offset, (ui::Point{18, 34}));
            EXPECT_TRUE(cut_clip_clicks_suppressed(h.cuts, cx.app().now()));
            move_cut_clip_pointer(h.cuts, {c.drop_x, 50}, 0, cx.app().now());
            commit_cut_clip_move(h, cx);
            EXPECT_FALSE(h.cuts.cut_draft.drag_source);
            EXPECT_FALSE(h.cuts.cut_draft.pressed_clip);
        });
        std::vector<std::string> want;
        for (auto i : c.order) want.push_back(original[i]);
        EXPECT_EQ(ids(), want) << c.name;
        // Settled within the loop so that writes of two rows cannot merge and hide an extra one.
        settle_writes();
    }
    EXPECT_EQ(counts->upserts, writes_before + 1) << "the move onto its own place wrote nothing";
    // Clicks stay suppressed for a short time after a drop, so that letting go is not taken for a
    // click; 251 ms later on the test clock this is over.
    t.advance_clock(std::chrono::milliseconds(251));
    EXPECT_FALSE(cut_clip_clicks_suppressed(h().cuts, t.app().now()));

    // A press released before the threshold commits nothing.
    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        press_cut_clip(h.cuts, 2, {10, 10});
        commit_cut_clip_move(h, cx);
        EXPECT_FALSE(cut_clip_clicks_suppressed(h.cuts, cx.app().now()));
    });
}

// Both details records name the same video, so the run id alone decides whether the loaded
// duration applies.
TEST_F(CutDraftTest, ClipWindowUsesTheLoadedDurationOnlyForItsOwnRun) {
    auto c = clip(18, 19);
    c.event_offset_seconds = 18;
    add(c);
    auto early = clip(2, 3);
    early.event_offset_seconds = 2;
    add(early);
    core::service::VideoDetails details;
    details.video_id = "vid-a";
    details.run_id = "run-other";
    details.video_duration_seconds = 20;
    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        h.selected_video_details = details;
        // The loaded data is another run's: its duration does not bound the clip, and the
        // database has no such run either.
        EXPECT_TRUE(set_cut_clip_window(h, 0, 0, 5, cx));
        // 18 + 5 = 23, past the loaded 20 s, because that duration belongs to another run.
        EXPECT_DOUBLE_EQ(h.cuts.cut_draft.clips[0].end_offset_seconds, 23);
        h.selected_video_details->run_id = "run-a";
        EXPECT_TRUE(set_cut_clip_window(h, 0, 0, 5, cx));
        EXPECT_DOUBLE_EQ(h.cuts.cut_draft.clips[0].end_offset_seconds, 20);
        // The range ends after 2 s, but the 5 s asked for are kept.
        EXPECT_EQ(h.cuts.cut_draft.clips[0].after_seconds, 5);

        EXPECT_TRUE(set_cut_clip_window(h, 1, 5, 1, cx));
        EXPECT_DOUBLE_EQ(h.cuts.cut_draft.clips[1].start_offset_seconds, 0) << "clamped at 0, not -3";
        EXPECT_EQ(h.cuts.cut_draft.clips[1].before_seconds, 5);
        EXPECT_FALSE(set_cut_clip_window(h, 1, 0, 0, cx)) << "an empty range changes nothing";
        // There is no clip 7, so the call reports false instead of touching the list.
        EXPECT_FALSE(set_cut_clip_window(h, 7, 1, 1, cx));
    });
    settle_writes();
    const auto cuts = stored();
    ASSERT_EQ(cuts.size(), 1u);
    auto loaded = saved_cuts::load_saved_cut(db_path(), std::nullopt, cuts[0].cut_id);
    // Two checks in one: the read succeeded, and it found a cut with this id.
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_DOUBLE_EQ((*loaded)->clips[0].end_offset_seconds, 20);
}

TEST_F(CutDraftTest, PlayingAClipWhoseFileIsMissingNamesIt) {
    add(clip(2, 5, "/nowhere/gone.mp4"));
    with([](DesktopHome& h, Context<DesktopHome>& cx) {
        h.cuts.cut_draft.playing_clip = 0;
        // Offline mode is still on from SetUp, yet the missing file is what gets reported, so the
        // file is looked for first.
        play_cut_draft_clip(h, 0, CutRevealKind::None, true, cx);
        EXPECT_EQ(h.cuts.cut_draft.cuts_error, "Unable to play clip 1: source file is missing (/nowhere/gone.mp4)");
        EXPECT_FALSE(h.cuts.cut_draft.playing_clip);
    });
    const auto file = dir.path() / "real.mp4";
    // The file only has to exist; its content is never played here.
    ASSERT_TRUE(write_file_atomically(file, std::string("x")));
    add(clip(1, 4, file.string()));
    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        h.preview_source = PreviewSourceState::ready({"/elsewhere/earlier.mp4", 40, true});
        // Offline mode has to be off, or the call would stop before it asks for the source check.
        h.offline_mode = false;
        play_cut_draft_clip(h, 1, CutRevealKind::StepForward, false, cx);
        EXPECT_EQ(h.cuts.cut_draft.playing_clip, 1u);
        EXPECT_EQ(h.cuts.cut_draft.current_clip, 1u);
        EXPECT_EQ(h.cuts.cut_draft.reveal_clip, 1u);
        EXPECT_EQ(h.cuts.cut_draft.reveal_kind, CutRevealKind::StepForward);
        EXPECT_EQ(h.selected_video_id, "vid-a");
        EXPECT_FALSE(h.cuts.cut_draft.cuts_error);
        EXPECT_EQ(h.source_check.source_check_pending_path, file.string()) << "the clip's file is checked";
        EXPECT_FALSE(h.preview_source.ready()) << "the earlier file's position no longer drives the playback";

        h.offline_mode = true;
        // The same clip and file as before, so offline mode alone causes this error.
        play_cut_draft_clip(h, 1, CutRevealKind::None, false, cx);
        EXPECT_EQ(h.cuts.cut_draft.cuts_error, "Offline mode is active; source video access is paused.");
        h.set_home_tab(HomeTab::Videos);
        EXPECT_FALSE(h.cuts.cut_draft.playing_clip) << "leaving the page stops playback";
    });
}

TEST_F(CutDraftTest, OpeningASavedCutFillsTheDraftAndItsInputs) {
    struct Case {
        std::optional<double> fps;
        const char* text;
    };
    const std::vector<Case> cases = {{10.0, "10"}, {12.5, "12.5"}, {29.97, "29.97"}, {23.976, "23.976"},
                                     {std::nullopt, "10"}};
    for (const auto& c : cases) {
        // The height is stored only together with a frame rate, so the last row is a cut that was
        // never exported and shows the defaults 10 and 480.
        const std::string id = add_stored_cut("Trip", c.fps, c.fps ? std::optional<std::int64_t>(720) : std::nullopt);
        open_cut(id);
        run_jobs();
        apply_pending_open();
        const CutDraft& d = h().cuts.cut_draft;
        EXPECT_EQ(d.export_fps, c.text);
        EXPECT_EQ(h().inputs.export_fps.state.text, c.text);
        EXPECT_EQ(d.export_resolution, c.fps ? "720" : "480") << "never exported: the default height, as text";
        EXPECT_EQ(h().inputs.export_height.state.text, d.export_resolution);
        EXPECT_EQ(d.saved_cut_id, id);
        EXPECT_EQ(d.name, "Trip");
        EXPECT_EQ(d.export_file_name, "Trip") << "no export name: the cut's name";
        EXPECT_TRUE(d.strip_dismissed);
        ASSERT_EQ(d.clips.size(), 1u);
        EXPECT_EQ(d.clips[0].availability_state, "missing");
        EXPECT_EQ(d.clips[0].after_seconds, 8) << "the rounded 7.6 s length";
        EXPECT_EQ(d.current_clip, 0u);
        EXPECT_EQ(d.cuts_status, "Opened cut 'Trip'.");
    }
    EXPECT_FALSE(h().cuts.cut_writer) << "opening a cut writes nothing";
}

TEST_F(CutDraftTest, OpeningACutBringsBackTheFolderOfItsLastExport) {
    const auto typed = dir.path() / "typed";
    const auto exported = dir.path() / "exports";
    std::filesystem::create_directories(typed);
    // Both folders must really exist, since a folder that is gone is not restored.
    std::filesystem::create_directories(exported);
    // Typed into the input, as its change subscription reports it.
    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        h.inputs.export_folder.state.text = "  " + typed.string() + " ";
        h.on_export_folder_input_event({InputEventKind::Change, h.inputs.export_folder.state.text}, cx);
    });
    struct Case {
        const char* name;
        std::optional<std::string> exported_to;
        std::filesystem::path folder;  // the folder the inputs hold afterwards
    };
    // The rows share one draft and depend on their order: the last one expects the folder that the
    // third one brought back.
    const Case cases[] = {
        {"never exported: the typed folder stays", std::nullopt, typed},
        {"exported to a folder that is gone: the folder stays", (dir.path() / "gone" / "Trip-1.mp4").string(), typed},
        {"exported: its folder", (exported / "Trip-1.mp4").string(), exported},
        {"another cut never exported: the last folder stays", std::nullopt, exported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_cut(add_stored_cut("Trip", std::nullopt, std::nullopt, c.exported_to));
        run_jobs();
        apply_pending_open();
        const CutDraft& d = h().cuts.cut_draft;
        // The text may keep the spaces typed around it, so it is trimmed for the comparison; the
        // folder on the next line is already stored without them.
        EXPECT_EQ(std::string(trim(d.export_folder_text)), c.folder.string());
        EXPECT_EQ(d.export_folder, c.folder.string());
        EXPECT_EQ(std::string(trim(h().inputs.export_folder.state.text)), c.folder.string());
    }
}

TEST_F(CutDraftTest, OnlyTheLastCutAskedForIsOpenedAndTheCacheSavesReads) {
    const std::string a = add_stored_cut("A");
    const std::string b = add_stored_cut("B");
    // Neither load has run when B is asked for, so both jobs are queued and only B's result may
    // reach the draft.
    open_cut(a);
    open_cut(b);
    run_jobs();  // A's job still runs; its outcome is dropped
    apply_pending_open();
    EXPECT_EQ(h().cuts.cut_draft.saved_cut_id, b);
    EXPECT_EQ(h().cuts.cut_draft.name, "B");

    open_cut(b);
    open_cut(b);
    EXPECT_EQ(jobs(), 0u) << "the cache answers";
    apply_pending_open();
    EXPECT_EQ(h().cuts.cut_draft.active_cut_id, b);

    open_cut("  ");
    EXPECT_EQ(h().cuts.cut_draft.cuts_error, "Missing cut id.");
    // An unknown id is noticed only by the load, so this error needs the job and the apply step,
    // unlike the blank id above.
    open_cut("cut-gone");
    run_jobs();
    apply_pending_open();
    EXPECT_EQ(h().cuts.cut_draft.cuts_error, "Cut not found.");
}

TEST_F(CutDraftTest, TheActiveCutsPageIsKeptAcrossReloads) {
    with([](DesktopHome& h, Context<DesktopHome>&) {
        // These entries exist only in memory. The database stays empty, which the reload below
        // relies on.
        for (int i = 0; i < 120; ++i) h.cuts.cut_draft.saved_cuts.push_back(named(std::to_string(i)));
    });
    open_cut("cut-75");
    // Pages count from 0: entry 75 is on the second page, and opening it moves the list there.
    EXPECT_EQ(h().cuts.cut_draft.saved_cuts_page, 1u);
    with([](DesktopHome& h, Context<DesktopHome>& cx) {
        // Without an active cut the reload has no page to look for, so only the clamp can change
        // page 2.
        h.cuts.cut_draft.active_cut_id.reset();
        h.cuts.cut_draft.saved_cuts_page = 2;
        h.reload_saved_cuts(cx);
    });
    run_jobs();
    EXPECT_EQ(h().cuts.cut_draft.saved_cuts_page, 0u) << "an empty list clamps the page";
}

TEST_F(CutDraftTest, ADeleteDuringARunningListLoadIsFollowedByASecondLoad) {
    const std::string id = add_stored_cut("Gone soon");
    with([](DesktopHome& h, Context<DesktopHome>& cx) { h.reload_saved_cuts(cx); });
    ASSERT_EQ(jobs(), 1u);
    // Runs the job's work without delivering its result, so the view still counts this load as
    // running.
    ASSERT_TRUE(t.manual_jobs()->run_next_job());  // it read the list with the cut in it
    ASSERT_TRUE(saved_cuts::delete_saved_cut(db_path(), std::nullopt, id));
    // A request during a running load is remembered instead of starting a job; the next load
    // begins when the first result is applied.
    with([](DesktopHome& h, Context<DesktopHome>& cx) { h.reload_saved_cuts(cx); });
    EXPECT_EQ(jobs(), 0u) << "one list load at a time";
    // Delivers the first list, which still has the deleted cut, and thereby starts the second
    // load.
    t.run_until_parked();
    EXPECT_EQ(h().cuts.cut_draft.saved_cuts.size(), 1u) << "the first load's list";
    EXPECT_TRUE(h().cuts.cut_draft.saved_cuts_loading) << "the second load runs";
    run_jobs();
    EXPECT_TRUE(h().cuts.cut_draft.saved_cuts.empty()) << "the second load ran after the delete";
    EXPECT_FALSE(h().cuts.cut_draft.saved_cuts_loading);
}

TEST_F(CutDraftTest, AFailedWriteShowsTheErrorAndKeepsTheDraft) {
    add(clip(2, 5));
    settle_writes();
    ASSERT_EQ(stored().size(), 1u);
    // The library file is replaced by one that is no database (a read-only file would not stop
    // a test run as root), then put back.
    const std::filesystem::path db = db_path();
    const std::filesystem::path aside = db.string() + ".aside";
    std::filesystem::rename(db, aside);
    // These bytes have no SQLite header, so the file opens but is refused as soon as it is used.
    ASSERT_TRUE(write_file_atomically(db, std::string(8192, 'x')));
    type_name("Renamed");
    add(clip(7, 9));
    settle_writes();
    // Put back before the checks, because stored() reads this same path.
    std::filesystem::rename(aside, db);
    ASSERT_TRUE(h().cuts.cut_draft.cuts_error);
    EXPECT_NE(h().cuts.cut_draft.cuts_error->find("not a database"), std::string::npos)
        << *h().cuts.cut_draft.cuts_error;
    EXPECT_EQ(h().cuts.cut_draft.clips.size(), 2u);
    EXPECT_EQ(h().cuts.cut_draft.name, "Renamed");
    EXPECT_EQ(stored()[0].clip_count, 1u);
    // Each write carries the full draft, so this one also brings the lost clip and the new name: 1
    // + 1 + 1 = 3 clips.
    add(clip(10, 12));
    settle_writes();
    EXPECT_FALSE(h().cuts.cut_draft.cuts_error) << "the next edit writes the whole draft";
    EXPECT_EQ(stored()[0].clip_count, 3u);
    EXPECT_EQ(stored()[0].name, "Renamed");
}

TEST_F(CutDraftTest, ADismissedStripStartsANewDraft) {
    add(clip(2, 5));
    settle_writes();
    with([](DesktopHome& h, Context<DesktopHome>&) {
        h.cuts.cut_draft.strip_dismissed = true;
        h.cuts.cut_draft.export_fps = "30";
    });
    add(clip(6, 9));
    // The reference follows the live draft, so it must be taken while the view exists and shows
    // later changes too.
    const CutDraft& d = h().cuts.cut_draft;
    EXPECT_EQ(d.clips.size(), 1u);
    EXPECT_FALSE(d.strip_dismissed);
    // Cleared as soon as the first clip is added, before the write has been settled.
    EXPECT_FALSE(d.draft_is_new);
    // "Cut 1" is in the loaded list by now, so the next default number is 2.
    EXPECT_EQ(d.name, "Cut 2");
    EXPECT_EQ(d.export_fps, "10") << "a new draft starts from the default frame rate";
    EXPECT_EQ(d.export_resolution, "480");
    settle_writes();
    // The dismissed cut stays stored; the new draft had no id and was written as a second one.
    EXPECT_EQ(stored().size(), 2u);
}

}  // namespace
}  // namespace orvane::desktop
