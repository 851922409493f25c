/*
 * Covers the export of a saved cut, from choosing the canvas and checking the request to trimming
 * the clips and joining the segments. The first tests call the pure helpers or stop before any
 * tool starts; the CutExport tests run real ffmpeg and ffprobe on generated clips. A wrapper
 * script placed first on PATH records ffmpeg's arguments and can make chosen steps fail, which
 * shows the order of the steps and the fallback from stream copy to re-encoding. Throughout, a
 * failed export must leave an earlier output and both folders as they were.
 */
#include "processor/video_tools.hpp"

#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "processor/diagnostics.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace orvane::processor {
namespace {

namespace fs = std::filesystem;
using orvane::testing::ScopedEnv;

// The height is the requested one or that of the tallest source. Each source's width is scaled to
// it, the widest wins, is rounded and then raised to an even number. The height is not made even:
// the 3x2 source at height 3 keeps 3. A source lacking either dimension contributes nothing.
TEST(CutExportCanvas, HeightAndEvenWidth) {
    struct Case {
        const char* name;
        std::vector<SourceVideoStream> sources;
        std::optional<std::uint32_t> height;
        std::uint32_t want_width;
        std::uint32_t want_height;
    } cases[] = {
        // 1920 at 480 is 853.33 -> 853, odd -> 854; 1440 at 480 is 640.
        {"16:9 and 4:3 at 480", {{1920, 1080, "", ""}, {1440, 1080, "", ""}}, 480, 854, 480},
        {"tallest source without a height", {{1280, 720, "", ""}, {1920, 1080, "", ""}}, std::nullopt, 1920, 1080},
        {"a half rounds away from zero", {{3, 2, "", ""}}, 3, 6, 3},  // 4.5 -> 5 -> 6
        {"sizeless sources give no width", {{0, 1080, "", ""}, {1920, 0, "", ""}}, 480, 0, 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = resolve_cut_export_canvas(c.sources, c.height);
        EXPECT_EQ(canvas.width, c.want_width);
        EXPECT_EQ(canvas.height, c.want_height);
    }
}

TEST(CutExportText, FilterAndConcatListLine) {
    // The smaller ratio makes the picture fit inside the canvas, trunc(x/2)*2 keeps both sides
    // even, and pad centres it. For 1440x1080 the ratios are 0.593 and 0.444, giving 640x480 with
    // 107 columns on each side. Commas inside min() are escaped because a bare comma would start
    // the next filter.
    EXPECT_EQ(cut_export_video_filter(std::nullopt, {854, 480}),
              "scale=trunc(iw*min(854/iw\\,480/ih)/2)*2:trunc(ih*min(854/iw\\,480/ih)/2)*2,"
              "pad=854:480:(ow-iw)/2:(oh-ih)/2");
    // The frame rate filter comes before scaling, and the number is written without padding zeros:
    // 10.0 becomes 10.
    EXPECT_TRUE(cut_export_video_filter(10.0, {2, 2}).starts_with("fps=10,scale="));
    EXPECT_TRUE(cut_export_video_filter(29.97, {2, 2}).starts_with("fps=29.97,scale="));

    // Inside single quotes nothing can be escaped, so an apostrophe closes the quote, follows as
    // an escaped character and opens a new one. The optional duration goes on its own line with
    // three decimals.
    EXPECT_EQ(concat_list_line("/tmp/it's/segment-0000.mp4"), "file '/tmp/it'\\''s/segment-0000.mp4'\n");
    EXPECT_EQ(concat_list_line("/tmp/segment-0001.mp4", 3.5), "file '/tmp/segment-0001.mp4'\nduration 3.500\n");
}

// Validation comes first and in a fixed order; no tool is started for it (there
// is no ffmpeg on PATH here, so reaching the tools would give another text).
TEST(CutExportValidation, OrderOfTheChecksBeforeAnyTool) {
    auto empty_bin = orvane::testing::make_test_dir();
    ScopedEnv path("PATH", empty_bin.path().string());
    // The source file does not exist, yet no case reports that: a missing source is noticed after
    // the check for ffmpeg.
    const std::vector<CutExportClip> one = {{"/nowhere/a.mp4", 0.0, 1.0}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Rows carry a second fault to pin the order. Zero clips wins over a bad rate and a bad
    // height, and the bad rate wins over the zero height; the last row has nothing wrong and so
    // reaches the tool check.
    struct Case {
        std::vector<CutExportClip> clips;
        std::optional<double> fps;
        std::optional<std::uint32_t> height;
        const char* want;
    } cases[] = {
        {{}, -1.0, 0, "Cannot export a cut with zero clips."},
        {one, nan, 0, "Export FPS must be a positive finite number."},
        {one, 0.0, std::nullopt, "Export FPS must be a positive finite number."},
        {one, inf, std::nullopt, "Export FPS must be a positive finite number."},
        {one, 30.0, 0, "Export height must be greater than zero."},
        {one, std::nullopt, std::nullopt, "ffmpeg not found. Install ffmpeg and ensure it is available on PATH."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        auto result = export_saved_cut_video(c.clips, empty_bin.path() / "out" / "cut.mp4", c.fps, c.height);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.want);
    }
    // A request refused this early must not even create the output folder.
    EXPECT_FALSE(fs::exists(empty_bin.path() / "out"));
}

TEST(CutExportSize, AHeightOrRateBeyondTheSourcesIsRefusedInASentence) {
    // Rates are fractions: 30000/1001 is about 29.97. The second source's average rate of 0/0 says
    // nothing, so its 60/1 must be enough to make 60 the limit.
    const std::vector<SourceVideoStream> hd = {{1280, 720, "30000/1001", "30000/1001"}, {1920, 1080, "60/1", "0/0"}};
    // With no usable size or rate in the sources, the fixed ceilings of 4320 pixels and 240 fps
    // apply instead.
    const std::vector<SourceVideoStream> unknown = {{0, 0, "0/0", "0/0"}};
    // The rate limit is the fastest source rounded to a whole number, so 30 is accepted for a
    // 29.97 recording while 30.5 is refused. An absent expected text means that the export may go
    // ahead.
    struct Case {
        const char* name;
        std::vector<SourceVideoStream> sources;
        std::optional<double> fps;
        std::optional<std::uint32_t> height;
        std::optional<std::string> want;
    } cases[] = {
        {"the tallest and fastest source", hd, 60.0, 1080, std::nullopt},
        {"no size asked", hd, std::nullopt, std::nullopt, std::nullopt},
        {"one digit too many", hd, 30.0, 480480,
         "Export height 480480 is taller than the tallest clip (1080 pixels). Choose a height of 1080 or less."},
        {"faster than every clip", hd, 120.0, 480,
         "Export FPS 120 is above the clips' frame rate (60 fps). Choose 60 or less."},
        {"30 for a 29.97 recording", {{1280, 720, "30000/1001", "30000/1001"}}, 30.0, 720, std::nullopt},
        {"above the rounded rate", {{1280, 720, "30000/1001", "30000/1001"}}, 30.5, 720,
         "Export FPS 30.5 is above the clips' frame rate (29.97 fps). Choose 30 or less."},
        {"sources that tell nothing", unknown, 240.0, 4320, std::nullopt},
        {"beyond any export", unknown, std::nullopt, 4321,
         "Export height 4321 is more than an export can be (4320 pixels). Choose a height of 4320 or less."},
        {"faster than any export", unknown, 1000.0, std::nullopt,
         "Export FPS 1000 is more than an export can have (240 fps). Choose 240 or less."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cut_export_size_refusal(c.sources, c.fps, c.height), c.want);
    }
}

// The zeros double as the failure value: they match none of the sizes and durations the tests
// expect, so a failed probe shows up as a failed comparison.
struct Geometry {
    int width = 0;
    int height = 0;
    double duration = 0.0;
};

// Asks for the first video stream's size and the container's duration, printed as plain key=value
// lines, which keeps the parsing to a prefix test per line.
Geometry probe_geometry(const fs::path& video) {
    auto run = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height:format=duration", "-of", "default=noprint_wrappers=1", video.string()});
    Geometry g;
    if (!run || !run->success()) return g;
    for (auto line : split_lines(run->stdout_text)) {
        std::string text(line);
        // The offsets 6, 7 and 9 are the lengths of the prefixes including the equals sign.
        if (text.starts_with("width=")) g.width = std::stoi(text.substr(6));
        if (text.starts_with("height=")) g.height = std::stoi(text.substr(7));
        if (text.starts_with("duration=")) g.duration = std::stod(text.substr(9));
    }
    return g;
}

// Clips, outputs and the log go to dir_, while TMPDIR points at tmp_, so whatever the export
// forgets in its temporary folder can be told apart from the files the test made.
class CutExport : public ::testing::Test {
protected:
    void SetUp() override { set_runtime_log_path(dir_.path() / "logs" / "desktop.log"); }
    void TearDown() override { set_runtime_log_path({}); }

    // Both sides of the size must be even, because yuv420p stores colour at half resolution and
    // libx264 refuses odd sizes for it. At the default rate a frame lasts 0.1 s.
    fs::path make_clip(const std::string& name, const std::string& size, double seconds, int fps = 10) {
        auto path = dir_.path() / name;
        testing::run_ffmpeg_or_throw({"-f", "lavfi", "-i",
                                      "testsrc2=s=" + size + ":r=" + std::to_string(fps) + ":d=" + std::to_string(seconds),
                                      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path.string()});
        return path;
    }

    std::string log_text() { return read_regular_file(dir_.path() / "logs" / "desktop.log", 1 << 20).value_or(""); }

    //! Names left in the temporary folder and in the output folder.
    std::vector<std::string> leftovers(const fs::path& output_dir) {
        std::vector<std::string> names;
        for (auto& entry : fs::directory_iterator(tmp_.path())) names.push_back(entry.path().filename().string());
        // A folder that does not exist is accepted, so a test can pass a made-up name to check the
        // temporary folder alone. The finished cut.mp4 is not counted as a leftover.
        if (fs::exists(output_dir)) {
            for (auto& entry : fs::directory_iterator(output_dir)) {
                auto name = entry.path().filename().string();
                if (name != "cut.mp4") names.push_back(name);
            }
        }
        return names;
    }

    //! An ffmpeg first on PATH that writes its arguments to calls.txt, one call a
    //! line, runs `guard` (a shell snippet that may exit), then the real ffmpeg.
    void wrap_ffmpeg(const std::string& guard) {
        auto bin = dir_.path() / "bin";
        fs::create_directories(bin);
        // The real program must be looked up before PATH changes; afterwards the search would find
        // the wrapper, and the script would go on executing itself.
        auto real = find_executable_on_path("ffmpeg").value();
        // "$*" joins the arguments into one line for the record, while "$@" passes them on
        // unchanged, with spaces intact. An exit in the guard ends the script before the real
        // ffmpeg starts, but after the call was recorded.
        testing::write_script(bin / "ffmpeg", "echo \"$*\" >> '" + calls_path().string() + "'\n" + guard +
                                                  "\nexec '" + real.string() + "' \"$@\"");
        // The optional keeps the changed PATH in place for the rest of the test, and tests that do
        // not wrap ffmpeg leave it empty.
        path_.emplace("PATH", testing::path_with_first(bin));
    }

    fs::path calls_path() { return dir_.path() / "calls.txt"; }
    std::string calls() { return read_regular_file(calls_path(), 1 << 20).value_or(""); }

    TempDir dir_ = orvane::testing::make_test_dir();
    TempDir tmp_ = orvane::testing::make_test_dir();
    // Must stay below tmp_, whose path it reads when it is constructed. Destruction runs in
    // reverse, so the variable is released before the folder it names.
    ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
    std::optional<ScopedEnv> path_;
};

TEST_F(CutExport, TwoAspectRatiosBecomeOneCanvasOfTheSummedDuration) {
    auto wide = make_clip("wide.mp4", "1920x1080", 1.0, 5);
    auto four_three = make_clip("four_three.mp4", "1440x1080", 1.0, 5);
    // Neither exports nor new exists, so the export has to create both levels.
    auto output = dir_.path() / "exports" / "new" / "cut.mp4";

    // The expected length is 1.0 s plus 0.5 s. The 1920x1080 clip sets the width: 853.33 at height
    // 480 rounds to 853 and is raised to 854.
    ASSERT_TRUE(export_saved_cut_video({{wide, 0.0, 1.0}, {four_three, 0.5, 1.0}}, output, 5.0, 480));

    auto geometry = probe_geometry(output);
    EXPECT_EQ(geometry.width, 854);
    EXPECT_EQ(geometry.height, 480);
    EXPECT_NEAR(geometry.duration, 1.5, 0.15);
    EXPECT_TRUE(leftovers(output.parent_path()).empty());

    // The 4:3 clip (640 wide) sits centred with black bars left and right.
    auto strip = dir_.path() / "strip.png";
    // Second 1.2 lies in the 4:3 clip, which runs from 1.0 to 1.5 in the cut. Its side bars are
    // (854 - 640) / 2 = 107 columns wide, so the 100 leftmost columns are all bar.
    testing::run_ffmpeg_or_throw({"-ss", "1.2", "-i", output.string(), "-frames:v", "1", "-vf", "crop=100:480:0:0",
                                  strip.string()});
    // An unreadable picture counts as 255, which fails the check instead of passing for black.
    EXPECT_LT(testing::image_luminance(strip).value_or(255), 20);

    auto log = log_text();
    EXPECT_NE(log.find("[video_tools.saved_cut_export] begin output='" + output.string() +
                       "' clips=2 fps=Some(5.0) requested_height=Some(480) canvas=854x480\n"),
              std::string::npos)
        << log;
    // The log counts clips from 0, so clip=1 is the second one, whereas the error messages count
    // from 1.
    EXPECT_NE(log.find("clip=1 source='" + four_three.string() +
                       "' source_geometry=1440x1080 source_r_fps='5/1' source_avg_fps='5/1' start=0.500 end=1.000 "
                       "duration=0.500\n"),
              std::string::npos)
        << log;
}

// At a rate whose frame period does not divide a clip, the clip's last frame is held only
// until the clip ends: the cut keeps its length instead of growing by part of a period a clip.
TEST_F(CutExport, LowFrameRatesKeepTheCutsLength) {
    // The cuts all add up to 14 s: four times 3.5 or two times 7. At 0.5 fps a frame lasts 2 s, so
    // rounding each 3.5 s clip up to whole frames would give 4 x 4 = 16 s; at 0.1 fps two 7 s
    // clips would become 20 s.
    auto source = make_clip("long.mp4", "64x48", 20.0);
    const auto four = std::vector<CutExportClip>{{source, 0.0, 3.5}, {source, 3.5, 7.0}, {source, 7.0, 10.5},
                                                 {source, 12.0, 15.5}};
    const auto two = std::vector<CutExportClip>{{source, 0.0, 7.0}, {source, 10.0, 17.0}};
    struct Case {
        std::vector<CutExportClip> clips;
        std::optional<double> fps;
    } cases[] = {{four, 0.5}, {two, 0.1}, {four, 10.0}, {four, std::nullopt}, {two, 3.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps ? std::to_string(*c.fps) + " fps" : std::string("source rate"));
        const auto output = dir_.path() / "cut.mp4";
        ASSERT_TRUE(export_saved_cut_video(c.clips, output, c.fps, std::nullopt));
        // The tolerance is half a source frame, far less than what rounding at the low rates would
        // add.
        EXPECT_NEAR(probe_geometry(output).duration, 14.0, 0.05);
    }
}

TEST_F(CutExport, SuccessReplacesAnExistingOutputWithAReadableFile) {
    auto clip = make_clip("clip.mp4", "64x48", 1.0);
    auto output = dir_.path() / "cut.mp4";
    // The old content is not a video, so reading a height of 48 afterwards proves that the file
    // was replaced.
    std::ofstream(output) << "old export";
    ::chmod(output.c_str(), 0600);

    ASSERT_TRUE(export_saved_cut_video({{clip, 0.0, 1.0}}, output, std::nullopt, std::nullopt));
    EXPECT_EQ(probe_geometry(output).height, 48);
    // Not the private mode of the temporary file the join wrote into.
    EXPECT_NE(fs::status(output).permissions() & fs::perms::others_read, fs::perms::none);
    // The output folder also holds the source clip and the log folder, so a made-up name limits
    // this check to the temporary folder.
    EXPECT_TRUE(leftovers(dir_.path() / "no-such-dir").empty());
}

TEST_F(CutExport, BadClipTimesStopBeforeTheJoinAndKeepTheOldOutput) {
    auto clip = make_clip("clip.mp4", "64x48", 1.0);
    const fs::path out_dir = dir_.path() / "out";
    fs::create_directories(out_dir);
    const auto output = out_dir / "cut.mp4";
    const double inf = std::numeric_limits<double>::infinity();
    // Clip numbers in the messages start at 1, and the faulty clip is reported even when another
    // one is fine. The range -3 to -1 is in the right order but fails, because a negative start is
    // raised to 0 and the end is then before it. From 0.2 to 0.7 is half a second, less than the 2
    // s that one frame lasts at 0.5 fps.
    struct Case {
        std::vector<CutExportClip> clips;
        std::string want;
        // Comes last and has a default, so rows that do not care about the rate can leave it out.
        std::optional<double> fps = std::nullopt;
    } cases[] = {
        {{{clip, 0.5, 0.5}, {clip, 0.0, 1.0}}, "Clip 1 end time must be after start time."},
        {{{clip, 0.0, 1.0}, {clip, -2.0, inf}}, "Clip 2 has invalid non-finite start/end offsets."},
        {{{clip, 0.0, 1.0}, {clip, -3.0, -1.0}}, "Clip 2 end time must be after start time."},
        {{{clip, 0.0, 1.0}, {dir_.path() / "gone.mp4", 0.0, 1.0}},
         "Clip 2 source file is missing: '" + (dir_.path() / "gone.mp4").string() + "'"},
        // A source replaced by a shorter file: the clip lies past its end.
        {{{clip, 0.0, 1.0}, {clip, 5.0, 6.0}}, "Clip 2 starts after the end of its video."},
        {{{clip, 3.0, 4.0}}, "Clip 1 starts after the end of its video."},
        {{{clip, 3.0, 4.0}}, "Clip 1 starts after the end of its video.", 0.5},
        // Inside its video, but shorter than one frame at the export rate.
        {{{clip, 0.0, 1.0}, {clip, 0.2, 0.7}},
         "Clip 2 holds no frame at 0.5 fps: make it longer than 2 s or raise the export FPS.", 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        // Written anew for each case, so an output damaged by one case cannot affect the next.
        std::ofstream(output) << "finished earlier";
        auto result = export_saved_cut_video(c.clips, output, c.fps, std::nullopt);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with(c.want)) << result.error();
        EXPECT_EQ(read_regular_file(output, 100).value_or(""), "finished earlier");
        EXPECT_TRUE(leftovers(out_dir).empty());
    }
}

TEST_F(CutExport, ClipTimesReachFfmpegWithThreeDecimals) {
    auto clip = make_clip("clip.mp4", "64x48", 1.0);
    // Every trim fails, so only the first clip's command is run.
    wrap_ffmpeg("case \"$*\" in *segment-*) exit 1;; esac");
    // The first range lies past the end of the one-second clip, yet its command is still issued,
    // so that check does not come before the trim. The second shows a negative start raised to 0.
    struct Case {
        double start;
        double end;
        std::string want;
    } cases[] = {
        {12.5, 20.0, "-ss 12.500 -to 20.000 -i " + clip.string() + " -vf fps=10,scale="},
        {-2.0, 0.25, "-ss 0.000 -to 0.250 -i "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        // Clears the record so that a match cannot come from the previous case's command.
        fs::remove(calls_path());
        auto result = export_saved_cut_video({{clip, c.start, c.end}, {clip, 0.0, 1.0}}, dir_.path() / "cut.mp4", 10.0,
                                             48);
        ASSERT_FALSE(result);
        // The guard prints nothing to standard error, so the message has no details to add.
        EXPECT_EQ(result.error(), "ffmpeg failed during saved cut clip trim.");
        auto text = calls();
        EXPECT_NE(text.find(c.want), std::string::npos) << text;
        EXPECT_NE(text.find("-an -c:v libx264 -preset veryfast -pix_fmt yuv420p -movflags +faststart " +
                            tmp_.path().string() + "/orvane-cut-export-"),
                  std::string::npos)
            << text;
        // Clips are trimmed one after another and the first failure ends the export. Segment
        // numbers start at 0, so 0001 would be the second clip.
        EXPECT_EQ(text.find("segment-0001"), std::string::npos) << "the second clip must not run";
        EXPECT_TRUE(leftovers(dir_.path() / "no-such-dir").empty());
    }
}

TEST_F(CutExport, AnOversizedExportIsRefusedBeforeFfmpegEncodesAnything) {
    auto clip = make_clip("clip.mp4", "64x48", 1.0);
    // With an empty guard the wrapper merely records and passes calls on. It covers ffmpeg alone;
    // a call to ffprobe leaves no trace in calls.txt.
    wrap_ffmpeg("");
    const fs::path out_dir = dir_.path() / "out";
    auto result = export_saved_cut_video({{clip, 0.0, 1.0}}, out_dir / "cut.mp4", 10.0, 480480);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Export height 480480 is taller than the tallest clip (48 pixels). Choose a height of 48 or less.");
    for (auto line : split_lines(calls())) EXPECT_EQ(line, "-version") << "only the availability check ran";
    EXPECT_TRUE(leftovers(out_dir).empty());
}

TEST_F(CutExport, FailedStreamCopyJoinFallsBackToReencoding) {
    auto a = make_clip("a.mp4", "64x48", 1.0);
    auto b = make_clip("b.mp4", "64x48", 1.0);
    // The pattern singles out the stream-copy join. Trims pass, because "-c:v libx264" does not
    // contain "-c copy", and so does the re-encoding join that follows.
    wrap_ffmpeg("case \"$*\" in *'-c copy'*) exit 1;; esac");
    auto output = dir_.path() / "cut.mp4";

    ASSERT_TRUE(export_saved_cut_video({{a, 0.0, 1.0}, {b, 0.0, 1.0}}, output, std::nullopt, std::nullopt));
    EXPECT_NEAR(probe_geometry(output).duration, 2.0, 0.15);
    auto text = calls();
    EXPECT_NE(text.find("-f concat -safe 0 -i " + tmp_.path().string()), std::string::npos) << text;
    // The join writes to a hidden name beside the output and not to cut.mp4 itself, so an
    // interrupted join cannot damage an earlier export.
    EXPECT_NE(text.find("segments.txt -an -c:v libx264 -preset veryfast -pix_fmt yuv420p -movflags +faststart " +
                        dir_.path().string() + "/.cut.mp4.orvane-"),
              std::string::npos)
        << text;
    EXPECT_TRUE(fs::is_empty(tmp_.path()));
    // The folder also holds the clips, the wrapper and its record, so leftovers() would report
    // those; looking for the partial suffix avoids that.
    for (auto& entry : fs::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
}

TEST_F(CutExport, FailedJoinsLeaveNoPartialFileAndKeepTheOldOne) {
    auto clip = make_clip("clip.mp4", "64x48", 1.0);
    const fs::path out_dir = dir_.path() / "out";
    fs::create_directories(out_dir);
    const auto output = out_dir / "cut.mp4";
    std::ofstream(output) << "finished earlier";
    // Each join writes some bytes into its target before failing.
    wrap_ffmpeg("case \"$*\" in *concat*) for last; do :; done; echo partial > \"$last\"; "
                "echo 'Invalid data found when processing input' >&2; exit 1;; esac");

    // The guard matches both joins, since each contains "concat", while trims still succeed. Its
    // loop leaves the last argument, which is the target path, in a variable, and the bytes
    // written there must be gone afterwards. The line it prints to standard error becomes the
    // details of the message.
    auto result = export_saved_cut_video({{clip, 0.0, 1.0}}, output, std::nullopt, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "ffmpeg concat failed while exporting saved cut. Details: Invalid data found when processing input");
    EXPECT_EQ(read_regular_file(output, 100).value_or(""), "finished earlier");
    EXPECT_TRUE(leftovers(out_dir).empty());

    // In debug mode the stream-copy failure is final.
    fs::remove(calls_path());
    ScopedEnv debug("ORVANE_DEBUG_FFMPEG", "1");
    result = export_saved_cut_video({{clip, 0.0, 1.0}}, output, std::nullopt, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "ffmpeg concat failed while exporting saved cut.");
    // Trims use the same encoder options but write to the temporary folder, so the output folder
    // is part of the searched text: just a re-encoding join would match.
    EXPECT_EQ(calls().find("libx264 -preset veryfast -pix_fmt yuv420p -movflags +faststart " + out_dir.string()),
              std::string::npos);
    EXPECT_TRUE(leftovers(out_dir).empty());
}

}  // namespace
}  // namespace orvane::processor
