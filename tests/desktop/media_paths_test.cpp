/*
 * Checks how recorded video data turns into seek times, thumbnail files and preview sources. A row
 * or event first becomes an optional thumbnail request, whose cache key then names a file in the
 * cache folder; without an input path there is no request. A lookup ends in a found file, a
 * pending frame, a stored path that could not be resolved, or nothing. The file tests work on real
 * files in a temporary folder with the cache redirected there. The snapshot test attaches a
 * preview host with a fake player to a test window and changes its state step by step.
 */
#include "desktop/media_paths.hpp"

#include "core/achievements.hpp"
#include "core/service.hpp"
#include "core/service/video_details.hpp"
#include "platform/preview_host.hpp"
#include "processor/video_tools.hpp"
#include "support/fake_preview_player.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

// The content is a filler byte, since these tests depend on whether a file exists and not on what
// it holds.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(write_file_atomically(path, "x"));
}

TEST(ClockParsing, OneToThreeDecimalParts) {
    const auto inf = std::numeric_limits<double>::infinity();
    // Parts are weighted by 60 from the right, so 1:02:03 is 3600 + 120 + 3 = 3723. Outer spaces
    // are trimmed, but a space inside, an empty part, a fourth part or hex text is rejected.
    // Negative and infinite values do parse, so code that uses the result has to deal with them.
    struct Case {
        const char* text;
        std::optional<double> seconds;
    } cases[] = {
        {"1:23.5", 83.5}, {" 1:02:03 ", 3723}, {"12.4", 12.4}, {"-5", -5}, {"1e2", 100}, {"+inf", inf},
        {"", std::nullopt}, {"   ", std::nullopt}, {"1::2", std::nullopt}, {"1:", std::nullopt},
        {"1:2:3:4", std::nullopt}, {"a:10", std::nullopt}, {"1: 2", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_clock_seconds(c.text), c.seconds);
    }
    // NaN never equals itself, so it cannot be a row in the table above.
    const auto nan = parse_clock_seconds("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(ThumbnailSeek, DefaultSeekTimeAndKeyFrames) {
    // The default is a tenth of the duration, rounded and capped at 10 seconds: 14.9 gives 1.49
    // and so 00:01, while 300 gives 30 and so 00:10. A missing, zero or NaN duration gives 00:03.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(default_thumbnail_seek_time(25), "00:03") << "2.5 rounds away from zero";
    EXPECT_EQ(default_thumbnail_seek_time(std::nullopt), "00:03");
    EXPECT_EQ(default_thumbnail_seek_time(0), "00:03");
    EXPECT_EQ(default_thumbnail_seek_time(nan), "00:03");
    EXPECT_EQ(default_thumbnail_seek_time(14.9), "00:01");
    EXPECT_EQ(default_thumbnail_seek_time(300), "00:10");
    EXPECT_EQ(default_thumbnail_seek_time(1e300), "00:10");

    // Text that parses as a time is trimmed and otherwise kept as written; other text falls back
    // to the default time. The cache key differs here: it keeps the word "middle" itself and uses
    // the default time only for blank text.
    EXPECT_EQ(thumbnail_seek_timestamp(" 12.4 ", 300), "12.4");
    EXPECT_EQ(thumbnail_seek_timestamp("middle", 300), "00:10");
    EXPECT_EQ(thumbnail_cache_key("vid-1-run-2", " middle ", 300), "vid-1-run-2-middle");
    EXPECT_EQ(thumbnail_cache_key("vid-1-run-2", "  ", 25), "vid-1-run-2-00:03");
}

TEST(ThumbnailRequests, BuildersAndTheirCacheKeys) {
    core::service::VideoRunRow video;
    video.video_id = "vid-1";
    video.run_id = "run-2";
    video.keyframe_timestamp = " 0:12 ";
    video.video_duration_seconds = 40;
    EXPECT_EQ(video_row_thumbnail_request(video), std::nullopt) << "no input path";
    video.input_path = "  /media/a.mp4 ";
    // The key and the path are trimmed, but the timestamp field keeps the recorded text with its
    // spaces.
    EXPECT_EQ(video_row_thumbnail_request(video),
              (ThumbnailRequest{40, "vid-1-run-2-0:12", "/media/a.mp4", std::string(" 0:12 ")}));

    EXPECT_EQ(make_thumbnail_request("   ", "k", std::nullopt, std::nullopt), std::nullopt);

    // The offset is cut to whole seconds, so 12.7 becomes 00:12. An absent or blank run turns into
    // "unknown-run", yet a run with text keeps its spaces in the key, unlike the video id. A NaN
    // offset or a blank video id gives no request.
    EXPECT_EQ(clip_thumbnail_request(" vid-1 ", std::nullopt, "/media/a.mp4", 12.7),
              (ThumbnailRequest{std::nullopt, "vid-1-unknown-run-cut-snippet-00:12", "/media/a.mp4", "00:12"}));
    EXPECT_EQ(clip_thumbnail_request("vid-1", "  ", "/media/a.mp4", 0)->cache_key, "vid-1-unknown-run-cut-snippet-00:00");
    EXPECT_EQ(clip_thumbnail_request("vid-1", " run-2 ", "/media/a.mp4", 65)->cache_key,
              "vid-1- run-2 -cut-snippet-01:05");
    EXPECT_EQ(clip_thumbnail_request("vid-1", "run-2", "/media/a.mp4", std::nan("")), std::nullopt);
    EXPECT_EQ(clip_thumbnail_request(" ", "run-2", "/media/a.mp4", 1), std::nullopt);

    // The first usable value wins: the trimmed id, then an offset that is not negative, then the
    // index. Negative zero still counts as an offset, because it does not compare below zero.
    EXPECT_EQ(event_identity_token(" m-7 ", 3, 1), "manual-m-7");
    EXPECT_EQ(event_identity_token("  ", 75.9, 1), "ts-01:15");
    EXPECT_EQ(event_identity_token(std::nullopt, -0.0, 1), "ts-00:00");
    EXPECT_EQ(event_identity_token(std::nullopt, -1, 4), "index-4");
    EXPECT_EQ(event_identity_token(std::nullopt, std::nullopt, -3), "index--3");

    core::service::VideoDetails details;
    details.video_id = "vid-1";
    details.run_id = "run-2";
    details.video_duration_seconds = 90;
    core::service::VideoTimelineEvent timeline;
    timeline.event_index = 4;
    timeline.event_offset_seconds = -1;
    EXPECT_EQ(event_thumbnail_request(&details, timeline), std::nullopt) << "no input path";
    details.input_path = "/media/a.mp4";
    // The offset of -1 has two effects: the key falls back to the index, and the seek time is held
    // at 00:00.
    EXPECT_EQ(event_thumbnail_request(&details, timeline),
              (ThumbnailRequest{90, "vid-1-run-2-timeline-event-v2-index-4", "/media/a.mp4", "00:00"}));
    EXPECT_EQ(event_thumbnail_request(nullptr, timeline), std::nullopt);

    core::achievements::AchievementEventRow maneuver;
    maneuver.video_id = "vid-3";
    maneuver.run_id = "run-4";
    maneuver.input_path = "/media/b.mp4";
    // 3725 is 3600 + 120 + 5, so the hour part appears as 1:02:05. The key has its own
    // "achievement" infix, which keeps these frames apart from those of plain timeline events.
    maneuver.event_offset_seconds = 3725;
    maneuver.video_duration_seconds = 4000;
    EXPECT_EQ(maneuver_thumbnail_request(maneuver),
              (ThumbnailRequest{4000, "vid-3-run-4-achievement-timeline-event-v2-ts-1:02:05", "/media/b.mp4", "1:02:05"}));
}

// Thumbnail lookups against a real cache folder and artifact tree in a temporary folder.
class ThumbnailFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const char* cache = std::getenv("XDG_CACHE_HOME");
        // Copied into a string because the setenv call below may invalidate the pointer from
        // getenv.
        saved_cache_ = cache ? std::optional<std::string>(cache) : std::nullopt;
        ::setenv("XDG_CACHE_HOME", (dir_.path() / "cache").c_str(), 1);
    }
    void TearDown() override {
        if (saved_cache_) {
            ::setenv("XDG_CACHE_HOME", saved_cache_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CACHE_HOME");
        }
    }

    TempDir dir_ = testing::make_test_dir();
    // Empty if the variable was unset before the test, so that TearDown removes it again instead
    // of leaving an empty value.
    std::optional<std::string> saved_cache_;
};

