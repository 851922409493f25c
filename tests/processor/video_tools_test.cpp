/*
 * Checks the helpers that run ffmpeg and ffprobe: reading a clip's size, rate and duration,
 * choosing and grabbing thumbnails, exporting a cut and remuxing .ts recordings to .mp4. Some
 * tests put a small shell script first on PATH in place of a tool, to reach answers the real one
 * rarely gives; others run the real tools on generated clips. Picture tests use clips whose
 * brightness rises by 15 levels per second, so the mean brightness of a frame tells its time. The
 * remux tests also read the runtime log and list the folder, because a failed run may leave
 * neither a temporary nor an output file.
 */
#include "processor/video_tools.hpp"

#include "processor/diagnostics.hpp"
#include "processor/location_anchors.hpp"
#include "processor/osd_frames.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "support/media.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace orvane::processor {
namespace {

namespace fs = std::filesystem;
using orvane::testing::ScopedEnv;

TEST(ParseFrameRate, Table) {
    struct Case {
        const char* text;
        std::optional<double> want;
    } cases[] = {
        {"30000/1001", 30000.0 / 1001.0}, {" 25/1 ", 25.0}, {"30", 30.0},        {"30 / 2", 15.0},
        {"29.97", 29.97},                 {"0/0", std::nullopt}, {"30/0", std::nullopt}, {"-25/1", std::nullopt},
        {"inf", std::nullopt},            {"", std::nullopt},    {"0", std::nullopt},    {"abc/1", std::nullopt},
        {"3 0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parse_frame_rate(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.want);
        }
    }
}

TEST(FfmpegAvailability, NotFoundAndNotUsableAreTold) {
    auto dir = orvane::testing::make_test_dir();
    {
        // PATH is only an empty folder here, so no ffmpeg can be found. The inner block ends
        // before the second half, which restores PATH first.
        ScopedEnv path("PATH", dir.path().string());
        EXPECT_EQ(ensure_ffmpeg_available().error(),
                  "ffmpeg not found. Install ffmpeg and ensure it is available on PATH.");
    }
    // This ffmpeg can be found and started but fails, which has to be told apart from one that is
    // missing.
    testing::write_script(dir.path() / "ffmpeg", "exit 1");
    ScopedEnv path("PATH", testing::path_with_first(dir.path()));
    EXPECT_EQ(ensure_ffmpeg_available().error(), "ffmpeg is installed but not usable. Run `ffmpeg -version` to debug.");
}

// Needs a working ffmpeg on the PATH of the machine that runs the tests, as do the tests that
// generate clips.
TEST(FfmpegAvailability, RealFfmpegIsUsable) { EXPECT_TRUE(ensure_ffmpeg_available()); }

TEST(RunFfmpeg, FailureCarriesTheCondensedStderrUnlessDebugging) {
    auto dir = orvane::testing::make_test_dir();
    auto missing = (dir.path() / "missing.mp4").string();
    std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-i", missing, "-f", "null", "-"};

    auto normal = run_ffmpeg_with_stderr(command, "first-frame extraction");
    ASSERT_FALSE(normal);
    EXPECT_TRUE(normal.error().starts_with("ffmpeg failed during first-frame extraction. Details: ")) << normal.error();
    EXPECT_NE(normal.error().find("No such file or directory"), std::string::npos);

    // The value is trimmed before it is read, so " on " switches debugging on, and the message
    // then ends without the details.
    ScopedEnv debug("ORVANE_DEBUG_FFMPEG", " on ");
    EXPECT_EQ(run_ffmpeg_with_stderr(command, "first-frame extraction").error(),
              "ffmpeg failed during first-frame extraction.");
}

TEST(RunFfmpeg, StartFailureNamesTheStep) {
    auto dir = orvane::testing::make_test_dir();
    ScopedEnv path("PATH", dir.path().string());
    // No availability check comes first, so the failed start itself has to produce an error that
    // names the step.
    auto result = run_ffmpeg_with_stderr({"ffmpeg", "-version"}, "saved cut clip trim");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Failed to execute ffmpeg for saved cut clip trim: ")) << result.error();
}

// A fake ffprobe prints chosen lines, so every parsing rule can be reached.
TEST(ProbeSourceVideo, ReadsTheFourLinesOfTheProbe) {
    struct Case {
        const char* output;
        std::optional<SourceVideoProfile> want;
        const char* error;
    } cases[] = {
        {"1920\n1080\n30000/1001\n0/0\n", SourceVideoProfile{1920, 1080, 30000.0 / 1001.0}, nullptr},
        {"+1920\n 1080 \n\n50/1\n25/1\nextra\n", SourceVideoProfile{1920, 1080, 25.0}, nullptr},
        {"1920\n1080\n0/0\n0/0\n", std::nullopt, "ffprobe returned invalid frame rate metadata for 'clip.mp4'."},
        {"1920.0\n1080\n25/1\n25/1\n", std::nullopt, "ffprobe returned an invalid width for source clip 'clip.mp4'."},
        {"x\ny\n25/1\n25/1\n", std::nullopt, "ffprobe returned an invalid width for source clip 'clip.mp4'."},
        {"1920\n4294967296\n25/1\n25/1\n", std::nullopt,
         "ffprobe returned an invalid height for source clip 'clip.mp4'."},
        {"1920\n1080\n25/1\n", std::nullopt, "ffprobe returned incomplete video stream metadata for 'clip.mp4'."},
    };
    auto dir = orvane::testing::make_test_dir();
    ScopedEnv path("PATH", testing::path_with_first(dir.path()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // The answer becomes the format string of printf inside single quotes, so a new case must
        // not contain a percent sign or a single quote.
        testing::write_script(dir.path() / "ffprobe", std::string("printf '") + c.output + "'");
        auto got = probe_source_video_profile("clip.mp4");
        if (c.want) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got->width, c.want->width);
            EXPECT_EQ(got->height, c.want->height);
            EXPECT_DOUBLE_EQ(got->fps, c.want->fps);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
        }
    }
    // The file has to exist here: a failed probe of a file that is gone is reported as a missing
    // recording and not with ffprobe's own text.
    const fs::path present = dir.path() / "clip.mp4";
    std::ofstream(present) << "x";
    testing::write_script(dir.path() / "ffprobe", "echo 'clip.mp4: Invalid data found' >&2; exit 1");
    EXPECT_EQ(probe_source_video_stream(present).error(),
              "ffprobe failed for source clip '" + present.string() + "'. Details: clip.mp4: Invalid data found");
}

