// The thumbnail generator with real ffmpeg on a clip made at test time, its jobs run by hand,
// and the main view's gate in front of it.
#include "desktop/library/media_generation_store.hpp"

#include "desktop/home/home.hpp"
#include "processor/video_tools.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using ui::Context;
using ui::Entity;

// Jobs are run by hand: an ask only queues work, and nothing is extracted until a test calls
// run_job. That lets a test look at the store between two steps. Each test gets a new fixture
// object, hence a new cache directory, store and clock, while the clip is shared by the suite.
class MediaGenerationStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Held by pointer so that the directory lives exactly from suite set-up to tear-down; the
        // clip is encoded once, as tests only read it.
        clip_dir_ = new TempDir(testing::make_test_dir("orvane-media-store-"));
        clip_ = testing::make_ramp_clip(clip_dir_->path() / "clip.mp4", 3.0);
    }
    static void TearDownTestSuite() {
        delete clip_dir_;
        clip_dir_ = nullptr;
    }
    void SetUp() override {
        home = t.app().new_entity<DesktopHome>([](Context<DesktopHome>& cx) {
            DesktopHome h;
            h.create_and_observe_stores(cx);
            h.subscriptions.clear();  // the stores alone: the view's observers would take their results
            return h;
        });
    }

    static ThumbnailRequest request(std::string key, std::optional<fs::path> source = std::nullopt) {
        // The key is independent of the source, so "a" and "b" count as different thumbnails
        // although both come from the same clip and time.
        return ThumbnailRequest{3.0, std::move(key), (source ? *source : clip_).string(), std::string("00:01")};
    }
    //! Asks through the main view, as a page does.
    void ask(const ThumbnailRequest& r) {
        // Going through the view keeps its checks in the path, such as offline mode and a released
        // store.
        home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { h.request_thumbnail(r, cx); });
    }
    const MediaGenerationStore& store() { return home.read(t.app()).media_store.read(t.app()); }
    [[nodiscard]] std::size_t jobs() { return t.manual_jobs()->pending_jobs(); }

    static inline TempDir* clip_dir_ = nullptr;
    static inline fs::path clip_;
    // Member order matters here: the directory exists before the variable names it, and both are
    // in place before the app starts. Destruction runs backwards, so home goes first and the cache
    // directory last.
    TempDir cache_home = testing::make_test_dir("orvane-media-cache-");
    testing::ScopedEnv xdg_cache{"XDG_CACHE_HOME", cache_home.path().string()};
    ui::TestAppContext t{ui::Size{800, 600}, ui::BackgroundJobs::Manual};
    Entity<DesktopHome> home;
};

TEST_F(MediaGenerationStoreTest, TenIdenticalRequestsExtractOnce) {
    for (int i = 0; i < 10; ++i) ask(request("vid-a-00:01"));
    // The first ask takes the job and records its key; the other nine find the key and add neither
    // a job nor a queue entry.
    EXPECT_EQ(jobs(), 1u);
    EXPECT_EQ(store().requested_keys.size(), 1u);
    EXPECT_TRUE(store().queue.empty());

    ASSERT_TRUE(t.run_job());
    ASSERT_EQ(store().completions.size(), 1u);
    const MediaGenerationEvent& done = store().completions.front();
    EXPECT_EQ(done.cache_key, "vid-a-00:01");
    ASSERT_TRUE(done.result) << done.result.error();
    // The result has two layers: the outer one says that no error occurred, the inner one that a
    // thumbnail path came out. Hence the double dereference below.
    ASSERT_TRUE(*done.result);
    EXPECT_EQ(**done.result, processor::cached_thumbnail_path_for_key("vid-a-00:01"));
    EXPECT_TRUE(fs::exists(**done.result));
    EXPECT_TRUE(store().requested_keys.empty());
    EXPECT_TRUE(store().tasks.empty()) << "a finished task leaves the list";
    EXPECT_EQ(store().active_count, 0u);

    ask(request("vid-a-00:01"));
    EXPECT_EQ(jobs(), 0u) << "the cached file is used";

    // A cached file that goes away is made again once its sighting is older than 5 s.
    fs::remove(**done.result);
    // At 4 s the last sighting still counts, so the removed file goes unnoticed. Two more seconds
    // make 6, past the limit, and the next ask looks again and queues a job.
    t.advance_clock(std::chrono::seconds(4));
    ask(request("vid-a-00:01"));
    EXPECT_EQ(jobs(), 0u);
    t.advance_clock(std::chrono::seconds(2));
    ask(request("vid-a-00:01"));
    EXPECT_EQ(jobs(), 1u);
}

TEST_F(MediaGenerationStoreTest, AThirdRequestWaitsUntilOneOfTwoExtractionsEnds) {
    for (const char* key : {"a", "b", "c"}) ask(request(key));
    EXPECT_EQ(jobs(), 2u);
    EXPECT_EQ(store().active_count, 2u);
    ASSERT_EQ(store().queue.size(), 1u);
    EXPECT_EQ(store().queue.front().cache_key, "c");
    // The key set covers running and waiting requests alike: a and b run, c waits, which makes 3.
    EXPECT_EQ(store().requested_keys.size(), 3u);

    ASSERT_TRUE(t.run_job());
    EXPECT_EQ(store().completions.size(), 1u);
    EXPECT_TRUE(store().queue.empty());
    // Ending a frees a slot that c takes within the same step, so b and c are now pending.
    EXPECT_EQ(jobs(), 2u) << "the third started when the first ended";
    EXPECT_EQ(store().active_count, 2u);
    EXPECT_FALSE(store().requested_keys.contains("a"));

    while (t.run_job()) {
    }
    EXPECT_EQ(store().completions.size(), 3u);
    EXPECT_EQ(store().active_count, 0u);
    EXPECT_TRUE(store().tasks.empty());
    EXPECT_TRUE(store().requested_keys.empty());
}