TEST_F(ThumbnailFiles, CachedFramesArePendingUntilTheirFileExists) {
    core::service::VideoDetails details;
    details.video_id = "vid-1";
    details.run_id = "run-2";
    details.input_path = "/media/a.mp4";
    core::service::VideoTimelineEvent timeline;
    timeline.event_offset_seconds = 5;
    // Pending means that a request could be built but its frame is not on disk yet; Absent means
    // that there is nothing to ask for.
    EXPECT_TRUE(cached_event_thumbnail_path(&details, timeline).is<ThumbnailLookup::Pending>());
    EXPECT_TRUE(cached_event_thumbnail_path(nullptr, timeline).is<ThumbnailLookup::Absent>());

    // The key is spelled out instead of taken from a request, so a change in the key format makes
    // the lookup miss this file.
    const fs::path cached = processor::cached_thumbnail_path_for_key("vid-1-run-2-timeline-event-v2-ts-00:05");
    EXPECT_EQ(cached.parent_path(), dir_.path() / "cache" / "orvane" / "desktop-thumbnails");
    touch(cached);
    const auto found = cached_event_thumbnail_path(&details, timeline);
    ASSERT_NE(found.file(), nullptr);
    EXPECT_EQ(*found.file(), cached);

    EXPECT_TRUE(cached_clip_thumbnail_path("vid-1", "run-2", "/media/a.mp4", 3).is<ThumbnailLookup::Pending>());
    EXPECT_TRUE(cached_clip_thumbnail_path("vid-1", "run-2", " ", 3).is<ThumbnailLookup::Absent>());
}