// A drive unplugged while the probe runs reads as a missing recording, as for the
// other files of that drive; a tool a signal ended says which.
TEST(ProbeFailures, AFileGoneDuringTheProbeIsMissingAndAKilledToolNamesItsSignal) {
    auto dir = orvane::testing::make_test_dir();
    ScopedEnv path("PATH", testing::path_with_first(dir.path()));
    const fs::path clip = dir.path() / "flight.mp4";
    const std::string missing = video_file_missing_message(clip.string());
    EXPECT_EQ(missing, "Video file not found: " + clip.string() +
                           ". It was moved or deleted, or the drive that holds it is not connected.");
    // Stands in for a drive that vanishes mid-probe: the script deletes the clip, prints the usual
    // complaint and fails. Each probe below therefore needs the clip written again.
    testing::write_script(dir.path() / "ffprobe", "rm -f '" + clip.string() + "'; echo '" + clip.string() +
                                                      ": No such file or directory' >&2; exit 1");
    std::ofstream(clip) << "x";
    EXPECT_EQ(probe_media_duration_seconds(clip).error(), missing);
    std::ofstream(clip) << "x";
    EXPECT_EQ(probe_source_video_stream(clip).error(), missing);

    // The clip is back and this script leaves it alone, so the signal is reported and not a
    // missing file.
    std::ofstream(clip) << "x";
    // The shell kills itself, so the caller sees a process ended by a signal and not an exit code.
    testing::write_script(dir.path() / "ffprobe", "kill -9 $$");
    EXPECT_EQ(probe_media_duration_seconds(clip).error(),
              "ffprobe failed for '" + clip.string() + "': killed by the system or another program (SIGKILL)");
    EXPECT_EQ(probe_source_video_stream(clip).error(),
              "ffprobe failed for source clip '" + clip.string() + "'. It was killed by the system or another program (SIGKILL).");
    testing::write_script(dir.path() / "ffmpeg", "kill -9 $$");
    EXPECT_EQ(run_ffmpeg_with_stderr({"ffmpeg", "-i", clip.string()}, "saved cut clip trim").error(),
              "ffmpeg failed during saved cut clip trim. It was killed by the system or another program (SIGKILL).");
}

