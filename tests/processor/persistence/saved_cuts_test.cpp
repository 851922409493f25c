/*
 * Tests writing, listing, loading and deleting saved cuts, each with its list of clips. Cuts are
 * mostly written through the upsert wrapper, then read back through the load and list functions or
 * by plain SQL on the two tables. The tests pin down how input is trimmed and normalised, which
 * fault is reported first, how results are ordered, and that a failed write changes nothing.
 */
#include "processor/persistence/videos/saved_cuts.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "library_fixture.hpp"

namespace orvane::processor::persistence::videos::saved_cuts {
namespace {

using persistence::testing::LibraryFixture;

// Builds a valid clip whose text fields are padded with spaces, so each test that stores one also
// depends on trimming. Tests then overwrite the fields they are about.
SavedCutClipInput clip(double start, double end, std::optional<std::string> id = std::nullopt) {
    SavedCutClipInput c;
    c.clip_id = std::move(id);
    c.source_surface = " library ";
    c.source_video_id = " vid-a ";
    c.source_path = " /v/a.mp4 ";
    c.start_offset_seconds = start;
    c.end_offset_seconds = end;
    return c;
}

class SavedCutsTest : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        ASSERT_TRUE(ensure_saved_cut_tables(db()));
    }
    // Returns the id of the written cut, which is a generated one when the input has none.
    Result<std::string> upsert(SavedCutInput input) { return upsert_saved_cut(location(), {}, std::move(input)); }
    std::size_t cut_rows() { return rows("SELECT * FROM saved_cuts").size(); }
};

TEST_F(SavedCutsTest, ValidationReportsTheFirstFaultAndWritesNothing) {
    const double inf = std::numeric_limits<double>::infinity();
    auto no_path = clip(0, 1);
    no_path.source_path = " ";
    auto no_surface_no_video = clip(0, 1);
    no_surface_no_video.source_surface = "";
    no_surface_no_video.source_video_id = "";
    auto no_video_no_path = clip(0, 1);
    no_video_no_path.source_video_id = "";
    no_video_no_path.source_path = "";
    // The cases fix the order of the checks: name before clips, clips in list order and numbered
    // from 1, then surface, video id, path and bounds within a clip. The clip from -3 to 0 fails
    // because its start is first raised to 0, which leaves it empty.
    struct Case {
        std::string name;
        std::vector<SavedCutClipInput> clips;
        const char* want;
    } cases[] = {
        {"  ", {no_path}, "Cut name must not be empty."},
        {"Cut", {clip(0, 1), no_path, clip(0, inf)}, "Saved cut clip 2 is missing source path."},
        {"Cut", {no_surface_no_video}, "Saved cut clip 1 is missing source surface."},
        {"Cut", {no_video_no_path}, "Saved cut clip 1 is missing source video id."},
        {"Cut", {clip(std::numeric_limits<double>::quiet_NaN(), 1)},
         "Saved cut clip 1 has invalid (non-finite) clip bounds."},
        {"Cut", {clip(-3, 0)}, "Saved cut clip 1 must have an end time after start time."},
        {"Cut", {clip(0, 2), clip(5, 5)}, "Saved cut clip 2 must have an end time after start time."},
    };
    for (auto& c : cases) {
        SavedCutInput input;
        input.name = c.name;
        input.clips = c.clips;
        auto got = upsert(std::move(input));
        ASSERT_FALSE(got) << c.want;
        EXPECT_EQ(got.error(), c.want);
    }
    // No case may have left a cut row behind.
    EXPECT_EQ(cut_rows(), 0u);
}