TEST_F(ThumbnailFiles, StoredThumbnailsAreReRootedOnlyThroughPlainNames) {
    const fs::path root = dir_.path() / "artifacts";
    const auto request = make_thumbnail_request("/media/a.mp4", "vid-1-run-2-00:03", std::nullopt, std::nullopt);

    const fs::path stored = dir_.path() / "stored.jpg";
    touch(stored);
    EXPECT_EQ(*resolve_video_thumbnail_path(" " + stored.string() + " ", request, root).file(), stored);

    // Recorded under an earlier artifact root that is gone.
    touch(root / "vid-1" / "run-2.thumbnail.jpg");
    // The folder and file name at the end of the stored path are joined to the current root, which
    // leads to the file created above.
    const auto moved = resolve_video_thumbnail_path("/old-root/vid-1/run-2.thumbnail.jpg", std::nullopt, root);
    ASSERT_NE(moved.file(), nullptr);
    EXPECT_EQ(*moved.file(), root / "vid-1" / "run-2.thumbnail.jpg");

    // A ".." folder name would leave the artifact root: no re-rooted candidate.
    touch(dir_.path() / "escape.jpg");
    // The escape file really exists where the joined path would point, so the result shows that
    // the name was refused and not just that the file was missing. The stored text then comes back
    // unchanged.
    const std::string dotdot = "/old-root/../escape.jpg";
    const auto refused = resolve_video_thumbnail_path(dotdot, std::nullopt, root);
    ASSERT_TRUE(refused.is<ThumbnailLookup::StoredPath>());
    EXPECT_EQ(std::get<ThumbnailLookup::StoredPath>(refused.value).text, dotdot);
    // With a request at hand, an unresolved stored path yields a pending frame instead of the
    // stored text.
    EXPECT_TRUE(resolve_video_thumbnail_path("run-2.thumbnail.jpg", request, root).is<ThumbnailLookup::Pending>());

    EXPECT_TRUE(resolve_video_thumbnail_path(std::nullopt, std::nullopt, root).is<ThumbnailLookup::Absent>());
    EXPECT_TRUE(resolve_video_thumbnail_path("   ", std::nullopt, root).is<ThumbnailLookup::Absent>());
    // Once the cached frame exists, the same request resolves to a file even though the stored
    // path is gone.
    touch(processor::cached_thumbnail_path_for_key(request->cache_key));
    EXPECT_NE(resolve_video_thumbnail_path("/gone.jpg", request, root).file(), nullptr);

    // The second path is a fallback for a lookup without a file; if it does not exist either, the
    // first result is kept as it was.
    EXPECT_EQ(*image_source_if_exists({ThumbnailLookup::Pending{}}, stored.string()).file(), stored);
    EXPECT_TRUE(image_source_if_exists({ThumbnailLookup::Pending{}}, "/gone.jpg").is<ThumbnailLookup::Pending>());
    EXPECT_TRUE(image_source_if_exists({ThumbnailLookup::Absent{}}, std::nullopt).is<ThumbnailLookup::Absent>());
}