TEST(ProbeSourceVideo, GeneratedClipGivesItsGeometryAndRate) {
    auto dir = orvane::testing::make_test_dir();
    auto clip = dir.path() / "clip.mp4";
    testing::run_ffmpeg_or_throw(
        {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=0.4", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip.string()});
    auto profile = probe_source_video_profile(clip);
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->width, 64u);
    EXPECT_EQ(profile->height, 48u);
    EXPECT_DOUBLE_EQ(profile->fps, 25.0);
}

TEST(ProbeSourceVideo, AudioOnlyFileHasIncompleteMetadata) {
    auto dir = orvane::testing::make_test_dir();
    auto audio = dir.path() / "tone.m4a";
    testing::run_ffmpeg_or_throw({"-f", "lavfi", "-i", "sine=d=0.2", audio.string()});
    // ffprobe succeeds on such a file but has no video stream to describe, so the missing lines
    // are the error.
    EXPECT_EQ(probe_source_video_stream(audio).error(),
              "ffprobe returned incomplete video stream metadata for '" + audio.string() + "'.");
}

TEST(ThumbnailPaths, CacheKeysAndArtifactNames) {
    auto cache = orvane::testing::make_test_dir();
    ScopedEnv xdg("XDG_CACHE_HOME", cache.path().string());
    auto folder = cache.path() / "orvane" / "desktop-thumbnails";
    EXPECT_EQ(thumbnail_cache_dir(), folder);
    // Letters, digits and hyphens stay, and other characters become an underscore, the dot
    // included. The two-byte é gives one underscore, so the replacement goes by character and not
    // by byte. Since slashes and dots are replaced, a key such as "../x" can't lead out of the
    // cache folder.
    EXPECT_EQ(cached_thumbnail_path_for_key("vid-ab/run-1:12.5"), folder / "vid-ab_run-1_12_5.jpg");
    EXPECT_EQ(cached_thumbnail_path_for_key(""), folder / "thumbnail.jpg");
    EXPECT_EQ(cached_thumbnail_path_for_key("\xc3\xa9"), folder / "_.jpg");
    EXPECT_EQ(cached_thumbnail_path_for_key("../x"), folder / "___x.jpg");

    EXPECT_EQ(thumbnail_path_for_artifact("/a/vid-x/run-1700000000000.json"),
              fs::path("/a/vid-x/run-1700000000000.thumbnail.jpg"));
    // A leading dot doesn't start an extension, so the whole name is kept. A path that ends in
    // ".." has no usable file name, and "run" takes its place.
    EXPECT_EQ(thumbnail_path_for_artifact("/a/vid-x/.hidden"), fs::path("/a/vid-x/.hidden.thumbnail.jpg"));
    EXPECT_EQ(thumbnail_path_for_artifact("/a/vid-x/run"), fs::path("/a/vid-x/run.thumbnail.jpg"));
    EXPECT_EQ(thumbnail_path_for_artifact("/a/vid-x/.."), fs::path("/a/vid-x/run.thumbnail.jpg"));
}

// A relative cache home would depend on the working folder, so the default below HOME is used
// instead.
TEST(ThumbnailPaths, RelativeCacheHomeIsIgnored) {
    ScopedEnv xdg("XDG_CACHE_HOME", "relative/cache");
    ScopedEnv home("HOME", "/home/pilot");
    EXPECT_EQ(thumbnail_cache_dir(), fs::path("/home/pilot/.cache/orvane/desktop-thumbnails"));
}

TEST(ThumbnailSeek, Table) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<double> duration;
        double want;
    } cases[] = {
        {"75.5", std::nullopt, 75.5},  {"1:15", std::nullopt, 75.0}, {"0:01:15", std::nullopt, 75.0},
        {" 1:15 ", std::nullopt, 75.0}, {"-3", std::nullopt, 0.0},    {"1: 15", 47.0, 5.0},
        {"1:2:3:4", std::nullopt, 3.0}, {"inf", std::nullopt, 3.0},   {"abc", 600.0, 10.0},
        {std::nullopt, 4.0, 0.0},       {std::nullopt, 5.0, 1.0},     {std::nullopt, 47.0, 5.0},
        {std::nullopt, 600.0, 10.0},    {std::nullopt, 0.0, 3.0},     {std::nullopt, std::nullopt, 3.0},
        {std::nullopt, NAN, 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("<none>") + " / " + (c.duration ? std::to_string(*c.duration) : "<none>"));
        std::optional<std::string_view> stored;
        if (c.stored) stored = *c.stored;
        EXPECT_DOUBLE_EQ(thumbnail_seek_seconds(stored, c.duration), c.want);
    }
}

TEST(ThumbnailSeek, TwoStageSeekArguments) {
    using V = std::vector<std::string>;
    // An early time is sought only after the input is opened, which decodes from the start and is
    // exact.
    EXPECT_EQ(frame_at_seconds_command("/v/a.mp4", 1.5, "/t/o.jpg"),
              (V{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", "/v/a.mp4", "-ss", "1.500", "-frames:v",
                 "1", "-q:v", "2", "/t/o.jpg"}));
    // A later time is split: a fast jump to 2 s before the target (12.25 - 2 = 10.25) ahead of -i,
    // then an exact seek over the remaining 2 s.
    EXPECT_EQ(frame_at_seconds_command("/v/a.mp4", 12.25, "/t/o.jpg"),
              (V{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-ss", "10.250", "-i", "/v/a.mp4", "-ss",
                 "2.000", "-frames:v", "1", "-q:v", "2", "/t/o.jpg"}));
    // Element 8 is the value after -ss in the early form. NaN and negative times both become 0, so
    // ffmpeg never gets an argument it can't read.
    EXPECT_EQ(frame_at_seconds_command("/v/a.mp4", NAN, "/t/o.jpg")[8], "0.000");
    EXPECT_EQ(frame_at_seconds_command("/v/a.mp4", -4, "/t/o.jpg")[8], "0.000");
}

