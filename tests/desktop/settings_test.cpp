/*
 * Pins down the desktop settings file: the exact JSON text written, which texts the reader accepts
 * or refuses, and what loading and saving do on a real disk. The parser is tested apart from the
 * corrections, because it hands on values such as a volume of 2 unchanged and leaves narrowing to
 * clamp_settings_limits. A default-constructed DesktopSettings is the yardstick throughout, so a
 * new default has to be changed in the golden file and in the array text as well. The file test
 * redirects the process-wide runtime log and has to reset it before it ends.
 */
#include "desktop/settings.hpp"

#include "processor/diagnostics.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"
#include "util/json_reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <regex>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

using testing::read_text;

// The build has to define the macro as the test data folder. read_text gives "" for an unreadable
// file, so a missing golden file shows up as a text difference, not as a read error.
const fs::path kGoldenDefaults = fs::path(ORVANE_DESKTOP_TEST_DATA) / "desktop-settings-defaults.json";

TEST(Settings, TheDefaultsWriteTheGoldenFileAndReadBackEqual) {
    auto text = serialize_desktop_settings(DesktopSettings{});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, read_text(kGoldenDefaults));
    // The text stops at the closing brace, without a final newline. An editor that adds one to the
    // golden file breaks the comparison above.
    EXPECT_TRUE(text->ends_with("}"));
    auto back = parse_desktop_settings(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, DesktopSettings{});
}

