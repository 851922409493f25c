// The process-wide view snapshot: what a main view built before and after one shows.
#include "desktop/home/view_snapshot.hpp"

#include "ui/test_context.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

// The context is a member, so it outlives the view entities that a test declares after its Views
// object.
struct Views {
    TestAppContext t;
    //! A new bare main view that restores the snapshot, as the construction does.
    Entity<DesktopHome> open() {
        return t.app().new_entity<DesktopHome>([](Context<DesktopHome>&) {
            DesktopHome h;
            h.restore_view_snapshot();
            return h;
        });
    }
    DesktopHome& of(Entity<DesktopHome>& e) {
        // The pointer leaves the update call, so the reference is good only while the entity keeps
        // its view.
        return *e.update(t.app(), [](DesktopHome& h, Context<DesktopHome>&) { return &h; });
    }
};

// Derives the ids, the run key and the preview path from one id, so a check can tell which fill it
// sees: "b" gives "run-b" and "/b.mp4". The timeline focus is 2 for either id and can't tell them
// apart.
void fill(DesktopHome& h, const std::string& id) {
    core::service::ProcessedFileRow row;
    row.video_id = id;
    row.run_id = "run-" + id;
    h.library_rows = {row};
    h.selected_video_id = id;
    h.selected_run_id = row.run_id;
    h.filtered_run_keys = std::make_shared<const RunKeyHashSet>(RunKeyHashSet{run_key(row.video_id, row.run_id)});
    h.timeline_focus = 2;
    h.preview_source = PreviewSourceState::ready(PreviewSource{"/" + id + ".mp4", 3, false});
}

TEST(ViewSnapshot, AViewStartsEmptyBeforeAnySnapshotAndFromTheLastOneAfter) {
    // The slot belongs to the process, not to the test's application, so content left by an
    // earlier test would break the empty start.
    clear_view_snapshot();
    Views v;
    auto first = v.open();
    EXPECT_TRUE(v.of(first).library_rows.empty()) << "no snapshot yet";
    EXPECT_FALSE(v.of(first).selected_video_id);

    fill(v.of(first), "a");
    v.of(first).refresh_snapshot();
    // The same view is refilled and saved again, so finding "b" later proves that the last save
    // wins.
    fill(v.of(first), "b");
    v.of(first).refresh_snapshot();

    auto second = v.open();
    const DesktopHome& h = v.of(second);
    ASSERT_EQ(h.library_rows.size(), 1u);
    EXPECT_EQ(h.library_rows[0].video_id, "b") << "the second snapshot replaced the first";
    EXPECT_EQ(h.selected_video_id, "b");
    EXPECT_EQ(h.selected_run_id, "run-b");
    ASSERT_TRUE(h.filtered_run_keys);
    EXPECT_TRUE(h.filtered_run_keys->contains(run_key("b", "run-b")));
    EXPECT_EQ(h.timeline_focus, 2u);
    ASSERT_NE(h.preview_source.ready(), nullptr);
    EXPECT_EQ(h.preview_source.ready()->path, "/b.mp4");
    EXPECT_TRUE(read_view_snapshot()) << "reading keeps the slot's content";
    // Leaves the slot empty for whichever test runs next in this process.
    clear_view_snapshot();
}

}  // namespace
}  // namespace orvane::desktop