// The 13 s ramp clip is made once for the whole suite because encoding is slow, while each test
// gets its own cache folder and so starts without cached thumbnails.
class ThumbnailExtraction : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media_ = new TempDir(orvane::testing::make_test_dir());
        clip_ = orvane::testing::make_ramp_clip(media_->path() / "ramp.mp4", 13.0);
    }
    static void TearDownTestSuite() {
        // The folder is held by pointer so that it can be released here, at the end of the suite,
        // and not during the destruction of statics.
        delete media_;
        media_ = nullptr;
    }

    static inline TempDir* media_ = nullptr;
    static inline fs::path clip_;
    TempDir cache_ = orvane::testing::make_test_dir();
    // Uses cache_ for its value, so it has to be declared after it.
    ScopedEnv xdg_{"XDG_CACHE_HOME", cache_.path().string()};
};

TEST_F(ThumbnailExtraction, GrabsTheFrameAtTheChosenTime) {
    // One time for each form of the command: 1.5 s uses the single seek and 12.25 s the split one.
    for (double t : {1.5, 12.25}) {
        SCOPED_TRACE(t);
        auto out = cache_.path() / "frame.jpg";
        ASSERT_TRUE(extract_frame_at_seconds(clip_, t, out));
        auto luma = testing::image_luminance(out);
        ASSERT_TRUE(luma);
        // The tolerance of 6 levels equals 0.4 s of the ramp, so a seek that is off by a second
        // fails.
        EXPECT_NEAR(*luma, t * 15, 6);
    }
}

// A transport stream made by ffmpeg starts at 1.4 s; this one holds a single
// keyframe. Every grab must still show the picture its remuxed MP4 shows then.
class TransportStreamFrames : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media_ = new TempDir(orvane::testing::make_test_dir());
        ts_ = media_->path() / "goggles.ts";
        // At 10 frames a second, 13 s make 130 frames. A keyframe interval of 300 with scene
        // detection off leaves just the first as a keyframe, so a grab at any later time has to
        // decode from the beginning.
        testing::run_ffmpeg_or_throw({"-f", "lavfi", "-i", "color=black:s=32x32:r=10:d=13,format=gray,geq=lum='T*15'",
                                      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "300", "-sc_threshold", "0",
                                      ts_.string()});
        mp4_ = media_->path() / "goggles.mp4";
        // Copies the encoded pictures without encoding them again. Both files thus hold the same
        // frames, and their brightness can be compared for equality instead of within a tolerance.
        testing::run_ffmpeg_or_throw({"-i", ts_.string(), "-map", "0", "-c", "copy", mp4_.string()});
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }
    // image_luminance takes a path, so the bytes go through a temporary file first. Gives no value
    // if that file can't be created or written.
    static std::optional<int> jpeg_luminance(const std::string& bytes) {
        auto file = TempFile::create_in_temp("orvane-test-frame-", ".jpg");
        if (!file || !write_file_atomically(file->path(), bytes)) return std::nullopt;
        return testing::image_luminance(file->path());
    }

    static inline TempDir* media_ = nullptr;
    static inline fs::path ts_;
    static inline fs::path mp4_;
    TempDir out_ = orvane::testing::make_test_dir();
};

TEST_F(TransportStreamFrames, ThumbnailShowsThePictureOfTheRemuxedFileAtTheSameTime) {
    auto start = run_process({"ffprobe", "-v", "error", "-show_entries", "format=start_time", "-of",
                              "default=noprint_wrappers=1:nokey=1", ts_.string()});
    ASSERT_TRUE(start && start->success());
    // If the stream began at 0, the time offset would be nothing to correct and the comparisons
    // below would prove nothing.
    ASSERT_GT(parse_float_strict(trim(start->stdout_text)).value_or(0.0), 0.5) << "the fixture must not start at 0";

    // Within the first ten seconds, and beyond them (where a later window is read first).
    for (double t : {1.0, 11.25}) {
        SCOPED_TRACE(t);
        const auto ts_jpg = out_.path() / "ts.jpg";
        const auto mp4_jpg = out_.path() / "mp4.jpg";
        ASSERT_TRUE(extract_frame_at_seconds(ts_, t, ts_jpg));
        ASSERT_TRUE(extract_frame_at_seconds(mp4_, t, mp4_jpg));
        const auto want = testing::image_luminance(mp4_jpg);
        ASSERT_TRUE(want);
        // First pins the MP4 frame to the ramp; otherwise two equally wrong frames would satisfy
        // the equality check that follows.
        EXPECT_NEAR(*want, t * 15, 6);
        EXPECT_EQ(testing::image_luminance(ts_jpg), want);
    }
}

