/*
 * Checks the desktop helpers against fixed inputs and expected texts: clock and label formatting,
 * truncation, provider and ffmpeg messages, filter values, API key overrides and the launching of
 * `xdg-open`. Most tests loop over a table under SCOPED_TRACE, so a failure names the input that
 * caused it. The opener tests share a fixture that puts a shell script first on PATH; the helper
 * runs the script, the script writes its arguments to a log, and the test reads the log back.
 * Environment variables and key overrides belong to the whole process, so the tests that change
 * them also put them back.
 */
#include "desktop/helpers.hpp"

#include "core/filter_canonicalization.hpp"
#include "core/service.hpp"
#include "core/service/video_details.hpp"
#include "desktop/settings.hpp"
#include "processor/providers/gemini.hpp"
#include "processor/providers/twelvelabs/client.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <signal.h>
#include <sys/stat.h>

namespace orvane::desktop {
namespace {

// Hours appear from 3600 seconds on and are not padded: 3725.5 drops its fraction and splits into
// 1 h, 2 min and 5 s. Negative, NaN and infinite values all read as zero, while a huge finite
// value saturates at 2^64-1 seconds, which is 5124095576030431 hours and 15 seconds.
TEST(ClockTexts, FormatWholeSecondsRoundedDown) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "00:00"},      {59.9, "00:59"},    {307, "05:07"},     {3599, "59:59"},   {3600, "1:00:00"},
        {3725.5, "1:02:05"}, {-1, "00:00"},    {-0.0, "00:00"},    {nan, "00:00"},    {inf, "00:00"},
        // Saturates instead of overflowing: the largest whole count of seconds.
        {1e300, "5124095576030431:00:15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(format_clock_duration(c.seconds), c.text);
    }
}

// One second before the epoch must land on the previous day, so the split into days and seconds
// has to round down and not towards zero. A missing time and one too large for a calendar date
// both give a dash.
TEST(ClockTexts, UtcTimestamps) {
    EXPECT_EQ(format_utc_timestamp(0), "1970-01-01 00:00:00");
    EXPECT_EQ(format_utc_timestamp(1772114589), "2026-02-26 14:03:09");
    EXPECT_EQ(format_utc_timestamp(-1), "1969-12-31 23:59:59");
    EXPECT_EQ(format_utc_timestamp(std::nullopt), "-");
    EXPECT_EQ(format_utc_timestamp(std::numeric_limits<std::int64_t>::max()), "-");
}

