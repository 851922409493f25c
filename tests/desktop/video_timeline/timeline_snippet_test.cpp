// The timeline strip's star on a real library file: the clip's range, spans and label around
// the preview position or the focused card, its messages, and the processing profile read off the UI thread.
#include "core/service/video_details.hpp"
#include "desktop/home/home.hpp"
#include "desktop/video_timeline/timeline_snippet.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace orvane::desktop {
namespace {

using core::service::VideoTimelineEvent;
using processor::persistence::videos::saved_cuts::SavedCutClip;

// Checks how a clip is cut from the timeline and added to the cut draft, using a library database
// in a temporary folder. The fixture writes two runs of one video, only one of them with a
// processing profile, and prepares a DesktopHome by value. The range and message tests call the
// builder on it directly and get either a clip or a message. The draft tests move it into an app
// entity and run the parked work before reading the draft, because a clip joins only after its
// profile has been read in the background.
VideoTimelineEvent snippet_event_at(double offset, std::string key, std::string label) {
    VideoTimelineEvent e;
    e.event_key = std::move(key);
    e.event_label = std::move(label);
    e.event_offset_seconds = offset;
    return e;
}

class TimelineSnippet : public ::testing::Test {
protected:
    void SetUp() override {
        auto session = processor::persistence::open_session(db(), token());
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a half-made
        // library.
        ASSERT_TRUE(session) << session.error();
        auto& conn = *session->connection;
        // The tables must exist before the inserts below.
        ASSERT_TRUE(processor::persistence::ensure_run_persistence_schema(conn));
        // Both runs belong to vid-1, so only the run id can tell which profile a clip should get.
        for (const char* run : {"run-profiled", "run-bare"}) {
            auto done = conn.execute(
                "INSERT INTO video_outputs (video_id, run_id, schema_version, created_at, status, output_format, "
                "artifact_uri, checksum_sha256) VALUES ('vid-1', ?1, '1', '1', 'success', 'json', '/none.json', 'x')",
                {std::string(run)});
            ASSERT_TRUE(done) << done.error();
        }
        // The other run keeps its row but gets no rate or height, which differs from a run that is
        // not found at all.
        ASSERT_TRUE(conn.execute(
            "UPDATE video_outputs SET processed_fps = 2.0, processed_height = 720 WHERE run_id = 'run-profiled'"));

        home.database_url = db();
        home.auth_token = token();
        // With no dedupe window both events stay in the shown list, so a focus index is also an
        // index into timeline_events.
        home.settings.timeline_event_dedupe_window_seconds = 0;
        home.selected_video_details = core::service::VideoDetails{};
        home.selected_video_details->video_id = "vid-1";
        home.selected_video_details->run_id = "run-profiled";
        // The blanks around the path are deliberate: a clip must carry it trimmed.
        home.selected_video_details->input_path = "  /media/flights/ridge.mp4 ";
        // The range tests rely on this length: a clip near the end is cut off at 600 s.
        home.selected_video_details->video_duration_seconds = 600;
        home.timeline_events = {snippet_event_at(5, "roll", "Roll"), snippet_event_at(30, "power_loop", "Power Loop")};
    }
    [[nodiscard]] std::string db() const {
        return orvane::testing::test_database_location(dir.path() / "library.db");
    }
    [[nodiscard]] static std::optional<std::string> token() {
        auto value = orvane::testing::test_database_token();
        return value ? std::optional<std::string>(*value) : std::nullopt;
    }
    // The builder returns a clip or a message. An unexpected message is recorded as a failure and
    // an empty clip is returned, so the caller's checks can go on. A null ms means that the player
    // has no position.
    SavedCutClip clip_at(std::optional<std::uint64_t> ms) {
        auto built = build_timeline_snippet(home, ms);
        if (auto* message = std::get_if<std::string>(&built)) ADD_FAILURE() << *message;
        return std::holds_alternative<SavedCutClip>(built) ? std::get<SavedCutClip>(built) : SavedCutClip{};
    }
    // The text for a clip matches none of the expected messages, so an unexpected success shows up
    // in the comparison.
    std::string message_at(std::optional<std::uint64_t> ms) {
        auto built = build_timeline_snippet(home, ms);
        return std::holds_alternative<std::string>(built) ? std::get<std::string>(built) : "(a clip)";
    }