TEST_F(ThumbnailFiles, RemuxedRecordingsAndPreviewSources) {
    const fs::path videos = dir_.path() / "videos";
    touch(videos / "a.mp4");
    // This file is never created: the path resolves to the .mp4 with the same stem beside it, and
    // the case of the extension does not matter.
    const std::string ts = (videos / "a.TS").string();
    EXPECT_EQ(resolve_video_file_path(" " + ts + " "), (videos / "a.mp4").string());
    EXPECT_EQ(resolve_video_file_path((videos / "a.mts").string()), std::nullopt) << "three-letter extension";
    EXPECT_EQ(resolve_video_file_path((videos / "b.ts").string()), std::nullopt);
    // A name made of a dot and letters has no extension in std::filesystem, so no .mp4 is tried in
    // its place.
    EXPECT_EQ(resolve_video_file_path((videos / ".ts").string()), std::nullopt);
    EXPECT_EQ(resolve_video_file_path((videos / "a.mp4").string()), (videos / "a.mp4").string());
    // The explicit length keeps the null byte inside the string; without it the text would end
    // after "/x".
    EXPECT_EQ(resolve_video_file_path(std::string("/x\0y.ts", 7)), std::nullopt);
    EXPECT_EQ(resolve_video_file_path("  "), std::nullopt);

    // There are three outcomes: no video gives an empty optional, an unusable path gives an error
    // to show, and otherwise there is a source.
    EXPECT_EQ(build_preview_source(std::nullopt), std::nullopt);
    const auto spaces = build_preview_source(PreviewVideo{"   ", std::nullopt, std::nullopt});
    ASSERT_TRUE(spaces && !*spaces);
    EXPECT_EQ(spaces->error(), "No file path for this video.");
    const std::string gone = (videos / "gone.mp4").string();
    const auto missing = build_preview_source(PreviewVideo{" " + gone, std::nullopt, std::nullopt});
    ASSERT_TRUE(missing && !*missing);
    EXPECT_EQ(missing->error(), "Video file is unavailable: " + gone);

    // Fractions are cut off, so 1:05.9 starts at 65. Text that is no time, or no keyframe, uses
    // the default seek time: 3 for a duration of 25, 10 for 300. Negative and NaN values start at
    // 0, and 1e300 is held at the largest integer, since converting a double beyond the range is
    // undefined in C++.
    struct Case {
        std::optional<std::string_view> keyframe;
        std::optional<double> duration;
        std::uint64_t start;
    } cases[] = {
        {"1:05.9", 300, 65}, {"middle", 25, 3}, {std::nullopt, 300, 10}, {"-5", 300, 0},
        {"nan", 300, 0},     {"1e300", 300, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyframe.value_or("none"));
        const auto source = build_preview_source(PreviewVideo{ts, c.keyframe, c.duration});
        ASSERT_TRUE(source && *source);
        EXPECT_EQ(**source, (PreviewSource{(videos / "a.mp4").string(), c.start, false}));
    }

    core::service::VideoRunRow row;
    row.input_path = (videos / "a.mp4").string();
    row.keyframe_timestamp = "0:07";
    EXPECT_EQ(build_preview_source(PreviewVideo::of(row))->value().start_seconds, 7u);
}

TEST(PreviewSnapshot, FoundOnlyForThePendingSourceWhileTheFileExists) {
    ui::TestAppContext cx;
    ui::Window& window = cx.open_window([](ui::Window&, ui::App&) { return ui::div(); });
    // The path contains a "#" itself, so the separator before the position in the host's key
    // cannot be taken to be the first one.
    const PreviewSnapshotRequest request{"/videos/a#1.mp4", 12};
    EXPECT_EQ(find_native_preview_snapshot(window, request), std::nullopt) << "no host";

    auto dir = testing::make_test_dir();
    const fs::path png = dir.path() / "snap.png";
    touch(png);
    platform::PreviewHost& host = platform::ensure_native_preview_host(window);
    host.player = std::make_unique<testing::FakePreviewPlayer>();
    // The key is the path, a "#" and the start second; both parts must match the request.
    host.source_key = "/videos/a#1.mp4#12";
    platform::set_native_preview_snapshot_path(host, png.string());
    EXPECT_EQ(find_native_preview_snapshot(window, request), std::nullopt) << "no play request";

    for (const char* flag : {"1", "0"}) {
        // Both values count as a play request, so the snapshot is found with either; "10" below
        // shows that the whole text is compared.
        host.play_request = flag;
        EXPECT_EQ(find_native_preview_snapshot(window, request), png.string()) << flag;
    }
    host.play_request = "10";
    EXPECT_EQ(find_native_preview_snapshot(window, request), std::nullopt) << "not a request";
    host.play_request = "1";
    EXPECT_EQ(find_native_preview_snapshot(window, {"/videos/a#1.mp4", 13}), std::nullopt) << "another position";
    EXPECT_EQ(find_native_preview_snapshot(window, {std::nullopt, 12}), std::nullopt);

    // The host still holds the path at this point, so existence has to be checked again on each
    // lookup.
    fs::remove(png);
    EXPECT_EQ(find_native_preview_snapshot(window, request), std::nullopt) << "the snapshot was deleted";
    platform::detach_native_preview_host(window);
}

}  // namespace
}  // namespace orvane::desktop