TEST_F(SavedCutsTest, WritesNormalisedClipsAndReadsThemBack) {
    SavedCutInput input;
    // A blank id counts as no id, so a new one starting with "cut-" is generated.
    input.cut_id = "  ";
    input.name = "  Best of  ";
    input.last_export_name = " out.mp4 ";
    input.last_export_height = 0;
    input.last_export_fps = 30.0;
    // The bounds are given in reverse and have to be swapped: the clip is stored as 4 to 12.5.
    auto first = clip(12.5, 4, std::string(" my-clip "));
    first.source_label = "  ";
    first.source_run_id = " run-1 ";
    // Negative zero is not below zero, so this offset is kept, while the -1.0 of the second clip
    // is dropped. Likewise before_seconds of -1 is dropped and after_seconds of 3 is kept.
    first.event_offset_seconds = -0.0;
    first.before_seconds = -1;
    first.after_seconds = 3;
    first.source_processed_fps = 0.0;
    first.source_processed_height = 0;
    first.availability_state = " ok ";
    // The negative start is raised to 0, so this clip runs from 0 to 3. It has no id and gets a
    // generated one.
    auto second = clip(-2, 3);
    second.event_offset_seconds = -1.0;
    second.source_processed_fps = 29.97;
    second.source_processed_height = 720;
    input.clips = {first, second};
    auto id = upsert(input);
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(id->starts_with("cut-"));

    auto cut = load_saved_cut(location(), {}, " " + *id + " ");
    ASSERT_TRUE(cut) << cut.error();
    ASSERT_TRUE(cut->has_value());
    const SavedCut& c = **cut;
    EXPECT_EQ(c.name, "Best of");
    EXPECT_EQ(c.created_at, c.updated_at);
    EXPECT_EQ(c.last_export_name, "out.mp4");
    EXPECT_EQ(c.last_export_height, std::nullopt);
    EXPECT_EQ(c.last_export_fps, 30.0);
    EXPECT_EQ(c.clip_count, 2u);
    // The first clip lasts 12.5 - 4 = 8.5 seconds and the second 3 - 0 = 3, measured after the
    // bounds were normalised.
    EXPECT_EQ(c.total_duration_seconds, 8.5 + 3.0);
    ASSERT_EQ(c.clips.size(), 2u);
    // The values follow the member order of SavedCutClip. The blank label, the zero frame rate and
    // the zero height are all expected as nullopt.
    SavedCutClip want_first{"my-clip", 0,   "library", std::nullopt, "vid-a",      std::string("run-1"),
                            "/v/a.mp4", 0.0, std::nullopt, 3, 4.0, 12.5, std::nullopt, std::nullopt,
                            std::string("ok")};
    EXPECT_EQ(c.clips[0], want_first);
    EXPECT_EQ(c.clips[1].sort_index, 1);
    EXPECT_TRUE(c.clips[1].clip_id.starts_with("cut-clip-"));
    EXPECT_EQ(c.clips[1].start_offset_seconds, 0.0);
    EXPECT_EQ(c.clips[1].event_offset_seconds, std::nullopt);
    EXPECT_EQ(c.clips[1].source_processed_fps, 29.97);
    EXPECT_EQ(c.clips[1].source_processed_height, 720);
    // One distinct value means that all clip rows share a single timestamp, the same as the cut's
    // updated_at.
    EXPECT_EQ(rows("SELECT DISTINCT created_at || '/' || updated_at FROM saved_cut_clips"),
              (std::vector<std::string>{c.updated_at + "/" + c.updated_at}));

    // An update without export fields clears them and keeps created_at; an empty list removes the clips.
    exec("UPDATE saved_cuts SET created_at = '1'");
    SavedCutInput update;
    update.cut_id = *id;
    update.name = "Renamed";
    ASSERT_TRUE(upsert(update));
    auto listed = list_saved_cuts(location(), {});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, "Renamed");
    EXPECT_EQ((*listed)[0].created_at, "1");
    EXPECT_EQ((*listed)[0].last_export_name, std::nullopt);
    EXPECT_EQ((*listed)[0].last_export_fps, std::nullopt);
    EXPECT_EQ((*listed)[0].clip_count, 0u);
    // Without clips the total is absent, not 0.
    EXPECT_EQ((*listed)[0].total_duration_seconds, std::nullopt);
    EXPECT_TRUE((*listed)[0].clips.empty());
}