// Converting a double outside the target's range to an integer is undefined in C++, so the clamp
// has to come before the cast. Infinity clamps to the maximum here, unlike in the clock texts, and
// NaN gives no value because it lies on neither side of a limit.
TEST(SaturatingConversion, ClampsAndRejectsNaN) {
    EXPECT_EQ(saturating_u64(-5), 0u);
    EXPECT_EQ(saturating_u64(42), 42u);
    EXPECT_EQ(saturating_u64(1e30), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturating_u64(std::numeric_limits<double>::infinity()), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturating_u64(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
}

// Counts by decoding: `decode_utf8` moves `pos` past each character it reads, and the loop ends
// only because every call moves it forward.
size_t code_points(std::string_view text) {
    size_t n = 0, pos = 0;
    while (pos < text.size()) {
        decode_utf8(text, pos);
        ++n;
    }
    return n;
}

// The text alternates characters of two and four bytes, 141 of them in 422 bytes, so a cut by byte
// count would show. The three dots count towards the limit: 137 characters of the text plus the
// dots make 140.
TEST(TruncateWithEllipsis, CountsCodePointsAndNeverSplitsOne) {
    std::string text;
    for (int i = 0; i < 141; ++i) text += (i % 2 == 0) ? "\u00e9" : "\xf0\x9f\x9a\x81";  // é and 🚁
    const std::string cut = truncate_with_ellipsis(text, 140);
    EXPECT_TRUE(is_valid_utf8(cut));
    EXPECT_EQ(code_points(cut), 140u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    EXPECT_EQ(cut.substr(0, cut.size() - 3), text.substr(0, cut.size() - 3));
    EXPECT_EQ(code_points(cut.substr(0, cut.size() - 3)), 137u);

    EXPECT_EQ(truncate_with_ellipsis("short", 82), "short");
    std::string hundred_forty;
    // These 140 characters take 280 bytes, so a limit measured in bytes would wrongly shorten
    // them.
    for (int i = 0; i < 140; ++i) hundred_forty += "\u00e9";
    EXPECT_EQ(truncate_with_ellipsis(hundred_forty, 140), hundred_forty) << "exactly the limit stays whole";
}

// The key is split at underscores and hyphens. Known abbreviations get their fixed spelling
// whatever their case, and other words get one capital with the rest lowered, so "gps_fix-count"
// becomes "GPS Fix Count". A key without a word comes back trimmed but otherwise as it was, never
// as an empty label.
TEST(Labels, OsdMetricLabels) {
    struct Case {
        const char* key;
        const char* label;
    } cases[] = {
        {" RSSI ", "RSSI"},
        {"Link_Quality", "Link Quality"},
        {"goggles_battery_level", "Goggles Battery Level"},
        {"gps_fix-count", "GPS Fix Count"},
        {"vtx-ID", "VTX ID"},
        {"hdzero_osd_temp", "HDZero OSD Temp"},
        {"ALTITUDE", "Altitude"},
        {"__", "__"},
        {"  -  ", "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(osd_metric_label(c.key), c.label);
    }
}

// Known kinds match without regard to case or outer spaces, and the misspelt "digitil_hdzero" is
// accepted as well. An unknown kind is only trimmed and keeps its own capitals; a blank one gives
// a dash.
TEST(Labels, CameraKindLabels) {
    struct Case {
        const char* key;
        const char* label;
    } cases[] = {
        {"Digital_HDZero", "HDZero"}, {"digitil_hdzero", "HDZero"}, {"dji", "DJI"},
        {" Analog ", "Analog"},       {"ACTION-CAMERA", "Action Camera"}, {"action camera", "Action Camera"},
        {"   ", "-"},                 {"", "-"},                  {" GoPro Hero ", "GoPro Hero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(camera_kind_label(c.key), c.label);
    }
}

TEST(SelectionLists, SelectingTwiceKeepsOneAndDeselectingRemovesEveryCopy) {
    std::vector<std::string> list = {"flip", "roll"};
    set_selected_value(list, "dive", true);
    set_selected_value(list, "dive", true);
    EXPECT_EQ(list, (std::vector<std::string>{"flip", "roll", "dive"}));
    // Added behind the helper's back, since selecting through it would refuse the duplicate. The
    // list then holds "flip" at both ends, and one deselection must remove both.
    list.push_back("flip");
    set_selected_value(list, "flip", false);
    EXPECT_EQ(list, (std::vector<std::string>{"roll", "dive"}));
    set_selected_value(list, "Roll", false);
    EXPECT_EQ(list.size(), 2u) << "comparison is byte for byte";
}

// The ids are drawn in a tight loop, where a clock reading alone could repeat; `insert` reports a
// repeated id through `second`.
TEST(CutClipIds, AreUniqueAndShaped) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = new_cut_clip_id();
        ASSERT_EQ(id.rfind("cut-clip-", 0), 0u) << id;
        // Skips the nine characters of "cut-clip-", leaving digits with at least one dash among
        // them.
        const std::string rest = id.substr(9);
        const size_t dash = rest.find('-');
        ASSERT_NE(dash, std::string::npos) << id;
        EXPECT_EQ(rest.find_first_not_of("0123456789-"), std::string::npos) << id;
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
}

// The first matching rule wins: blank text, spending cap, blocked request, failed pre-processing,
// and last the first line of the text. The block code is read from "block_reason=" as capitals,
// digits and underscores and stops at the first other character, so "PROHIBITED_CONTENT2x" yields
// "PROHIBITED_CONTENT2". Lower-case "safety" yields no code, and then the "Code:" part is left
// out.
TEST(DescribeProviderError, TheRulesInOrder) {
    const std::string cap = "Gemini monthly spending cap exceeded. Manage the project cap in AI Studio: " +
                            std::string(gemini_spend_console_url);
    const std::string blocked = "Gemini blocked this video before analysis. This is a provider-side block.";
    // Longer than the 140 characters allowed for a plain first line, so 137 of them remain before
    // the dots.
    const std::string long_line(200, 'x');
    // A service's message is found in three shapes of JSON: `error.message`, `error` as a plain
    // string, and `message` at the top level. Line breaks inside such a message become spaces, as
    // in "image too large", whereas plain text keeps only its first line.
    struct Case {
        std::string error;
        std::string text;
    } cases[] = {
        {"   \n\t ", "Unknown error"},
        {"429: Your project has exceeded its MONTHLY SPENDING CAP", cap},
        {"quota: project spend cap reached", cap},
        {"Gemini blocked request before generating candidates (block_reason=SAFETY, ratings=...)", blocked + " Code: SAFETY."},
        {"gemini blocked request before generating candidates: block_reason=PROHIBITED_CONTENT2x", blocked + " Code: PROHIBITED_CONTENT2."},
        {"Gemini blocked request before generating candidates block_reason=safety", blocked},
        {"Gemini blocked request before generating candidates block_reason=", blocked},
        {"ffmpeg downscale failed: exit 1", "Failed to pre-process video"},
        {"FFmpeg pre-process step crashed", "Failed to pre-process video"},
        {"  ffprobe failed\r\nsecond line\nthird line", "ffprobe failed"},
        {long_line + "\nmore", std::string(137, 'x') + "..."},
        // A refused request names the service's own message in place of its JSON body, and a
        // web page as one; the raw text stays the issue's detail.
        {R"(Gemini generateContent failed (401 Unauthorized): {"error": {"code": 401, "message": "API key not valid. Please pass a valid API key.", "status": "UNAUTHENTICATED"}})",
         "Gemini generateContent failed (401 Unauthorized): API key not valid. Please pass a valid API key."},
        {R"(Local Pi service returned 404 Not Found: {"error":"model \"llava\" not found, try pulling it first"})",
         R"(Local Pi service returned 404 Not Found: model "llava" not found, try pulling it first)"},
        {R"(Local Pi service returned 400 Bad Request: {"message": "  image too\nlarge "})",
         "Local Pi service returned 400 Bad Request: image too large"},
        {"Local Pi service returned 502 Bad Gateway: <html><body><h1>502 Bad Gateway</h1></body></html>",
         "Local Pi service returned 502 Bad Gateway: the service answered with a web page, not JSON"},
        {"TwelveLabs analysis failed: TwelveLabs API error 503 Service Unavailable: <html>down</html>",
         "TwelveLabs analysis failed: TwelveLabs API error 503 Service Unavailable: the service answered with a web page, not JSON"},
        {"Invalid JSON from file status: the reply was a web page, not JSON (it begins \"<html>\"). Body: <html></html>",
         "Invalid JSON from file status: the reply was a web page, not JSON (it begins \"<html>\")."},
        // Without a message the text is shown as it is; other texts keep their colons.
        {R"(Local Pi service returned 500 Internal Server Error: {"code": 5})",
         R"(Local Pi service returned 500 Internal Server Error: {"code": 5})"},
        {"Failed calling local Pi service at http://127.0.0.1:9/api/chat: Connection refused",
         "Failed calling local Pi service at http://127.0.0.1:9/api/chat: Connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(describe_provider_error(c.error), c.text);
    }
}

// Matching ignores case. Advice is given only when the text names an .mp4 file and also reports
// invalid data or an input that ffmpeg could not open. A missing moov atom brings five hints, the
// other two cases four.
TEST(FfmpegFailureHints, DamagedRecordingsGetRepairAdvice) {
    const auto moov = ffmpeg_failure_hints("[mov,mp4] MOOV ATOM NOT FOUND\n/media/a.mp4: Invalid data");
    ASSERT_EQ(moov.size(), 5u);
    EXPECT_EQ(moov[0], "Try copying the file from the SD card/device again. Incomplete copies often produce this error.");
    EXPECT_EQ(moov[4],
              "If the moov atom is completely missing and no matching reference clip exists, recovery may not be "
              "possible.");
    EXPECT_EQ(ffmpeg_failure_hints("/x/clip.MP4: Invalid data found when processing input").size(), 4u);
    EXPECT_EQ(ffmpeg_failure_hints("ffmpeg: Error opening input file /x/clip.mp4").size(), 4u);
    EXPECT_TRUE(ffmpeg_failure_hints("Invalid data found when processing input").empty()) << "no .mp4 named";
    EXPECT_TRUE(ffmpeg_failure_hints("Error opening input /x/clip.mp4").empty()) << "not ffmpeg's";
    EXPECT_TRUE(ffmpeg_failure_hints("").empty());
}

// Each candidate is trimmed, and a blank one counts as missing, just like an unset path. The path
// is returned whole, not cut down to its last part; the id is the last resort.
TEST(PreferredVideoFileName, PathThenFileNameThenId) {
    core::service::VideoDetails details;
    details.video_id = "vid-1";
    details.input_file_name = " clip.mp4 ";
    details.input_path = "  /media/clip.mp4 ";
    EXPECT_EQ(preferred_video_file_name(details), "/media/clip.mp4");
    details.input_path = "   ";
    EXPECT_EQ(preferred_video_file_name(details), "clip.mp4");
    details.input_path.reset();
    details.input_file_name = " ";
    EXPECT_EQ(preferred_video_file_name(details), "vid-1");
}

// A fake xdg-open first on PATH records its arguments and exits with the code in
// FAKE_OPEN_EXIT; the session bus points nowhere, so no file manager answers.
class OpenCommand : public ::testing::Test {
protected:
    // Each variable is remembered before it is replaced, or TearDown would restore the test's own
    // values. If writing the script fails, gtest skips the test body but still runs TearDown,
    // which then finds nothing saved and changes nothing.
    void SetUp() override {
        bin_ = dir_.path() / "bin";
        std::filesystem::create_directories(bin_);
        log_ = dir_.path() / "argv.log";
        // Each argument becomes one line of the log, so the number of lines is the number of
        // arguments as long as none contains a line break. The log path stands in single quotes in
        // the script and must not contain one itself.
        const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log_.string() +
                                   "'; done\nexit ${FAKE_OPEN_EXIT:-0}\n";
        ASSERT_TRUE(write_file_atomically(bin_ / "xdg-open", script));
        ::chmod((bin_ / "xdg-open").c_str(), 0755);
        remember("PATH");
        remember("FAKE_OPEN_EXIT");
        remember("DBUS_SESSION_BUS_ADDRESS");
        // The rest of PATH is kept behind the fake directory because scripts in these tests still
        // need ordinary commands such as `sleep`.
        const char* path = std::getenv("PATH");
        ::setenv("PATH", (bin_.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_.path() / "no-bus").string()).c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            // A variable that was not set before is removed again, since an empty value is not the
            // same as none.
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    void remember(const std::string& name) {
        const char* v = std::getenv(name.c_str());
        // The value is copied at once, because the pointer from `getenv` may become invalid with
        // the next `setenv`.
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::string> recorded() const {
        std::vector<std::string> lines;
        // If the script never ran there is no log; the stream then fails to open and the result is
        // an empty list.
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    TempDir dir_ = testing::make_test_dir();
    std::filesystem::path bin_, log_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(OpenCommand, MissingPathReportsTheExitCodeAndPassesOneAbsoluteArgument) {
    ::setenv("FAKE_OPEN_EXIT", "1", 1);
    const auto status = run_open_command({"missing dir/-x clip.mp4"});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "xdg-open failed with exit code 1");
    const auto argv = recorded();
    ASSERT_EQ(argv.size(), 1u) << "one argv element, never split by a shell";
    // The relative path is resolved against the current directory. The leading slash this gives
    // also keeps any part of the path from being read as an option.
    EXPECT_EQ(argv[0], (std::filesystem::current_path() / "missing dir/-x clip.mp4").string());
}

// A URL is not a relative path, so it must not be joined to the current directory, and its space
// is neither split nor encoded.
TEST_F(OpenCommand, UrlsPassUnchangedAndSuccessIsExitZero) {
    EXPECT_TRUE(run_open_command({"https://example.org/a?b=c d"}));
    EXPECT_EQ(recorded(), (std::vector<std::string>{"https://example.org/a?b=c d"}));
}

// With no bus to ask, "-R" ends in opening the parent directory of the file. Neither the file nor
// the directory is created here, so the fallback works from the path alone.
TEST_F(OpenCommand, RevealFallsBackToTheFolderWithoutAFileManager) {
    const auto file = dir_.path() / "videos" / "a.mp4";
    EXPECT_TRUE(run_open_command({"-R", file.string()}));
    EXPECT_EQ(recorded(), (std::vector<std::string>{(dir_.path() / "videos").string()}));
}

TEST_F(OpenCommand, AnOpenerThatHangsIsLeftRunningAndReportedAfterItsTimeLimit) {
    const auto pid_file = dir_.path() / "opener.pid";
    // Gives 0 when the file is missing or empty. Callers must rule that out before `kill`, because
    // pid 0 there means the caller's whole process group, the test included.
    const auto pid_of = [&] {
        std::ifstream in(pid_file);
        pid_t pid = 0;
        in >> pid;
        return pid;
    };
    // Still running at the limit: it may be the opened program itself, so it is not killed.
    ASSERT_TRUE(write_file_atomically(bin_ / "xdg-open", "#!/bin/sh\necho $$ > '" + pid_file.string() +
                                                             "'\nexec sleep 30\n"));
    ::chmod((bin_ / "xdg-open").c_str(), 0755);
    // `exec` in the script replaces the shell without changing its pid, so the recorded pid is
    // that of the `sleep` itself. The script has these 300 ms to write it down.
    auto status = run_open_command({"/tmp"}, std::chrono::milliseconds(300));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "xdg-open did not finish within 0.3 s; it was left running");
    pid_t pid = pid_of();
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only checks that the process exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "the opener keeps running";
    ::kill(pid, SIGKILL);

    // An opener that starts a program in the background and exits is done at its exit,
    // though the program keeps running.
    std::filesystem::remove(pid_file);
    ASSERT_TRUE(write_file_atomically(bin_ / "xdg-open", "#!/bin/sh\nsleep 30 &\necho $! > '" + pid_file.string() +
                                                             "'\nexit 0\n"));
    ::chmod((bin_ / "xdg-open").c_str(), 0755);
    // The background `sleep` lasts 30 s and the limit is 20 s, so a helper that waited for the
    // whole family of processes, or for output they inherited to close, would run into the limit
    // and fail here.
    EXPECT_TRUE(run_open_command({"/tmp"}, std::chrono::seconds(20)));
    pid = pid_of();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), 0);
    ::kill(pid, SIGKILL);
}

TEST_F(OpenCommand, SignalAndMissingCommandTexts) {
    // A process ended by a signal has no exit code, so the message has to say "unknown" instead of
    // a number.
    ASSERT_TRUE(write_file_atomically(bin_ / "xdg-open", "#!/bin/sh\nkill -9 $$\n"));
    ::chmod((bin_ / "xdg-open").c_str(), 0755);
    auto status = run_open_command({"/tmp"});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "xdg-open failed with exit code unknown");

    ::setenv("PATH", (dir_.path() / "empty").c_str(), 1);
    status = run_open_command({"/tmp"});
    ASSERT_FALSE(status);
    // Only the start is compared, as the rest gives the reason for the failure. PATH now names a
    // single directory without the command, so it cannot be started at all.
    EXPECT_EQ(status.error().rfind("Failed to execute xdg-open: ", 0), 0u) << status.error();
}

}  // namespace
}  // namespace orvane::desktop

