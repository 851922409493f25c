/*
 * Checks how a recording time is worked out from a file path, how stored times and drone names are
 * cleaned up, and how single fields are read back from an artifact's JSON file. Most tests are
 * tables in which std::nullopt means that the input was refused. The reader tests write small
 * documents into a temporary directory and pass their paths to the functions. Input that cannot be
 * used gives an empty result.
 */
#include "processor/persistence/artifact_fields.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "processor/analytics/datetime.hpp"
#include "support/temp_dir.hpp"

namespace orvane::processor::persistence {
namespace {

// Returns an optional so that the tables can mix it with std::nullopt. The second argument names
// the stage or the document field that supplied the time.
std::optional<CaptureDatetime> at(const char* datetime, const char* source) {
    return CaptureDatetime{datetime, source};
}

TEST(CaptureDatetimeFromPathTest, StagesAndRejections) {
    // The source is compared along with the time, because two stages can give the same time: a
    // serial of 0 and a bare date would both mean midnight.
    struct Case {
        const char* path;
        std::optional<CaptureDatetime> want;
    };
    // A full date and time in the file name comes first, then a date with a serial, then a bare
    // date, then a year-month folder. A serial counts steps of five minutes from midnight: 0042 is
    // 210 minutes, so 03:30, and 0012 is 60 minutes, so 01:00. A serial too large to be a number
    // leaves the date alone. Years such as 1999, month 13 and 29 February 2023 are refused.
    const Case cases[] = {
        {"/v/2024-05-17 14-30-22.mp4", at("2024-05-17T14:30:22", "filename_pattern")},
        {"/v/VID_20240517_143022.mp4", at("2024-05-17T14:30:22", "filename_pattern")},
        {"/v/20240517143022_0001.mp4", at("2024-05-17T14:30:22", "filename_pattern")},
        // 30 February has the shape of a pattern: the serial and date-only
        // stages are skipped, the folder decides.
        {"/v/VID_20230230_120000.mp4", std::nullopt},
        {"/v/2023-06/VID_20230230_120000.mp4", at("2023-06-01T00:00:00", "path_year_month")},
        {"/v/2024-05-17 25-00-00.mp4", std::nullopt},
        {"/v/20240517_0042.mp4", at("2024-05-17T03:30:00", "filename_serial_5min")},
        {"/v/0042_20240517.mp4", at("2024-05-17T03:30:00", "filename_serial_5min")},
        {"/v/20240517_0012.mp4", at("2024-05-17T01:00:00", "filename_serial_5min")},
        {"/v/20240517_99999999999999999999999.mp4", at("2024-05-17T00:00:00", "filename_date_only")},
        {"/v/20240517.mp4", at("2024-05-17T00:00:00", "filename_date_only")},
        {"/v/20230229.mp4", std::nullopt},
        {"/v/20240229.mp4", at("2024-02-29T00:00:00", "filename_date_only")},
        {"/v/2023-11/DJI_0042.MP4", at("2023-11-01T00:00:00", "path_year_month")},
        {"2023-11/DJI_0042.MP4", at("2023-11-01T00:00:00", "path_year_month")},
        // The innermost year-month folder decides, even when it is rejected.
        {"/v/2023-07/1999-11/DJI_0042.MP4", std::nullopt},
        {"/v/2023-07/2023-13/clip.mp4", std::nullopt},
        {"/v/2023-07/other/clip.mp4", at("2023-07-01T00:00:00", "path_year_month")},
        {"/v/1999-12-31 23-59-59.mp4", std::nullopt},
        {"/v/2023-07/..", at("2023-07-01T00:00:00", "path_year_month")},
        {"/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The path is handled as text: the files do not exist, and a last part of ".." is not
        // resolved, so the folder before it still counts.
        EXPECT_EQ(parse_datetime_and_source_from_path(c.path), c.want);
    }
}

TEST(StoredDatetimeParseTest, UnixSecondsOfStoredTexts) {
    struct Case {
        const char* text;
        // Empty means refused. No number could stand for that, since -1 is a valid result, one
        // second before the epoch.
        std::optional<std::int64_t> want;
    };
    // Bare digits are taken as seconds once spaces are trimmed, unless they overflow 64 bits. A
    // date and time without a zone is read as UTC, so it gives the same result with or without a
    // single capital Z. Offsets, fractions, a space in place of T and hour 24 are refused. Leap
    // years follow the Gregorian rule: 1900 has no 29 February, 2024 has one.
    const Case cases[] = {
        {"1700000000", 1'700'000'000},
        {"  0042 ", 42},
        {"99999999999999999999", std::nullopt},
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:00", 0},
        {"2024-02-29T12:34:56", 1'709'210'096},
        {"1969-12-31T23:59:59", -1},
        {"+2000-01-01T00:00:00", 946'684'800},
        {"1900-02-29T00:00:00", std::nullopt},
        {"2023-02-30T00:00:00", std::nullopt},
        {"2024-05-17T14:30:22+02:00", std::nullopt},
        {"2024-05-17T14:30:22.5", std::nullopt},
        {"2024-05-17T14:30:22z", std::nullopt},
        {"2024-05-17T14:30:22ZZ", std::nullopt},
        {"2024-05-17 14:30:22", std::nullopt},
        {"2024-05-17T24:00:00", std::nullopt},
        {"2024-05T14:30:22", std::nullopt},
        {"-2024-05-17T14:30:22", std::nullopt},
        {"Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_extracted_datetime_to_unix_seconds(c.text), c.want);
    }
}

TEST(DigitRunsTest, OnlyAsciiDigitsFormRuns) {
    // The 4 of the extension forms a run too, so callers that want the name alone have to remove
    // the extension first.
    EXPECT_EQ(analytics::split_digit_runs("DJI_0042.MP4"), (std::vector<std::string>{"0042", "4"}));
    // The literal is split because a hex escape takes in as many hex digits as follow, and would
    // swallow the 1.
    EXPECT_EQ(analytics::split_digit_runs("a\xd9\xa3" "1"), (std::vector<std::string>{"1"}));  // Arabic-Indic 3
    EXPECT_TRUE(analytics::split_digit_runs("none").empty());
}

TEST(DroneNameFieldTest, JsonFragmentsAndNullAreNotNames) {
    EXPECT_EQ(normalize_drone_name_field(std::nullopt), std::nullopt);
    EXPECT_EQ(normalize_drone_name_field("   "), std::nullopt);
    // The word null is matched in any case after trimming.
    EXPECT_EQ(normalize_drone_name_field("  NULL "), std::nullopt);
    EXPECT_EQ(normalize_drone_name_field("{\"Events\": []"), std::nullopt);
    // A quoted member name inside the text marks it as a piece of JSON. The bare word in the last
    // check has no quotes and stays a valid name.
    EXPECT_EQ(normalize_drone_name_field("x \"overall_flight_time_seconds\": 3"), std::nullopt);
    // Trimming covers Unicode spaces such as U+3000, not just the ASCII ones.
    EXPECT_EQ(normalize_drone_name_field("\u3000Nazgul Evoque\t"), "Nazgul Evoque");
    EXPECT_EQ(normalize_drone_name_field("events"), "events");
}

class ArtifactReaderTest : public ::testing::Test {
protected:
    // Binary mode keeps the bytes as given. The stream is a temporary, so it is flushed and closed
    // by the end of its statement and a reader sees the full text. An existing file of the same
    // name is replaced.
    std::filesystem::path write(const std::string& name, const std::string& text) {
        const auto path = dir_.path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    TempDir dir_ = orvane::testing::make_test_dir();
};

TEST_F(ArtifactReaderTest, FieldsOfOneDocument) {
    const auto path = write("run-1.json", R"({
  "drone_name": "  Nazgul  ",
  "video_summary": " A fast pass. ",
  "keyframe_timestamp": "   ",
  "video_duration_seconds": 95,
  "source": {"extracted_datetime": " 2024-05-17T14:30:22 ", "input_file_name": "clip.mp4"},
  "osd": {"start": {"vtx_type": " digital_dji "}, "end": {"vtx_type": "analog"}}
})");
    EXPECT_EQ(read_drone_name_from_artifact(path), "Nazgul");
    EXPECT_EQ(read_video_summary_from_artifact(path), "A fast pass.");
    // A value that is blank after trimming counts as absent.
    EXPECT_EQ(read_keyframe_timestamp_from_artifact(path), std::nullopt);
    EXPECT_EQ(read_video_duration_seconds_from_artifact(path), 95.0);
    // The document names no source for the time, so the default label is used.
    EXPECT_EQ(read_extracted_datetime_from_artifact(path), at("2024-05-17T14:30:22", "artifact_payload"));
    // Both ends have a type here, and the one at the start wins.
    EXPECT_EQ(read_vtx_type_from_artifact(path), "digital_dji");
}

TEST_F(ArtifactReaderTest, ValuesThatAreNotUsable) {
    // Durations must be JSON numbers above zero; "95" in quotes is not converted. The type at the
    // end is used when the start is null or lacks the member, but a blank start value still blocks
    // it.
    struct Case {
        const char* json;
        std::optional<double> duration;
        std::optional<std::string> vtx_type;
        std::optional<std::string> drone_name;
    };
    const Case cases[] = {
        {R"({"video_duration_seconds": 0})", std::nullopt, std::nullopt, std::nullopt},
        {R"({"video_duration_seconds": -3.5, "drone_name": "null"})", std::nullopt, std::nullopt, std::nullopt},
        {R"({"video_duration_seconds": "95", "drone_name": 7})", std::nullopt, std::nullopt, std::nullopt},
        {R"({"video_duration_seconds": 12.25})", 12.25, std::nullopt, std::nullopt},
        // An empty start value does not fall back to the end value.
        {R"({"osd": {"start": {"vtx_type": " "}, "end": {"vtx_type": "analog"}}})", std::nullopt, std::nullopt,
         std::nullopt},
        {R"({"osd": {"start": {"rssi": 1}, "end": {"vtx_type": "analog"}}})", std::nullopt, "analog", std::nullopt},
        {R"({"osd": {"start": null, "end": {"vtx_type": 5}}})", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Each round overwrites the same file, so the readers must take their values from the disk
        // again.
        const auto path = write("case.json", c.json);
        EXPECT_EQ(read_video_duration_seconds_from_artifact(path), c.duration);
        EXPECT_EQ(read_vtx_type_from_artifact(path), c.vtx_type);
        EXPECT_EQ(read_drone_name_from_artifact(path), c.drone_name);
    }
}

TEST_F(ArtifactReaderTest, UnreadableFilesGiveNothing) {
    // In turn: an unclosed object, a document that is not an object, text after the object, a byte
    // that is not valid UTF-8, a directory, and a file that does not exist.
    const std::filesystem::path paths[] = {
        write("broken.json", R"({"drone_name": "A")"),
        write("array.json", R"(["drone_name"])"),
        write("trailing.json", R"({"drone_name": "A"} {})"),
        write("latin1.json", "{\"drone_name\": \"caf\xe9\"}"),
        dir_.path(),
        dir_.path() / "missing.json",
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.string());
        EXPECT_FALSE(read_artifact_fields(path));
        // The readers of single fields pass the failure on as an empty value, so callers cannot
        // tell an unreadable file from a missing field.
        EXPECT_EQ(read_drone_name_from_artifact(path), std::nullopt);
    }
    // A source given in the document is trimmed and takes the place of the default label.
    const auto with_source = write("source.json", R"({"source": {"extracted_datetime": "2024-01-02T03:04:05",
        "extracted_datetime_source": " filename_pattern "}})");
    EXPECT_EQ(read_extracted_datetime_from_artifact(with_source), at("2024-01-02T03:04:05", "filename_pattern"));
}

TEST_F(ArtifactReaderTest, ThumbnailOnlyWhenTheFileExists) {
    // The artifact itself is not written, so its path serves just to derive the name: .json gives
    // way to .thumbnail.jpg in the same directory.
    const auto artifact = dir_.path() / "run-1700000000000.json";
    EXPECT_EQ(read_thumbnail_uri_for_artifact(artifact), std::nullopt);
    write("run-1700000000000.thumbnail.jpg", "jpeg");
    // The file holds no real image, so its existence alone decides. The same call gave nothing
    // before the file was written, so that earlier answer must not be remembered.
    EXPECT_EQ(read_thumbnail_uri_for_artifact(artifact),
              (dir_.path() / "run-1700000000000.thumbnail.jpg").string());
}

}  // namespace
}  // namespace orvane::processor::persistence