TEST_F(SavedCutsTest, DuplicateClipIdRollsTheWholeWriteBack) {
    SavedCutInput input;
    input.cut_id = " cut-fixed ";
    input.name = "Cut";
    input.clips = {clip(0, 1, std::string("c1"))};
    ASSERT_EQ(*upsert(input), "cut-fixed");
    input.name = "Changed";
    // The second id becomes "c2" once trimmed and so collides with the first clip's id within the
    // same cut.
    input.clips = {clip(0, 2, std::string("c2")), clip(2, 3, std::string(" c2"))};
    auto got = upsert(input);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().rfind("Failed writing saved cut clip row: ", 0), 0u) << got.error();
    // The old name and the old clip c1 are both still there, so the cut row and its clips are
    // written together or not at all.
    EXPECT_EQ(one("SELECT name FROM saved_cuts"), "Cut");
    EXPECT_EQ(rows("SELECT clip_id FROM saved_cut_clips"), (std::vector<std::string>{"c1"}));
}

TEST_F(SavedCutsTest, ListOrderLoadOrderAndDeletion) {
    // Direct SQL bypasses the normalisation of upsert, so clip w can be stored with its end before
    // its start.
    exec("INSERT INTO saved_cuts (cut_id, name, created_at, updated_at) VALUES ('cut-a', 'A', '1', '5'), "
         "('cut-b', 'B', '1', '5'), ('cut-c', 'C', '1', '9');"
         "INSERT INTO saved_cut_clips (cut_id, clip_id, sort_index, source_surface, source_video_id, source_path, "
         "start_offset_seconds, end_offset_seconds, created_at, updated_at) VALUES "
         "('cut-a', 'z', 0, 's', 'v', 'p', 0, 1, '1', '2'), ('cut-a', 'y', 0, 's', 'v', 'p', 0, 1, '1', '3'), "
         "('cut-a', 'x', 0, 's', 'v', 'p', 0, 1, '1', '3'), ('cut-a', 'w', 1, 's', 'v', 'p', 5, 2, '1', '1')");
    auto listed = list_saved_cuts(location(), {});
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::string> ids;
    for (const auto& cut : *listed) ids.push_back(cut.cut_id);
    // The latest updated_at comes first; cut-a and cut-b tie at 5, and the greater id wins.
    EXPECT_EQ(ids, (std::vector<std::string>{"cut-c", "cut-b", "cut-a"}));
    EXPECT_EQ((*listed)[2].total_duration_seconds, 3.0);  // a reversed clip adds 0

    auto loaded = load_saved_cut(location(), {}, "cut-a");
    ASSERT_TRUE(loaded && *loaded);
    std::vector<std::string> clips;
    for (const auto& c : (**loaded).clips) clips.push_back(c.clip_id);
    // The sort index decides first, which puts w last despite its early updated_at. Then the
    // earlier updated_at puts z first, and the clip id orders x before y.
    EXPECT_EQ(clips, (std::vector<std::string>{"z", "x", "y", "w"}));

    // An unknown id loads as an empty optional, whereas a blank one is an error for both loading
    // and deleting.
    EXPECT_EQ(load_saved_cut(location(), {}, "cut-none").value(), std::nullopt);
    EXPECT_EQ(load_saved_cut(location(), {}, "  ").error(), "Missing cut id.");
    EXPECT_EQ(delete_saved_cut(location(), {}, "\t").error(), "Missing cut id.");
    // Deleting a cut that does not exist succeeds.
    ASSERT_TRUE(delete_saved_cut(location(), {}, "cut-none"));
    ASSERT_TRUE(delete_saved_cut(location(), {}, " cut-a "));
    EXPECT_EQ(rows("SELECT cut_id FROM saved_cuts ORDER BY cut_id"), (std::vector<std::string>{"cut-b", "cut-c"}));
    // All the clips belonged to cut-a, so deleting a cut has to remove its clip rows as well.
    EXPECT_TRUE(rows("SELECT * FROM saved_cut_clips").empty());
}

}  // namespace
}  // namespace orvane::processor::persistence::videos::saved_cuts
