#include "processor/analytics/datetime.hpp"

#include <gtest/gtest.h>

namespace orvane::processor::analytics {
namespace {

TEST(CaptureDatetime, FromFileNamesAndFolders) {
    struct Case {
        const char* path;
        std::optional<std::string> want;
        const char* source;
    } cases[] = {
        // Six runs 4-2-2-2-2-2; the extension's "4" is a seventh run.
        {"2024-05-17 14-30-22.mp4", "2024-05-17T14:30:22", "filename_pattern"},
        {"VID_20240517_143022.mp4", "2024-05-17T14:30:22", "filename_pattern"},
        {"20240517143022_0001.mp4", "2024-05-17T14:30:22", "filename_pattern"},
        // A matching shape that fails its range check skips the serial and date stages.
        {"2024-05-17 25-00-00.mp4", std::nullopt, "unavailable"},
        {"2023-07/2024-05-17 25-00-00.mp4", "2023-07-01T00:00:00", "path_year_month"},
        {"1999-12-31 23-59-59.mp4", std::nullopt, "unavailable"},
        {"2001-01/1999-12-31 23-59-59.mp4", "2001-01-01T00:00:00", "path_year_month"},
        // 42 * 5 = 210 minutes.
        {"20240517_0042.mp4", "2024-05-17T03:30:00", "filename_serial_5min"},
        {"0042_20240517.mp4", "2024-05-17T03:30:00", "filename_serial_5min"},
        // 300 * 5 minutes = 25 h: the hour wraps.
        {"20240517_0300.mp4", "2024-05-17T01:00:00", "filename_serial_5min"},
        // A serial too large for 64 bits falls through to the date alone.
        {"20240517_99999999999999999999.mp4", "2024-05-17T00:00:00", "filename_date_only"},
        // 5 times this serial overflows 64 bits.
        {"20240517_4000000000000000000.mp4", "2024-05-17T00:00:00", "filename_date_only"},
        {"20240517.mp4", "2024-05-17T00:00:00", "filename_date_only"},
        {"20241317_0042.mp4", std::nullopt, "unavailable"},
        {"2023-07/20241317_0042.mp4", "2023-07-01T00:00:00", "path_year_month"},
        {"/videos/2023-07/DSC0001.mp4", "2023-07-01T00:00:00", "path_year_month"},
        // The innermost year-month folder decides, even when it is out of range.
        {"/videos/2023-07/2023-13/DSC0001.mp4", std::nullopt, "unavailable"},
        {"/videos/2023-07/trip/DSC0001.mp4", "2023-07-01T00:00:00", "path_year_month"},
        {"2023-7/DSC0001.mp4", std::nullopt, "unavailable"},
        // Arabic-Indic digits are no digits here.
        {"\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa4.mp4", std::nullopt, "unavailable"},
        // The stem drops only the last extension; a leading dot starts none.
        {".20240517", "2024-05-17T00:00:00", "filename_date_only"},
        {"DSC0001.mp4", std::nullopt, "unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(derive_capture_datetime(c.path), (CaptureDatetime{c.want, c.source}));
    }
}

TEST(CaptureDatetime, FormatChecksRangesButNotTheCalendar) {
    EXPECT_EQ(format_capture_datetime("2024", "2", "31", "0", "0", "0"), "2024-02-31T00:00:00");
    EXPECT_EQ(format_capture_datetime("02024", "12", "01", "23", "59", "59"), "2024-12-01T23:59:59");
    EXPECT_EQ(format_capture_datetime("12345", "01", "01", "00", "00", "00"), "12345-01-01T00:00:00");
    EXPECT_EQ(format_capture_datetime("1999", "12", "31", "23", "59", "59"), std::nullopt);
    EXPECT_EQ(format_capture_datetime("2024", "00", "01", "00", "00", "00"), std::nullopt);
    EXPECT_EQ(format_capture_datetime("2024", "01", "00", "00", "00", "00"), std::nullopt);
    EXPECT_EQ(format_capture_datetime("2024", "01", "01", "24", "00", "00"), std::nullopt);
    EXPECT_EQ(format_capture_datetime("2024", "01", "01", "00", "60", "00"), std::nullopt);
    EXPECT_EQ(format_capture_datetime("2024", "01", "01", "00", "00", "60"), std::nullopt);
    // A year too large for any integer gives no date rather than a wrapped one.
    EXPECT_EQ(format_capture_datetime("99999999999999999999999", "01", "01", "00", "00", "00"), std::nullopt);
    EXPECT_EQ(format_capture_datetime("", "01", "01", "00", "00", "00"), std::nullopt);
    EXPECT_EQ(format_capture_datetime("2024", "1a", "01", "00", "00", "00"), std::nullopt);
}

TEST(FinalPathName, EndsInANameOrNothing) {
    EXPECT_EQ(final_path_name("/a/b/clip.mp4"), "clip.mp4");
    EXPECT_EQ(final_path_name("clip.mp4/"), "clip.mp4");
    EXPECT_EQ(final_path_name("a/clip.mp4/."), "clip.mp4");
    EXPECT_EQ(final_path_name("/a/.."), std::nullopt);
    EXPECT_EQ(final_path_name("/"), std::nullopt);
    EXPECT_EQ(final_path_name(""), std::nullopt);
}

}  // namespace
}  // namespace orvane::processor::analytics