TEST_F(TransportStreamFrames, OsdAndLocationFramesShowThePictureOfTheRemuxedFile) {
    auto osd_ts = extract_frame_at_timestamp(ts_, 3.5);
    auto osd_mp4 = extract_frame_at_timestamp(mp4_, 3.5);
    ASSERT_TRUE(osd_ts && osd_mp4) << (osd_ts ? osd_mp4.error() : osd_ts.error());
    const auto want = testing::image_luminance(osd_mp4->path());
    // A missing reading becomes 0, which is far from the expected 52.5 and so fails here.
    EXPECT_NEAR(want.value_or(0), 3.5 * 15, 6);
    EXPECT_EQ(testing::image_luminance(osd_ts->path()), want);

    auto anchor_ts = location_anchors::extract_jpeg_frame(ts_, 7250, 32);
    auto anchor_mp4 = location_anchors::extract_jpeg_frame(mp4_, 7250, 32);
    ASSERT_TRUE(anchor_ts && anchor_mp4) << (anchor_ts ? anchor_mp4.error() : anchor_ts.error());
    EXPECT_EQ(jpeg_luminance(*anchor_ts), jpeg_luminance(*anchor_mp4));
}

TEST_F(TransportStreamFrames, OneClipExportStartsOnThePictureAtItsStartAndLastsAsLong) {
    const auto cut = out_.path() / "cut.mp4";
    ASSERT_TRUE(export_saved_cut_video({{ts_, 6.0, 8.0}}, cut, std::nullopt, std::nullopt));
    // The cut from 6 to 8 lasts 2 s. The margin of 0.11 s is a little more than one frame at 10
    // frames a second.
    EXPECT_NEAR(probe_media_duration_seconds(cut).value_or(0), 2.0, 0.11);
    const auto first = out_.path() / "first.jpg";
    ASSERT_TRUE(extract_first_frame(cut, first));
    // Expects 6 x 15 = 90 within 3 levels, or 0.2 s. Ignoring the stream's start time of about 1.4
    // s would shift the brightness by some 21 levels.
    EXPECT_NEAR(testing::image_luminance(first).value_or(0), 6.0 * 15, 3);
}

TEST_F(ThumbnailExtraction, SeekPastTheEndFallsBackToTheFirstFrame) {
    auto artifact = cache_.path() / "vid-x" / "run-1.json";
    // "1:40" is 100 s, far beyond the 13 s clip, so the seek yields no picture and the first frame
    // is taken, which is nearly black. The folder vid-x doesn't exist yet and has to be created on
    // the way.
    auto thumb = extract_thumbnail_for_artifact(clip_, artifact, std::string("1:40"), 13.0);
    ASSERT_TRUE(thumb) << thumb.error();
    ASSERT_TRUE(*thumb);
    EXPECT_EQ(**thumb, cache_.path() / "vid-x" / "run-1.thumbnail.jpg");
    auto luma = testing::image_luminance(**thumb);
    ASSERT_TRUE(luma);
    EXPECT_LT(*luma, 6);
}

TEST_F(ThumbnailExtraction, CacheIsFilledOnceThenServedAsIs) {
    // No time is stored, so the given duration of 60 s decides and the grab is made at 6 s. The
    // clip is really 13 s long, which shows that the passed value is used.
    auto first = extract_thumbnail_for_cache(clip_, "vid-a/run-1", std::nullopt, 60.0);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    EXPECT_EQ(**first, cached_thumbnail_path_for_key("vid-a/run-1"));
    EXPECT_NEAR(testing::image_luminance(**first).value_or(-100), 6 * 15, 6);

    // A hit returns the file without extracting again.
    ASSERT_TRUE(write_file_atomically(**first, "cached"));
    auto again = extract_thumbnail_for_cache(clip_, "vid-a/run-1", std::string("1"), std::nullopt);
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(read_regular_file(**again, 100).value(), "cached");
}

TEST_F(ThumbnailExtraction, ArtifactThumbnailIsAlwaysExtractedAfresh) {
    auto artifact = cache_.path() / "run-2.json";
    // Unlike the cache, a file already at the artifact's thumbnail path must be overwritten: the
    // result has to show 2 s, or level 30, and not the old text.
    ASSERT_TRUE(write_file_atomically(thumbnail_path_for_artifact(artifact), "stale"));
    auto thumb = extract_thumbnail_for_artifact(clip_, artifact, std::string("2"), std::nullopt);
    ASSERT_TRUE(thumb && *thumb);
    EXPECT_NEAR(testing::image_luminance(**thumb).value_or(-100), 30, 6);
}

TEST_F(ThumbnailExtraction, UnreadableVideoGivesNoThumbnailAndLeavesNoFile) {
    auto bogus = cache_.path() / "not-a-video.mp4";
    ASSERT_TRUE(write_file_atomically(bogus, "hello"));
    auto thumb = extract_thumbnail_for_cache(bogus, "bogus", std::nullopt, std::nullopt);
    // No picture is a success that holds no value, not an error; callers have to check both
    // levels.
    ASSERT_TRUE(thumb) << thumb.error();
    EXPECT_FALSE(*thumb);
    // is_empty throws if the folder is missing, so this also relies on the cache folder having
    // been created before the extraction failed.
    EXPECT_TRUE(fs::is_empty(thumbnail_cache_dir()));
}