TEST_F(MediaGenerationStoreTest, ARequestWhoseFileAppearedWhileItWaitedIsDroppedWithoutFfmpeg) {
    for (const char* key : {"a", "b", "c"}) ask(request(key));
    const fs::path made_elsewhere = processor::cached_thumbnail_path_for_key("c");
    // The cache directory is new for each test, so the folder of the thumbnail may not exist yet.
    fs::create_directories(made_elsewhere.parent_path());
    // The text is no real image on purpose: if c were extracted after all, the last check would
    // find other bytes.
    ASSERT_TRUE(write_file_atomically(made_elsewhere, "jpeg"));

    ASSERT_TRUE(t.run_job());
    // The cache is looked at again when a request leaves the queue, not only when it is asked. So
    // c gives up its turn and its key, and the freed slot stays empty.
    EXPECT_EQ(jobs(), 1u) << "only b still runs";
    EXPECT_TRUE(store().queue.empty());
    EXPECT_FALSE(store().requested_keys.contains("c"));
    EXPECT_EQ(store().active_count, 1u);
    EXPECT_EQ(read_regular_file(made_elsewhere, 64).value_or(""), "jpeg");
}

TEST_F(MediaGenerationStoreTest, AMissingSourceEndsWithoutACompletionOrAFrame) {
    t.open_window([](ui::Window&, ui::App&) { return ui::div(); });
    ask(request("gone", clip_dir_->path() / "not-there.mp4"));
    // Counted after the ask, so that only a redraw caused by the job's end could raise the number.
    const auto drawn = t.frames_drawn();
    ASSERT_TRUE(t.run_job());
    t.draw(false);
    EXPECT_EQ(t.frames_drawn(), drawn) << "nothing to show: the row keeps its placeholder";
    EXPECT_TRUE(store().completions.empty());
    EXPECT_EQ(store().active_count, 0u);
    ask(request("gone", clip_dir_->path() / "not-there.mp4"));
    EXPECT_EQ(jobs(), 0u) << "a row drawn every frame does not ask every frame";
}

TEST_F(MediaGenerationStoreTest, AFailedExtractionIsAskedAgainOnlyAfterAMinute) {
    // This source exists, unlike a missing one, so the extraction is really tried and fails on the
    // content.
    const fs::path not_a_video = cache_home.path() / "notes.mp4";
    ASSERT_TRUE(write_file_atomically(not_a_video, "these are not frames"));
    ask(request("broken", not_a_video));
    ASSERT_TRUE(t.run_job());
    EXPECT_EQ(store().active_count, 0u);
    // No completion at all is accepted too; what must not appear is a successful one.
    for (const auto& done : store().completions) EXPECT_FALSE(done.result) << "an error, or nothing kept";

    ask(request("broken", not_a_video));
    t.advance_clock(std::chrono::seconds(59));
    ask(request("broken", not_a_video));
    EXPECT_EQ(jobs(), 0u) << "not within 60 s";

    t.advance_clock(std::chrono::seconds(2));
    // The clock now stands at 59 + 2 = 61 s after the failure but only 2 s after the last refused
    // ask, so a refused ask does not start the minute again.
    ask(request("broken", not_a_video));
    EXPECT_EQ(jobs(), 1u) << "asked again after the minute";
}

TEST_F(MediaGenerationStoreTest, OfflineModeQueuesNothingAndGoingOfflineDropsTheQueue) {
    home.update(t.app(), [](DesktopHome& h, Context<DesktopHome>&) { h.offline_mode = true; });
    ask(request("a"));
    EXPECT_EQ(jobs(), 0u);
    // A refused ask must leave no key behind, or the same "a" would be taken for a running request
    // once back online.
    EXPECT_TRUE(store().requested_keys.empty());
    EXPECT_TRUE(store().queue.empty());

    home.update(t.app(), [](DesktopHome& h, Context<DesktopHome>&) { h.offline_mode = false; });
    for (const char* key : {"a", "b", "c", "d"}) ask(request(key));
    // Two of the four run, so c and d are the ones waiting.
    ASSERT_EQ(store().queue.size(), 2u);
    home.read(t.app()).media_store.update(t.app(), [](MediaGenerationStore& s, Context<MediaGenerationStore>&) {
        s.drop_queued();
    });
    EXPECT_TRUE(store().queue.empty());
    // Dropping the queue also removes the keys of c and d, so they can be asked again later; a and
    // b keep theirs until their jobs end.
    EXPECT_EQ(store().requested_keys, (std::unordered_set<std::string>{"a", "b"})) << "the running two finish";
    while (t.run_job()) {
    }
    EXPECT_EQ(store().completions.size(), 2u);
    EXPECT_EQ(jobs(), 0u);
}

TEST_F(MediaGenerationStoreTest, AReleasedStoreTakesItsTasksWithIt) {
    ask(request("a"));
    // An empty handle replaces the store while a's job is still pending. From here on store() must
    // not be called, as it reads through that handle.
    home.update(t.app(), [](DesktopHome& h, Context<DesktopHome>&) { h.media_store = {}; });
    EXPECT_TRUE(t.run_job()) << "the queued job ends with no store to report to";
    ask(request("b"));
    EXPECT_EQ(jobs(), 0u) << "without a store nothing is asked";
}

}  // namespace
}  // namespace orvane::desktop