    TempDir dir = testing::make_test_dir();
    DesktopHome home;
};

TEST_F(TimelineSnippet, RangeSpansAndLabelAroundThePlayer) {
    struct Case {
        std::uint64_t ms;
        double start, end;
        std::int64_t before, after;
        const char* label;
    };
    // A clip runs from 2 s before to 10 s after the position, held within 0 and 600. At 1.2 s the
    // start would be -0.8 and becomes 0, leaving 1 whole second before. At 595 s the end would be
    // 605 and becomes 600, leaving 5 after.
    const Case cases[] = {
        {65'000, 63, 75, 2, 10, "Current time [01:03-01:15]"},
        {1'200, 0, 11.2, 1, 10, "Current time [00:00-00:11]"},
        {595'000, 593, 600, 2, 5, "Current time [09:53-10:00]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        const SavedCutClip clip = clip_at(c.ms);
        EXPECT_DOUBLE_EQ(clip.start_offset_seconds, c.start);
        EXPECT_DOUBLE_EQ(clip.end_offset_seconds, c.end);
        EXPECT_EQ(clip.before_seconds, c.before);
        EXPECT_EQ(clip.after_seconds, c.after);
        EXPECT_EQ(clip.source_label, c.label);
        // No case is at -1, so a missing offset fails here. The division keeps the fraction: 1200
        // ms is 1.2 s.
        EXPECT_DOUBLE_EQ(clip.event_offset_seconds.value_or(-1), static_cast<double>(c.ms) / 1000.0);
        EXPECT_EQ(clip.source_surface, "video_library");
        EXPECT_EQ(clip.source_path, "/media/flights/ridge.mp4");
        EXPECT_EQ(clip.source_video_id, "vid-1");
        EXPECT_EQ(clip.source_run_id, "run-profiled");
        EXPECT_FALSE(clip.availability_state);
    }
    // Two clips from the same position still get different ids, so the same moment can be added
    // twice.
    EXPECT_NE(clip_at(65'000).clip_id, clip_at(65'000).clip_id);
}

TEST_F(TimelineSnippet, FocusedCardAnchorsWithoutAPlayerAndThePlayerWinsOverIt) {
    home.timeline_focus = 1;
    // Without a player position the focused event at 30 s is the anchor, which gives 28 to 40, and
    // its label replaces "Current time".
    const SavedCutClip focused = clip_at(std::nullopt);
    EXPECT_DOUBLE_EQ(focused.start_offset_seconds, 28);
    EXPECT_DOUBLE_EQ(focused.end_offset_seconds, 40);
    EXPECT_EQ(focused.event_offset_seconds, 30);
    EXPECT_EQ(focused.source_label, "Power Loop [00:28-00:40]");

    // The focus is still set here, so the label shows that the player's position wins.
    const SavedCutClip player = clip_at(65'000);
    EXPECT_EQ(player.event_offset_seconds, 65);
    EXPECT_EQ(player.source_label, "Current time [01:03-01:15]");

    // A focus past the shown list counts as none.
    home.timeline_focus = 2;
    EXPECT_EQ(message_at(std::nullopt), "Move the video preview to a timestamp or select a timeline snippet first.");
}

TEST_F(TimelineSnippet, FailuresInOrder) {
    // At 602 s the start is 600 and the end is held to 600 as well, so the range has no length.
    EXPECT_EQ(message_at(602'000), "Could not build a valid snippet range from the current video timestamp.");
    EXPECT_EQ(message_at(std::nullopt), "Move the video preview to a timestamp or select a timeline snippet first.");
    // Blank text is trimmed to nothing and gives the same message as a path that is not set.
    home.selected_video_details->input_path = "   ";
    EXPECT_EQ(message_at(65'000), "Selected source video has no readable file path.");
    home.selected_video_details->input_path.reset();
    EXPECT_EQ(message_at(65'000), "Selected source video has no readable file path.");
    // With no details at all the message asks for a video and does not mention its path.
    home.selected_video_details.reset();
    EXPECT_EQ(message_at(65'000), "Select a source video first.");
}

TEST_F(TimelineSnippet, TheClipJoinsWithItsRunsProcessingProfileReadInTheBackground) {
    // This run does have a profile, so the empty field shows that the builder did not look it up.
    // It must come before home is moved into the entity below.
    EXPECT_FALSE(clip_at(65'000).source_processed_fps) << "the press itself reads no database";
    ui::TestAppContext t{ui::Size{200, 100}};
    auto entity = t.app().new_entity<DesktopHome>([&](ui::Context<DesktopHome>&) { return std::move(home); });
    // Changes the state and asks for the clip in one update, then runs the parked work so that the
    // background read is done and the clip has joined before the next call.
    const auto add = [&](auto change) {
        entity.update(t.app(), [&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
            change(h);
            add_timeline_snippet_at(h, 65'000, cx);
        });
        t.run_until_parked();
    };
    add([](DesktopHome&) {});
    add([](DesktopHome& h) { h.selected_video_details->run_id = "run-bare"; });
    // An unreadable library is no failure either.
    add([&](DesktopHome& h) { h.database_url = (dir.path() / "missing" / "nowhere.db").string(); });
    const auto& clips = entity.read(t.app()).cuts.cut_draft.clips;
    // The clips stand in the order of the three calls, and the lines below index them, so a wrong
    // count has to stop the test.
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[0].source_processed_fps, 2.0);
    EXPECT_EQ(clips[0].source_processed_height, 720);
    EXPECT_FALSE(clips[1].source_processed_fps);
    EXPECT_FALSE(clips[1].source_processed_height);
    EXPECT_FALSE(clips[2].source_processed_fps);
}

TEST_F(TimelineSnippet, AClipJoinsTheDraftAndAFailureReplacesTheMessageAndLeavesTheDraftAlone) {
    ui::TestAppContext t{ui::Size{200, 100}};
    auto entity = t.app().new_entity<DesktopHome>([&](ui::Context<DesktopHome>&) { return std::move(home); });
    const auto with = [&](auto fn) { entity.update(t.app(), [&](DesktopHome& h, ui::Context<DesktopHome>& cx) { fn(h, cx); }); };
    with([](DesktopHome& h, ui::Context<DesktopHome>& cx) { add_timeline_snippet_at(h, 65'000, cx); });
    t.run_until_parked();
    {
        const DesktopHome& h = entity.read(t.app());
        ASSERT_EQ(h.cuts.cut_draft.clips.size(), 1u);
        EXPECT_EQ(h.cuts.cut_draft.clips[0].source_label, "Current time [01:03-01:15]");
        EXPECT_EQ(h.cuts.cut_draft.clips[0].source_path, "/media/flights/ridge.mp4");
        EXPECT_EQ(h.cuts.library_timeline_status, "Snippet added to Cuts.");
    }
    with([](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        // An older message is planted so that the check below can tell a replaced message from one
        // that was left standing.
        h.library_preview_error = "older message";
        h.selected_video_details->input_path = " ";
        add_timeline_snippet_at(h, 70'000, cx);
    });
    t.run_until_parked();
    const DesktopHome& h = entity.read(t.app());
    EXPECT_EQ(h.library_preview_error, "Selected source video has no readable file path.");
    // The one clip is the earlier success; the failed call must neither add to the draft nor clear
    // it.
    EXPECT_EQ(h.cuts.cut_draft.clips.size(), 1u) << "the draft is untouched";
}

}  // namespace
}  // namespace orvane::desktop
