/*
 * Checks how a source video is shrunk before it goes to a provider, from the text of the ffmpeg
 * filters to the finished copy. The filter test compares strings alone; the later ones call
 * prepare_video_for_provider_with_options and look at its error text or at the file it made, which
 * probe_source_video_profile measures. Two environment variables steer them: PATH decides whether
 * ffmpeg can be found, and TMPDIR names the folder where copies land. The tests that convert a
 * clip need a real ffmpeg with libx264, since make_clip generates their input on the spot.
 */
#include "processor/provider_input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "processor/video_tools.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"

namespace orvane::processor {
namespace {

namespace fs = std::filesystem;
using orvane::testing::ScopedEnv;

// This overload throws if the folder cannot be read, so a missing directory fails the test rather
// than counting as empty.
bool folder_is_empty(const fs::path& dir) { return fs::is_empty(dir); }

// Encodes one second of ffmpeg's test pattern at 5 frames per second, so the 1 and 2 fps requested
// further down are real reductions. Width and height must both be even, because yuv420p halves the
// colour planes in both directions and libx264 refuses odd sizes.
fs::path make_clip(const fs::path& path, int width, int height) {
    testing::run_ffmpeg_or_throw({"-f", "lavfi", "-i",
                                  "testsrc2=s=" + std::to_string(width) + "x" + std::to_string(height) + ":r=5:d=1",
                                  "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path.string()});
    return path;
}

TEST(ProviderInputFilters, BuildsTheExactFilterList) {
    // The doubled backslash leaves one backslash before the comma, which keeps ffmpeg from reading
    // the comma inside min() as the end of a filter. Without upscaling the factor is capped at 1:
    // a 240x1080 source gets 360/1080 and becomes 80x360. Halving, truncating and doubling keeps
    // both sides even.
    EXPECT_EQ(build_provider_video_filters(1.0f, 360u, false),
              "fps=1,scale=trunc(iw*min(1\\,360/ih)/2)*2:trunc(ih*min(1\\,360/ih)/2)*2");
    // With upscaling the factor is a bare 480/ih, so 320x240 becomes 640x480, and without min()
    // there is no comma to escape.
    EXPECT_EQ(build_provider_video_filters(std::nullopt, 480u, true), "scale=trunc(iw*480/ih/2)*2:trunc(ih*480/ih/2)*2");
    EXPECT_EQ(build_provider_video_filters(0.5f, std::nullopt, false), "fps=0.5");
    // Widened to double, 0.1f is about 0.1000000015, so the rate has to be written in its short
    // float form.
    EXPECT_EQ(build_provider_video_filters(0.1f, std::nullopt, false), "fps=0.1");
    EXPECT_EQ(build_provider_video_filters(29.97f, std::nullopt, false), "fps=29.97");
}

TEST(ProviderInput, OptionErrorsComeFirstInTheirOrder) {
    // An empty PATH: none of these may get as far as looking for ffmpeg.
    auto empty = orvane::testing::make_test_dir();
    ScopedEnv path("PATH", empty.path().string());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::optional<float> fps;
        std::optional<std::uint32_t> height;
        const char* want;
    };
    // The row with 0.0f and 0u pins the order: fps is judged before height. NaN has its own row
    // because a plain "fps <= 0" test would let it through. The last row has two valid options and
    // therefore gets as far as the search for ffmpeg.
    const Case cases[] = {
        {0.0f, std::nullopt, "--downsample-fps must be > 0."},
        {-1.0f, 360u, "--downsample-fps must be > 0."},
        {nan, std::nullopt, "--downsample-fps must be > 0."},
        {0.0f, 0u, "--downsample-fps must be > 0."},
        {std::nullopt, 0u, "--downscale-height must be > 0."},
        {1.0f, 0u, "--downscale-height must be > 0."},
        {1.0f, 360u, "ffmpeg not found. Install ffmpeg and ensure it is available on PATH."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        // The clip does not exist either, yet no row expects a complaint about it: a missing
        // ffmpeg is reported ahead of a missing input.
        auto prepared = prepare_video_for_provider_with_options("/no/such/clip.mp4", c.fps, c.height, false);
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error(), c.want);
    }
}

TEST(ProviderInput, WithoutOptionsTheInputGoesThroughWithoutFfmpeg) {
    auto empty = orvane::testing::make_test_dir();
    ScopedEnv path("PATH", empty.path().string());
    // Upscaling is allowed here but has no height to act on, so it does not force a conversion by
    // itself. Nothing has to exist at the path.
    auto prepared = prepare_video_for_provider_with_options("relative/clip.mp4", std::nullopt, std::nullopt, true);
    // The streamed part is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->path, "relative/clip.mp4");
    EXPECT_FALSE(prepared->is_temporary);
    EXPECT_FALSE(prepared->downsample_fps);
    EXPECT_FALSE(prepared->downscale_height);
}

TEST(ProviderInput, ShrinksA1080LineClipAndDropsTheCopyWithItsOwner) {
    auto media = orvane::testing::make_test_dir();
    // Source and copies get separate folders, so tmp can be expected to end up empty while the
    // source stays.
    auto tmp = orvane::testing::make_test_dir();
    auto clip = make_clip(media.path() / "tall.mp4", 240, 1080);
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    // Declared outside the block so that the path outlives prepared, whose destruction at the
    // closing brace has to delete the file.
    fs::path copy_path;
    {
        auto prepared = prepare_video_for_provider_with_options(clip, 1.0f, 360u, false);
        ASSERT_TRUE(prepared) << prepared.error();
        EXPECT_TRUE(prepared->is_temporary);
        EXPECT_EQ(prepared->downsample_fps, 1.0);
        EXPECT_EQ(prepared->downscale_height, 360u);
        copy_path = prepared->path;
        EXPECT_EQ(copy_path.parent_path(), tmp.path());
        EXPECT_TRUE(copy_path.filename().string().starts_with("orvane-downsample-"));
        EXPECT_EQ(copy_path.extension(), ".mp4");
        auto profile = probe_source_video_profile(copy_path);
        ASSERT_TRUE(profile) << profile.error();
        EXPECT_EQ(profile->height, 360u);
        EXPECT_EQ(profile->width, 80u);
        EXPECT_NEAR(profile->fps, 1.0, 1e-6);
        EXPECT_TRUE(fs::exists(clip));
    }
    EXPECT_FALSE(fs::exists(copy_path));
    EXPECT_TRUE(folder_is_empty(tmp.path()));
}

TEST(ProviderInput, ScalesUpOnlyWhenAllowed) {
    auto media = orvane::testing::make_test_dir();
    auto clip = make_clip(media.path() / "small.mp4", 320, 240);
    struct Case {
        bool allow_upscale;
        std::uint32_t want_width, want_height;
    };
    // 360/240 is 1.5, so 320x240 grows to 480x360 when upscaling is allowed. Otherwise the factor
    // is capped at 1 and the size stays as it was.
    for (const Case c : {Case{true, 480, 360}, Case{false, 320, 240}}) {
        SCOPED_TRACE(c.allow_upscale);
        auto prepared = prepare_video_for_provider_with_options(clip, std::nullopt, 360u, c.allow_upscale);
        ASSERT_TRUE(prepared) << prepared.error();
        EXPECT_FALSE(prepared->downsample_fps);
        auto profile = probe_source_video_profile(prepared->path);
        ASSERT_TRUE(profile) << profile.error();
        EXPECT_EQ(profile->width, c.want_width);
        EXPECT_EQ(profile->height, c.want_height);
    }
    // Two preparations at once get different copies.
    auto first = prepare_video_for_provider_with_options(clip, 2.0f, std::nullopt, false);
    // The first result is still alive here. With a shared file name, the second run would
    // overwrite its copy, and whichever owner went first would delete the other's file.
    auto second = prepare_video_for_provider_with_options(clip, 2.0f, std::nullopt, false);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path, second->path);
    auto profile = probe_source_video_profile(first->path);
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->height, 240u);
    EXPECT_NEAR(profile->fps, 2.0, 1e-6);
}

TEST(ProviderInput, FailedRunReportsDetailsAndLeavesNoPartialCopy) {
    auto media = orvane::testing::make_test_dir();
    auto tmp = orvane::testing::make_test_dir();
    fs::path not_video = media.path() / "notes.mp4";
    // The content is plain text behind an .mp4 name, so ffmpeg starts and then fails by itself.
    // The unnamed stream closes at the semicolon, which puts the text on disk before ffmpeg reads
    // it.
    std::ofstream(not_video) << "not a video";
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    {
        ScopedEnv debug("ORVANE_DEBUG", std::nullopt);
        ScopedEnv debug_ffmpeg("ORVANE_DEBUG_FFMPEG", std::nullopt);
        auto prepared = prepare_video_for_provider_with_options(not_video, 1.0f, std::nullopt, false);
        ASSERT_FALSE(prepared);
        const std::string head = "ffmpeg downsample failed for '" + not_video.string() + "'.";
        // Only the start is compared, because what follows "Details: " is ffmpeg's own wording and
        // can differ between builds.
        EXPECT_TRUE(prepared.error().starts_with(head + " Details: ")) << prepared.error();
        EXPECT_TRUE(folder_is_empty(tmp.path()));
    }
    {
        ScopedEnv debug("ORVANE_DEBUG_FFMPEG", "1");
        auto prepared = prepare_video_for_provider_with_options(not_video, 1.0f, std::nullopt, false);
        ASSERT_FALSE(prepared);
        // With ORVANE_DEBUG_FFMPEG set to 1 the message stops after the file name, so the whole
        // string is compared to show that no details follow.
        EXPECT_EQ(prepared.error(), "ffmpeg downsample failed for '" + not_video.string() + "'.");
        EXPECT_TRUE(folder_is_empty(tmp.path()));
    }
}

}  // namespace
}  // namespace orvane::processor
