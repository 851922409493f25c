/*
 * Pins down the exact strings that the home view's text helpers return, including what they give
 * back for blank, missing or malformed input. The helpers are called as plain functions, so the
 * tests share no state. Three of the tests walk a table of input and expected output, with a trace
 * that names the failing entry.
 */
#include "desktop/home/text_keys.hpp"

#include "core/service.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::desktop {
namespace {

// Both bytes of a UTF-8 accented letter are dropped, so the two-byte é in the second case leaves
// "caf", not "cafe". Letters are lowered, and text with nothing to keep gives an empty key.
TEST(TextKeys, AlphanumericKeyKeepsAsciiLettersAndDigitsOnly) {
    struct Case {
        const char* text;
        const char* key;
    } cases[] = {{"ZION HDZ-2", "zionhdz2"}, {"Caf\xC3\xA9 5\xC3\xBC", "caf5"}, {"--", ""}, {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(make_alphanumeric_key(c.text), c.key);
    }
}

TEST(TextKeys, RowSortNamePrefersPathThenRunThenVideo) {
    core::service::VideoRunRow row;
    row.video_id = " vid-1 ";
    row.run_id = "  run-1  ";
    EXPECT_EQ(select_video_row_sort_name(row), "run-1");
    row.input_path = "  /videos/a.mp4 ";
    EXPECT_EQ(select_video_row_sort_name(row), "/videos/a.mp4");
    // A candidate made of spaces counts as missing, so blanking path and run falls through to the
    // video id.
    row.input_path = "   ";
    row.run_id = " ";
    EXPECT_EQ(select_video_row_sort_name(row), " vid-1 ") << "the video id is not trimmed";
}

// Rounding comes before the split into hours: 3599.5 becomes 3600 and gains an hour field, while
// 3599.4 stays at 59:59. The dash depends on the unrounded value, so 0.4 shows 00:00.
TEST(TextKeys, OptionalClockDurationRoundsHalfAwayAndDashesWhatIsNotPositive) {
    struct Case {
        std::optional<double> seconds;
        const char* text;
    } cases[] = {{std::nullopt, "-"},
                 {0.0, "-"},
                 {-3.0, "-"},
                 {std::numeric_limits<double>::quiet_NaN(), "-"},
                 {std::numeric_limits<double>::infinity(), "-"},
                 {0.4, "00:00"},
                 {59.5, "01:00"},
                 {3599.4, "59:59"},
                 {3599.5, "1:00:00"},
                 {7325.0, "2:02:05"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds ? std::to_string(*c.seconds) : "none");
        EXPECT_EQ(format_optional_clock_duration(c.seconds), c.text);
    }
}

TEST(TextKeys, MetricSeriesNameIsTheNameBeforeItsUnit) {
    struct Case {
        const char* label;
        std::optional<std::string_view> name;
    } cases[] = {{"Metric: Altitude (m)", "Altitude"},
                 {"Metric Max: Speed", "Speed"},
                 {"  Metric Min: Voltage (V)  ", "Voltage"},
                 {"Metric:", std::nullopt},
                 {"Metric:    (m)", std::nullopt},
                 {"Maneuver: Flip", std::nullopt},
                 {"Metric Mean: Speed", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Comparing optionals keeps a refused label apart from an empty name: returning "" for
        // "Metric:" would fail here.
        EXPECT_EQ(parse_metric_series_name(c.label), c.name);
    }
}

// The side picks both the verb and the closing word, and only an amount of 1 takes the singular,
// so 0 reads "seconds".
TEST(TextKeys, SnippetAdjustTooltipSaysTheSideAndTheAmount) {
    EXPECT_EQ(format_snippet_adjust_tooltip("After", 1), "Adjust the selected snippet to end 1 second after its event");
    EXPECT_EQ(format_snippet_adjust_tooltip("Before", 5),
              "Adjust the selected snippet to start 5 seconds before its event");
    EXPECT_EQ(format_snippet_adjust_tooltip("Before", 0),
              "Adjust the selected snippet to start 0 seconds before its event");
}

}  // namespace
}  // namespace orvane::desktop