TEST_F(ThumbnailExtraction, MissingSourceIsNoThumbnailEvenWithoutFfmpeg) {
    // The cache folder holds no ffmpeg, so the calls below succeed only if the source is looked
    // for before the tool is.
    ScopedEnv path("PATH", cache_.path().string());
    auto missing = cache_.path() / "gone.mp4";
    auto cached = extract_thumbnail_for_cache(missing, "k", std::nullopt, std::nullopt);
    ASSERT_TRUE(cached);
    EXPECT_FALSE(*cached);
    auto artifact = extract_thumbnail_for_artifact(missing, cache_.path() / "run-1.json", std::nullopt, std::nullopt);
    ASSERT_TRUE(artifact);
    EXPECT_FALSE(*artifact);

    // With a source but no ffmpeg, the availability error reaches the caller.
    EXPECT_EQ(extract_thumbnail_for_cache(clip_, "k", std::nullopt, std::nullopt).error(),
              "ffmpeg not found. Install ffmpeg and ensure it is available on PATH.");
}

}  // namespace
}  // namespace orvane::processor

namespace orvane::processor {
namespace {

namespace fs = std::filesystem;
using orvane::testing::ScopedEnv;

TEST(TsRemuxNames, ReplacementPathAndRefusals) {
    struct Case {
        const char* input;
        const char* want;
        const char* error;
    } cases[] = {
        {"/rec/race.TS", "/rec/race.mp4", nullptr},
        {"/rec/my.race.ts", "/rec/my.race.mp4", nullptr},
        {"/rec/race.mts", nullptr, "Input is not a .ts video: '/rec/race.mts'"},
        {"/rec/race.", nullptr, "Input is not a .ts video: '/rec/race.'"},
        {"/rec/race", nullptr, "Input path has no extension: '/rec/race'"},
        {"/rec/.ts", nullptr, "Input path has no extension: '/rec/.ts'"},
        {"/rec/..", nullptr, "Input path has no extension: '/rec/..'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto got = mp4_replacement_path_for_ts(c.input);
        if (c.want) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, fs::path(c.want));
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST(TsRemuxNames, ShellQuoteForTheLog) {
    // Words made of plain characters stay bare, so the logged command is easy to read; a blank or
    // a dollar sign brings single quotes.
    EXPECT_EQ(shell_quote("/Volumes/DVR/My Race.ts"), "'/Volumes/DVR/My Race.ts'");
    EXPECT_EQ(shell_quote("+faststart"), "+faststart");
    EXPECT_EQ(shell_quote("-tag:v"), "-tag:v");
    // A single quote can't appear inside single quotes, so the text is closed, an escaped quote is
    // added, and the text is opened again.
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(shell_quote(""), "");
    EXPECT_EQ(shell_quote("a$b"), "'a$b'");
}

// Each test logs to a file in its own folder, so the log holds just the lines of that test. The
// log path is process-wide and is reset before the folder goes away.
class TsRemux : public ::testing::Test {
protected:
    void SetUp() override { set_runtime_log_path(dir_.path() / "logs" / "desktop.log"); }
    void TearDown() override { set_runtime_log_path({}); }

    // Makes half a second of video with sound, so a complete remux has two streams.
    fs::path make_ts(const std::string& name, const std::string& encoder) {
        auto path = dir_.path() / name;
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=0.5", "-f", "lavfi", "-i",
                                         "sine=d=0.5", "-c:v", encoder, "-pix_fmt", "yuv420p"};
        // The x265 library prints its own messages whatever ffmpeg's log level is, so it has to be
        // quietened separately.
        if (encoder == "libx265") args.insert(args.end(), {"-x265-params", "log-level=error"});
        args.insert(args.end(), {"-c:a", "aac", "-f", "mpegts", path.string()});
        testing::run_ffmpeg_or_throw(args);
        return path;
    }

    // A log that was never written reads as empty text, which lets a test assert that nothing was
    // logged.
    std::string log_text() { return read_regular_file(dir_.path() / "logs" / "desktop.log", 1 << 20).value_or(""); }

    // Leaves out the folders the fixture itself makes and sorts the rest, since a directory
    // listing has no fixed order.
    std::vector<std::string> folder_names() {
        std::vector<std::string> names;
        for (auto& entry : fs::directory_iterator(dir_.path())) {
            if (entry.path().filename() != "logs" && entry.path().filename() != "bin")
                names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    //! An ffprobe first on PATH that answers the validation probe with `answer`
    //! and hands every other probe to the real one.
    void fake_validation_probe(const std::string& answer) {
        auto bin = dir_.path() / "bin";
        fs::create_directories(bin);
        // Has to be looked up before PATH changes below. Afterwards the name would lead to the
        // script, which would then start itself over and over.
        auto real = find_executable_on_path("ffprobe").value();
        // The answer goes through a file and cat, so quotes, backslashes and carriage returns
        // reach the reader unchanged.
        std::ofstream(bin / "answer") << answer;
        testing::write_script(bin / "ffprobe", "case \"$*\" in *format=format_name,duration*) cat '" +
                                                   (bin / "answer").string() + "';; *) exec '" + real.string() +
                                                   "' \"$@\";; esac");
        path_.emplace("PATH", testing::path_with_first(bin));
    }

    TempDir dir_ = orvane::testing::make_test_dir();
    // Declared after dir_, so PATH is restored before the folder with the script goes away.
    std::optional<ScopedEnv> path_;
};

// Gives the codec tag of the first video stream, or empty text if ffprobe couldn't be run.
std::string probe_tag(const fs::path& mp4) {
    auto run = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_tag_string", "-of", "default=noprint_wrappers=1:nokey=1", mp4.string()});
    return run ? std::string(trim(run->stdout_text)) : "";
}

// ffprobe prints one index per line, so the number of lines is the number of streams; -1 means it
// couldn't be run.
int stream_count(const fs::path& media) {
    auto run = run_process({"ffprobe", "-v", "error", "-show_entries", "stream=index", "-of", "csv=p=0", media.string()});
    return run ? static_cast<int>(split_lines(run->stdout_text).size()) : -1;
}

TEST_F(TsRemux, HevcBecomesAnMp4TaggedHvc1) {
    auto ts = make_ts("My Race.ts", "libx265");
    auto mp4 = remux_ts_to_mp4_preserving_streams(ts);
    ASSERT_TRUE(mp4) << mp4.error();
    EXPECT_EQ(*mp4, dir_.path() / "My Race.mp4");
    EXPECT_EQ(probe_tag(*mp4), "hvc1");
    EXPECT_EQ(stream_count(*mp4), 2);
    // The temporary file is gone, and the recording is still there: the remux itself doesn't
    // delete its input.
    EXPECT_EQ(folder_names(), (std::vector<std::string>{"My Race.mp4", "My Race.ts"}));

    auto log = log_text();
    const std::string in = ts.string(), out = mp4->string();
    // The middle of the temporary name isn't known to the test, so the log line is checked in two
    // pieces, up to ".orvane-" and from ".tmp.mp4" on.
    EXPECT_NE(log.find("[video_tools.ts_remux] begin input='" + in + "' output='" + out + "' temp='" + out +
                       ".orvane-"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(".tmp.mp4' input_video_codec=Some(\"hevc\")\n"), std::string::npos) << log;
    // The space in "My Race" makes the logged paths appear in quotes, while the plain arguments
    // stay bare.
    EXPECT_NE(log.find("] ffmpeg command ffmpeg -hide_banner -loglevel error -n -i '" + in +
                       "' -map 0 -c copy -tag:v hvc1 -movflags +faststart '" + out + ".orvane-"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] ffmpeg succeeded temp='" + out + ".orvane-"), std::string::npos) << log;
    EXPECT_NE(log.find("] validation probe output='" + out + "' probe='codec_name=hevc | codec_tag_string=hvc1 | "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] validation succeeded output='" + out + "'\n"), std::string::npos) << log;
}

TEST_F(TsRemux, H264GetsNoTag) {
    auto ts = make_ts("race.ts", "libx264");
    auto mp4 = remux_ts_to_mp4_preserving_streams(ts);
    ASSERT_TRUE(mp4) << mp4.error();
    EXPECT_EQ(probe_tag(*mp4), "avc1");
    EXPECT_NE(log_text().find("input_video_codec=Some(\"h264\")"), std::string::npos);
    // The hvc1 tag is for HEVC alone. H.264 keeps the avc1 tag that ffmpeg chooses, so the option
    // must not appear in the command.
    EXPECT_EQ(log_text().find("-tag:v"), std::string::npos);
}

TEST_F(TsRemux, NameNearTheFileSystemLimitStillRemuxes) {
    // The output name takes 251 bytes. Adding ".orvane-" and ".tmp.mp4" to it would make 267,
    // beyond the usual limit of 255 bytes for one name, so the temporary name has to be shortened.
    const std::string stem(247, 'r');  // 250 bytes with ".ts"; the mp4 name still fits
    auto ts = make_ts(stem + ".ts", "libx264");
    auto mp4 = remux_ts_to_mp4_preserving_streams(ts);
    ASSERT_TRUE(mp4) << mp4.error();
    EXPECT_EQ(*mp4, dir_.path() / (stem + ".mp4"));
    EXPECT_EQ(folder_names(), (std::vector<std::string>{stem + ".mp4", stem + ".ts"}));
}

TEST_F(TsRemux, ExistingMp4MeansFfmpegNeverRuns) {
    auto ts = dir_.path() / "race.ts";
    ASSERT_TRUE(write_file_atomically(ts, "not read"));
    ASSERT_TRUE(write_file_atomically(dir_.path() / "race.mp4", "keep me"));
    auto bin = dir_.path() / "bin";
    fs::create_directories(bin);
    // This ffmpeg passes the availability check, which runs it with -version, and leaves a marker
    // file if it is started for anything else.
    testing::write_script(bin / "ffmpeg", "[ \"$1\" = -version ] && exit 0; touch '" + (bin / "ran").string() + "'");
    ScopedEnv path("PATH", testing::path_with_first(bin));

    auto result = remux_ts_to_mp4_preserving_streams(ts);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Cannot replace '" + ts.string() + "' with mp4 because '" +
                                  (dir_.path() / "race.mp4").string() + "' already exists.");
    EXPECT_FALSE(fs::exists(bin / "ran"));
    EXPECT_EQ(read_regular_file(dir_.path() / "race.mp4", 100).value(), "keep me");
    // The refusal comes before the first log line, so the log stays empty.
    EXPECT_EQ(log_text(), "");
}

TEST_F(TsRemux, UnreadableInputLeavesNothingBehind) {
    auto ts = dir_.path() / "broken.ts";
    ASSERT_TRUE(write_file_atomically(ts, "garbage, not a transport stream"));
    auto result = remux_ts_to_mp4_preserving_streams(ts);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("ffmpeg remux failed for '" + ts.string() + "'. Details: "))
        << result.error();
    EXPECT_EQ(folder_names(), (std::vector<std::string>{"broken.ts"}));
    // A failed codec probe doesn't end the run; the codec is logged as None and ffmpeg is still
    // tried, so the reported error is ffmpeg's own.
    EXPECT_NE(log_text().find("input_video_codec=None\n"), std::string::npos);
    EXPECT_NE(log_text().find("] ffmpeg failed input='" + ts.string() + "' message='ffmpeg remux failed for"),
              std::string::npos);
}

TEST_F(TsRemux, FailedCodecProbeLeavesHevcUntaggedAndValidationDeletesIt) {
    auto ts = make_ts("race.ts", "libx265");
    auto bin = dir_.path() / "bin";
    fs::create_directories(bin);
    auto real = find_executable_on_path("ffprobe").value();
    // The escaped space makes the pattern match just the probe that asks for codec_name alone. The
    // validation probe asks for further fields after it, and so reaches the real ffprobe.
    testing::write_script(bin / "ffprobe",
                          "case \"$*\" in *stream=codec_name\\ *) exit 1;; *) exec '" + real.string() + "' \"$@\";; esac");
    ScopedEnv path("PATH", testing::path_with_first(bin));

    auto result = remux_ts_to_mp4_preserving_streams(ts);
    ASSERT_FALSE(result);
    const std::string out = (dir_.path() / "race.mp4").string();
    // Without a known codec no tag is requested, so the HEVC copy isn't marked hvc1. Validation
    // catches that and removes the finished file, leaving the recording alone.
    EXPECT_EQ(result.error(), "Generated mp4 failed validation for '" + out +
                                  "': HEVC mp4 stream is not tagged hvc1 for Apple playback compatibility.");
    EXPECT_EQ(folder_names(), (std::vector<std::string>{"race.ts"}));
    EXPECT_NE(log_text().find("] validation failed output='" + out + "' message='Generated mp4 failed validation"),
              std::string::npos);
}

// The validation reads key=value lines; a fake probe answer reaches each rule.
TEST_F(TsRemux, ValidationRules) {
    auto ts = make_ts("race.ts", "libx264");
    const std::string out = (dir_.path() / "race.mp4").string();
    const std::string no_stream = "Generated mp4 failed validation for '" + out +
                                  "': ffprobe did not report a readable video stream and container metadata.";
    struct Case {
        const char* answer;
        std::string error;
    } cases[] = {
        {"codec_name=h264\ncodec_tag_string=avc1\nformat_name=mov,mp4\nduration=0.5\n", ""},
        {"codec_name=h264\r\nduration=0.5\r\n", ""},
        {"codec_name=HEVC\ncodec_tag_string=HVC1\nduration=1\n", ""},
        {"codec_name=h264\nduration=N/A\n", no_stream},
        {"codec_name=\nformat_name=mov\n", no_stream},
        {" codec_name=h264\nformat_name=mov\n", no_stream},
        {"format_name=mov\n", no_stream},
        {"codec_name=hevc\ncodec_tag_string=hev1\nformat_name=mov\n",
         "Generated mp4 failed validation for '" + out +
             "': HEVC mp4 stream is not tagged hvc1 for Apple playback compatibility."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        fake_validation_probe(c.answer);
        auto result = remux_ts_to_mp4_preserving_streams(ts);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << result.error();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
        }
        // The output may exist only after a success; each refused file has to be deleted by the
        // remux itself.
        EXPECT_EQ(fs::exists(out), c.error.empty());
        // An mp4 left over from a success would make the next case fail with "already exists"
        // before validation.
        fs::remove(out);
        // Restores PATH before the next case, whose setup has to find the real ffprobe and not the
        // script of this one.
        path_.reset();
    }
}

}  // namespace
}  // namespace orvane::processor