// Each field gets a value other than its default, so one that the writer or the reader drops makes
// the final comparison fail. A new field needs a line here to be covered.
TEST(Settings, EveryFieldSurvivesAWriteAndARead) {
    DesktopSettings s;
    s.first_run_at = "2026-01-02T03:04:05.123+00:00";
    s.provider = AnalysisProvider::TwelveLabs;
    s.provider_api_key = "tl-key";
    // The inner quotes have to be escaped on writing and restored on reading.
    s.gemini_api_key = "g \"quoted\" key";
    s.twelvelabs_api_key = "tl-key";
    s.bucket = ChartBucket::Minute;
    s.range = TimeRange::All;
    s.chart_group_by = ChartGroupBy::Location;
    s.selected_runs = false;
    // The repeated "flip" must come back too: the list keeps its order and its duplicates and is
    // not treated as a set.
    s.selected_event_types = {"flip", "roll", "flip"};
    s.selected_metric_names = {"altitude"};
    s.selected_drone_names = {"ZION HDZ"};
    s.selected_vtx_types = {"digitil_hdzero"};
    s.selected_object_keys = {"tree"};
    s.selected_location_keys = {"park"};
    // The coordinates are sums of powers of two and so exact in binary, which lets them be
    // compared for equality. The label adds a character outside ASCII.
    s.map_position_filter = MapPositionFilter{47.25, 47.5, 8.125, 8.75, "Lake \u00e9"};
    s.metric_aggregate = MetricAggregate::Std;
    s.scan_path = "/media/goggles";
    s.scan_path_network_volume = ScanPathNetworkVolume{"/mnt/nas", "smb://nas/share"};
    s.scan_path_target = ScanPathTarget::File;
    s.scan_effort_mode = ScanEffortMode::Max;
    s.scan_twelvelabs_model_mode = ScanTwelveLabsModelMode::Pegasus12;
    s.scan_downscale_target = ScanDownscaleTarget::Original;
    s.scan_fps_target = ScanFpsTarget::Fps1;
    s.scan_overwrite_existing = true;
    s.scan_replace_ts_with_mp4 = false;
    s.scan_automatic_location_matching = false;
    s.prevent_sleep_during_analysis = false;
    // The largest 32-bit unsigned value. The next one, 4294967296, is among the texts that fail to
    // read in the table test below.
    s.min_run_duration_seconds = 4294967295u;
    s.location_continuity_window_minutes = 0;
    // 0.8 has no exact binary form. Widened to a double it would print as about 0.800000012, so
    // the writer has to format it as a float to get the plain 0.8 looked for below.
    s.video_preview_volume = 0.8f;
    s.timeline_seek_lead_seconds = 7;
    s.timeline_event_dedupe_window_seconds = 11;
    s.achievement_replay_before_seconds = 12;
    s.achievement_replay_after_seconds = 13;
    s.achievement_replay_keep_playing = true;
    s.achievement_replay_dedupe_window_seconds = 14;
    auto text = serialize_desktop_settings(s);
    ASSERT_TRUE(text) << text.error();
    EXPECT_NE(text->find("\"video_preview_volume\": 0.8,"), std::string::npos) << "the float's shortest text";
    EXPECT_NE(text->find("\"map_position_filter\": {\n    \"min_latitude\": 47.25,"), std::string::npos) << *text;
    auto back = parse_desktop_settings(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
}

struct ReadCase {
    const char* name;
    std::string text;
    std::function<void(const DesktopSettings&)> check;  // empty: the read fails
};

TEST(Settings, FilesReadAsTheFormatSays) {
    // The value is pasted in without quotes, so it reaches the reader as a JSON number, and it
    // names the case as well. 30.0 and 3e1 equal 30 and still fail: the field takes plain digits
    // only.
    const auto u32_fails = [](const char* value) {
        return ReadCase{value, std::string("{\"min_run_duration_seconds\": ") + value + "}", {}};
    };
    const std::vector<ReadCase> cases = {
        {"empty object", "{}", [](const DesktopSettings& s) { EXPECT_EQ(s, DesktopSettings{}); }},
        {"only the minimum", "{\"min_run_duration_seconds\": 30}",
         [](const DesktopSettings& s) {
             // A key that is absent leaves its field at the default, so the expected value is the
             // default object with one change.
             DesktopSettings want;
             want.min_run_duration_seconds = 30;
             EXPECT_EQ(s, want);
         }},
        {"bucket twice", "{\"bucket\": \"Hourly\", \"bucket\": \"Hourly\"}", {}},
        {"bucket in lower case", "{\"bucket\": \"daily\", \"range\": \"All\"}", {}},
        u32_fails("90.5"),
        u32_fails("-1"),
        u32_fails("30.0"),
        u32_fails("3e1"),
        u32_fails("4294967296"),
        {"zero minimum", "{\"min_run_duration_seconds\": 0}",
         [](const DesktopSettings& s) { EXPECT_EQ(s.min_run_duration_seconds, 0u); }},
        {"null first run", "{\"first_run_at\": null}", {}},
        {"null list", "{\"selected_event_types\": null}", {}},
        {"month grouping", "{\"chart_group_by\": \"month\"}",
         [](const DesktopSettings& s) { EXPECT_EQ(s.chart_group_by, ChartGroupBy::None); }},
        {"location grouping", "{\"chart_group_by\": \"location\"}",
         [](const DesktopSettings& s) { EXPECT_EQ(s.chart_group_by, ChartGroupBy::Location); }},
        {"provider twelvelabs", "{\"provider\": \"twelvelabs\"}",
         [](const DesktopSettings& s) { EXPECT_EQ(s.provider, AnalysisProvider::Unknown); }},
        {"provider twelve_labs", "{\"provider\": \"twelve_labs\"}",
         [](const DesktopSettings& s) { EXPECT_EQ(s.provider, AnalysisProvider::TwelveLabs); }},
        {"provider local_pi", "{\"provider\": \"local_pi\"}",
         [](const DesktopSettings& s) {
             EXPECT_EQ(s.provider, AnalysisProvider::LocalPi);
             EXPECT_NE(serialize_desktop_settings(s)->find("\"provider\": \"local_pi\""), std::string::npos);
         }},
        {"old effort name", "{\"scan_effort_mode\": \"preview_flash\"}",
         [](const DesktopSettings& s) {
             // The old name is accepted on reading but the current one is written, so a file
             // changes over to the new spelling at its next save.
             EXPECT_EQ(s.scan_effort_mode, ScanEffortMode::Normal);
             EXPECT_NE(serialize_desktop_settings(s)->find("\"scan_effort_mode\": \"normal\""), std::string::npos);
         }},
        {"deprecated flash lite", "{\"scan_effort_mode\": \"deprecated_flash_lite\"}",
         [](const DesktopSettings& s) { EXPECT_EQ(s.scan_effort_mode, ScanEffortMode::Fast); }},
        {"unlisted effort", "{\"scan_effort_mode\": \"turbo\"}", {}},
        {"320p", "{\"scan_downscale_target\": \"320p\"}", {}},
        {"enum as a number", "{\"range\": 1}", {}},
        {"map filter without label",
         "{\"map_position_filter\": {\"min_latitude\": 1, \"max_latitude\": 2, \"min_longitude\": 3, \"max_longitude\": 4}}",
         {}},
        {"map filter with an extra member and in another order",
         "{\"map_position_filter\": {\"label\": \"Field\", \"max_longitude\": 4, \"zoom\": [1, {\"a\": null}], "
         "\"min_latitude\": 1, \"max_latitude\": 2, \"min_longitude\": 3}}",
         [](const DesktopSettings& s) {
             // Members are matched by name: max_longitude stands second in the text yet lands in
             // the fourth field. The unknown "zoom" is skipped along with everything nested in it.
             EXPECT_EQ(s.map_position_filter, (MapPositionFilter{1, 2, 3, 4, "Field"}));
         }},
        {"map filter as an array", "{\"map_position_filter\": [1, 2, 3, 4, \"Field\"]}",
         [](const DesktopSettings& s) {
             // In the array form position alone decides, in the order minimum and maximum
             // latitude, minimum and maximum longitude, label.
             EXPECT_EQ(s.map_position_filter, (MapPositionFilter{1, 2, 3, 4, "Field"}));
         }},
        {"map filter null", "{\"map_position_filter\": null}",
         [](const DesktopSettings& s) { EXPECT_FALSE(s.map_position_filter); }},
        {"network volume missing a field", "{\"scan_path_network_volume\": {\"volume_root_path\": \"/mnt\"}}", {}},
        {"unknown keys at any depth",
         "{\"future\": {\"a\": [1, 2, {\"b\": \"c\"}], \"d\": null}, \"Bucket\": 5, \"bucket\": \"Weekly\", "
         "\"later\": [[[]]]}",
         [](const DesktopSettings& s) { EXPECT_EQ(s.bucket, ChartBucket::Weekly); }},
        {"trailing text", "{\"bucket\": \"Weekly\"} x", {}},
        {"trailing white space", "{\"bucket\": \"Weekly\"} \n\t ",
         [](const DesktopSettings& s) { EXPECT_EQ(s.bucket, ChartBucket::Weekly); }},
        {"volume 2", "{\"video_preview_volume\": 2}",
         [](const DesktopSettings& s) { EXPECT_EQ(s.video_preview_volume, 2.0f); }},
        {"empty array", "[]", [](const DesktopSettings& s) { EXPECT_EQ(s, DesktopSettings{}); }},
        {"short array", "[\"2026-01-01T00:00:00+00:00\", \"twelve_labs\"]",
         [](const DesktopSettings& s) {
             // An array fills the fields from the front and the rest keep their defaults. Two
             // values set first_run_at and provider; bucket would be the sixth, so it stays Daily.
             EXPECT_EQ(s.first_run_at, "2026-01-01T00:00:00+00:00");
             EXPECT_EQ(s.provider, AnalysisProvider::TwelveLabs);
             EXPECT_EQ(s.bucket, ChartBucket::Daily);
         }},
        {"a number", "42", {}},
        {"two values", "{} {}", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = parse_desktop_settings(c.text);
        // An empty std::function tests as false, which marks the cases that must be refused.
        if (!c.check) {
            EXPECT_FALSE(read) << "read a file that must fail";
            if (!read) {
                // A refusal also has to say where in the text it happened. The check sits inside
                // the if because error() may be asked for only when there is no value.
                EXPECT_NE(read.error().find(" at line "), std::string::npos) << read.error();
            }
            continue;
        }
        ASSERT_TRUE(read) << read.error();
        c.check(*read);
    }

    // The array form holds at most the 37 values.
    auto defaults = serialize_desktop_settings(DesktopSettings{});
    // The defaults again, in the order the array form expects. The closing bracket is left off so
    // that the same text can be ended after 37 values, which reads, or extended by a 38th, which
    // fails.
    std::string values = "[\"\", \"gemini\", \"\", \"\", \"\", \"Daily\", \"Last7d\", \"none\", true, [], [], [], [], [], [], "
                         "null, \"Average\", \"\", null, \"directory\", \"fast\", \"pegasus15\", \"p320\", \"fps10\", "
                         "false, true, true, true, 60, 10, 1.0, 2, 10, 2, 3, false, 10";
    auto full = parse_desktop_settings(values + "]");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(*full, DesktopSettings{});
    EXPECT_FALSE(parse_desktop_settings(values + ", 11]"));
}

TEST(Settings, CorrectionsBringValuesIntoRangeAndMirrorTheProviderKey) {
    struct VolumeCase {
        float in;
        float want;
    };
    // NaN compares false with both limits, so a plain clamp would hand it back unchanged. It has
    // to become 1.0, as infinity does.
    for (const auto& c : {VolumeCase{1.5f, 1.0f}, VolumeCase{-0.2f, 0.0f}, VolumeCase{0.25f, 0.25f},
                          VolumeCase{NAN, 1.0f}, VolumeCase{INFINITY, 1.0f}}) {
        SCOPED_TRACE(c.in);
        DesktopSettings s;
        s.video_preview_volume = c.in;
        clamp_settings_limits(s);
        // Exact comparison is fine here, since 0, 0.25 and 1 are exact floats. It also catches a
        // NaN left in place, because NaN equals nothing.
        EXPECT_EQ(s.video_preview_volume, c.want);
    }
    // Values above a limit drop to that limit: 45 becomes 30 and 5000 becomes 1440, the minutes of
    // one day. 31 and 30 try the replay limit from just above it and exactly on it.
    DesktopSettings s;
    s.timeline_seek_lead_seconds = 45;
    s.location_continuity_window_minutes = 5000;
    s.timeline_event_dedupe_window_seconds = 61;
    s.achievement_replay_before_seconds = 31;
    s.achievement_replay_after_seconds = 30;
    s.achievement_replay_dedupe_window_seconds = 600;
    s.min_run_duration_seconds = 100000;
    clamp_settings_limits(s);
    EXPECT_EQ(s.timeline_seek_lead_seconds, 30u);
    EXPECT_EQ(s.location_continuity_window_minutes, 1440u);
    EXPECT_EQ(s.timeline_event_dedupe_window_seconds, 60u);
    EXPECT_EQ(s.achievement_replay_before_seconds, 30u);
    EXPECT_EQ(s.achievement_replay_after_seconds, 30u);
    EXPECT_EQ(s.achievement_replay_dedupe_window_seconds, 60u);
    EXPECT_EQ(s.min_run_duration_seconds, 100000u) << "no upper limit";

    DesktopSettings keys;
    // An unknown provider turns into Gemini. Its own key is only a space and counts as blank, so
    // the shared key is copied into it, with its outer spaces kept.
    keys.provider = AnalysisProvider::Unknown;
    keys.provider_api_key = "  shared-key ";
    keys.gemini_api_key = " ";
    correct_provider_keys(keys);
    EXPECT_EQ(keys.provider, AnalysisProvider::Gemini);
    EXPECT_EQ(keys.gemini_api_key, "  shared-key ");
    EXPECT_EQ(keys.provider_api_key, "  shared-key ");
    keys.provider = AnalysisProvider::TwelveLabs;
    // The other direction: a provider key that is not blank wins and replaces the shared one. The
    // Gemini key stays as it was, because only the chosen provider's key takes part.
    keys.twelvelabs_api_key = "tl";
    correct_provider_keys(keys);
    EXPECT_EQ(keys.provider_api_key, "tl");
    EXPECT_EQ(keys.gemini_api_key, "  shared-key ");
}

TEST(Settings, FirstRunTimesUseTheFewestFractionDigitsThatHoldThem) {
    using namespace std::chrono;
    const sys_seconds base = sys_days{2026y / 2 / 26} + 10h + 4min + 5s;
    struct Case {
        nanoseconds extra;
        const char* want;
    };
    // Digits come in groups of three, so 120 ms prints as .120 and not .12. Microseconds need six
    // digits, 5 ns needs nine, and a whole second has no fraction at all.
    for (const auto& c : {Case{0ns, "2026-02-26T10:04:05+00:00"}, Case{120ms, "2026-02-26T10:04:05.120+00:00"},
                          Case{123456us, "2026-02-26T10:04:05.123456+00:00"},
                          Case{5ns, "2026-02-26T10:04:05.000000005+00:00"}}) {
        SCOPED_TRACE(c.want);
        // The clock's tick length is chosen by the standard library, so the nanosecond sum is cast
        // to it before a time_point can be built.
        EXPECT_EQ(format_first_run_at(system_clock::time_point(duration_cast<system_clock::duration>(base.time_since_epoch() + c.extra))),
                  c.want);
    }
}

TEST(Settings, UpdateReleasesReadWithTheirDefaults) {
    auto read = [](std::string_view text) {
        return json_read_document(text, [](JsonReader& r) { return read_update_check_latest_release(r); });
    };
    auto only_version = read(R"({"version": "2026.58.0"})");
    ASSERT_TRUE(only_version) << only_version.error();
    // Only the version is required; the other five members stay empty when their keys are absent.
    EXPECT_EQ(*only_version, (UpdateCheckLatestRelease{"2026.58.0", {}, {}, {}, {}, {}}));
    // Null is refused for the change list, although download and summary accept it below.
    EXPECT_FALSE(read(R"({"version": "1", "changes": null})"));
    EXPECT_FALSE(read(R"({"date": "today"})"));
    auto no_download = read(R"({"version": "1", "download": null, "summary": null})");
    ASSERT_TRUE(no_download) << no_download.error();
    EXPECT_FALSE(no_download->download);
    auto empty_download = read(R"({"version": "1", "download": {}, "limitations": ["a"]})");
    ASSERT_TRUE(empty_download) << empty_download.error();
    // An empty object gives a download that is present with default members, unlike null, which
    // leaves the optional empty.
    EXPECT_EQ(empty_download->download, UpdateCheckDownload{});
    EXPECT_EQ(empty_download->limitations, std::vector<std::string>{"a"});
    EXPECT_FALSE(read(R"({"version": "1", "version": "2"})"));
}

TEST(Settings, AFileThatCannotBeUsedIsMovedAsideAndTheSaveIsPrivate) {
    auto dir = testing::make_test_dir("orvane-settings-");
    const fs::path path = dir.path() / "desktop-settings.json";
    // The log path belongs to the whole process. It is set before the first load so that the
    // messages of the loads below end up in this folder.
    processor::set_runtime_log_path(dir.path() / "desktop.log");
    EXPECT_EQ(load_desktop_settings_file(path), DesktopSettings{}) << "a missing file is a first start";
    EXPECT_FALSE(fs::exists(path.string() + ".invalid"));

    // The second key holds the value that fails to read. An error message that quoted it would
    // carry the secret into the log, which the search for "AIza" further down would find.
    const std::string broken = "{\"gemini_api_key\": \"AIza-secret\", \"bucket\": \"AIza-other-secret\"}";
    ASSERT_TRUE(write_file_atomically(path, broken, 0600));
    EXPECT_EQ(load_desktop_settings_file(path), DesktopSettings{});
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(read_text(path.string() + ".invalid"), broken) << "kept for the user";

    // The first ".invalid" file is still there, so this move has to find another name or it would
    // overwrite what was kept.
    ASSERT_TRUE(write_file_atomically(path, "not json", 0600));
    EXPECT_EQ(load_desktop_settings_file(path), DesktopSettings{});
    bool second = false;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        // The time in the name can't be predicted, so only the prefix is compared. Its final dash
        // keeps the first file, which ends in ".invalid", from matching.
        second = second || entry.path().filename().string().starts_with("desktop-settings.json.invalid-");
    }
    EXPECT_TRUE(second) << "a second invalid file takes a name with the time";

    const std::string log = read_text(dir.path() / "desktop.log");
    // Reset once the log has been read, so that later tests in the process don't log into this
    // test's folder.
    processor::set_runtime_log_path({});
    EXPECT_NE(log.find("[desktop.settings] settings file '" + path.string() + "' could not be used ("),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("AIza"), std::string::npos) << "no text of the file reaches the log";

    DesktopSettings s;
    s.gemini_api_key = "key";
    // The folder "new" doesn't exist yet; saving has to create it.
    write_desktop_settings_file(dir.path() / "new" / "desktop-settings.json", s);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "new" / "desktop-settings.json").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(parse_desktop_settings(read_text(dir.path() / "new" / "desktop-settings.json")), s);
}

}  // namespace
}  // namespace orvane::desktop