namespace orvane::desktop {
namespace {

// Words end at white space, including the ideographic space U+3000, and at underscores;
// "__split__s__" gives "Split S". There is no list of abbreviations here, so "DJI" becomes "Dji",
// unlike in the OSD labels. Some literals are split in two because a hex escape would otherwise
// swallow the letters after it that are also hex digits.
TEST(LabelFunctions, CollapseWhitespaceTitleCasesEachWord) {
    struct Case {
        const char* input;
        const char* label;
    } cases[] = {
        {"power_loop", "Power Loop"},
        {" wide  o3 ", "Wide O3"},
        {"  DJI   o3 ", "Dji O3"},
        // Only ASCII letters after the first character are lowered: the non-ASCII capital stays.
        {"s\xC3\x96" "DER roll", "S\xC3\x96" "der Roll"},
        // Full upper-casing of the first character may lengthen it.
        {"\xC3\x9F" "trasse", "SStrasse"},
        {"__split__s__", "Split S"},
        {"a\tb\xE3\x80\x80" "c", "A B C"},
        // No word at all: the input unchanged.
        {"", ""},
        {"   ", "   "},
        {"___", "___"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(collapse_whitespace(c.input), c.label);
    }
    // The util function of the same name only squeezes white space.
    EXPECT_EQ(orvane::collapse_whitespace(" wide  o3 "), "wide o3");
}

// Letters are lowered, and each run of other bytes becomes one underscore between words and
// nothing at the ends. The two bytes of "Ü" therefore vanish from the front of "Über Flip". A
// label without ASCII letters or digits gives an empty key, which callers must expect.
TEST(LabelFunctions, EventKeyFromLabel) {
    struct Case {
        const char* label;
        const char* key;
    } cases[] = {
        {"Power Loop!", "power_loop"},
        {"  Split-S  ", "split_s"},
        {"power_loop", "power_loop"},
        // Each byte of a non-ASCII character is a separator.
        {"\xC3\x9C" "ber Flip", "ber_flip"},
        {"Flip 360", "flip_360"},
        {"___", ""},
        {"   ", ""},
        {"!?", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(event_key_from_label(c.label), c.key);
    }
}

TEST(LabelFunctions, FilterDimensionValuesPerGrouping) {
    core::service::FilterOptions options;
    options.vtx_types = {"analog", "digital_dji"};
    options.object_keys = {"tree"};
    options.location_keys = {"park", "beach"};
    std::vector<core::filter_canonicalization::CanonicalFilterGroup> groups(4);
    groups[0].display_name = " Nazgul ";
    groups[1].display_name = "  ";
    groups[2].display_name = "Mobula";
    groups[3].display_name = "Nazgul";
    // Names come from the groups, trimmed and without the blank one, in their given order. Equal
    // names are not merged, so the four groups give three values with "Nazgul" twice. The other
    // groupings return the option lists unchanged.
    EXPECT_EQ(collect_filter_dimension_values(ChartGroupBy::Drone, options, groups),
              (std::vector<std::string>{"Nazgul", "Mobula", "Nazgul"}));
    EXPECT_EQ(collect_filter_dimension_values(ChartGroupBy::Vtx, options, groups), options.vtx_types);
    EXPECT_EQ(collect_filter_dimension_values(ChartGroupBy::Object, options, groups), options.object_keys);
    EXPECT_EQ(collect_filter_dimension_values(ChartGroupBy::Location, options, groups), options.location_keys);
}

// The flag is changed after the check is made, which shows that the check reads the shared flag at
// each call and does not keep the value it started with.
TEST(ScanStopCheck, ReadsTheSharedFlag) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    const processor::StopCheck check = make_scan_stop_check(flag);
    EXPECT_FALSE(check());
    flag->store(true);
    EXPECT_TRUE(check());
}

TEST(ApiKeyOverrides, TrimmedKeysWinAndBlankKeysRemoveTheOverride) {
    // What the process resolves without overrides depends on the machine, so it is recorded first
    // and compared at the end, whether or not a key was found.
    const auto gemini_before = processor::providers::gemini::resolve_gemini_api_key();
    const auto twelvelabs_before = processor::providers::twelvelabs::resolve_twelvelabs_api_key();
    DesktopSettings settings;
    settings.gemini_api_key = "  gemini-key \t";
    settings.twelvelabs_api_key = "twelve-key";
    apply_api_key_overrides(settings);
    EXPECT_EQ(processor::providers::gemini::resolve_gemini_api_key().value_or(""), "gemini-key");
    EXPECT_EQ(processor::providers::twelvelabs::resolve_twelvelabs_api_key().value_or(""), "twelve-key");

    // A blank setting must take the override away and not install an empty key, which would hide
    // the one found before. This second call also leaves the process as it was for later tests.
    settings.gemini_api_key = "   ";
    settings.twelvelabs_api_key = "";
    apply_api_key_overrides(settings);
    EXPECT_EQ(processor::providers::gemini::resolve_gemini_api_key(), gemini_before);
    EXPECT_EQ(processor::providers::twelvelabs::resolve_twelvelabs_api_key(), twelvelabs_before);
}

}  // namespace
}  // namespace orvane::desktop
