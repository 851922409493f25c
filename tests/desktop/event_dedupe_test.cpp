/*
 * Checks the two functions that thin out repeated events inside a time window. Both take a list of
 * rows and a window in seconds and return the positions of the rows to keep, so the tables below
 * expect indexes and not rows. The timeline function groups rows by event key. The achievement
 * function groups them by key and run, with the video standing in for a blank run. Rows that
 * cannot be placed in a group or in time are kept.
 */
#include "desktop/event_dedupe.hpp"

#include "core/achievements.hpp"
#include "core/service/video_details.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orvane::desktop {
namespace {

using core::achievements::AchievementEventRow;
using core::service::VideoTimelineEvent;

VideoTimelineEvent event(std::string key, std::optional<double> offset) {
    VideoTimelineEvent e;
    e.event_key = std::move(key);
    e.event_offset_seconds = offset;
    return e;
}

// With the video fixed by default, rows of two runs share one video, so a case that keeps both
// shows that the run decides the group.
AchievementEventRow achievement_row(std::string key, std::optional<double> offset, std::string run,
                                    std::string video = "vid-1") {
    AchievementEventRow r;
    r.event_key = std::move(key);
    r.event_offset_seconds = offset;
    r.run_id = std::move(run);
    r.video_id = std::move(video);
    return r;
}

using Positions = std::vector<size_t>;

// In the fourth case 3 comes before the reference 20, so it is kept and becomes the new reference;
// 9 is 6 after it and goes, while 25 is 22 after it and stays.
TEST(TimelineDedupe, ComparesWithTheLastKeptEventOfEachKey) {
    // Ordered comparisons with NaN are false, so a distance check alone would not settle this row.
    // The 5 that follows is still dropped against 0, which shows that the rows between left the
    // reference alone.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<VideoTimelineEvent> events;
        std::uint32_t window;
        Positions kept;
    } cases[] = {
        {"6 is within 10 of 0, 12 is not, 13 is within 10 of 12",
         {event("flip", 0), event("flip", 6), event("flip", 12), event("flip", 13)}, 10, {0, 2}},
        {"exactly the window apart is dropped", {event("roll", 5), event("roll", 15)}, 10, {0}},
        {"letter case and blanks make no other key", {event(" Flip ", 1), event("FLIP", 2), event("dive", 3)}, 10, {0, 2}},
        {"an earlier offset is kept and becomes the reference",
         {event("flip", 20), event("flip", 3), event("flip", 9), event("flip", 25)}, 10, {0, 1, 3}},
        {"no offset, a negative or non-finite one, or a blank key is kept and changes nothing",
         {event("flip", 0), event("flip", std::nullopt), event("flip", -1), event("flip", nan), event("  ", 1),
          event("flip", 5)},
         10, {0, 1, 2, 3, 4}},
        {"window 0 keeps everything", {event("flip", 1), event("flip", 1), event("flip", 1)}, 0, {0, 1, 2}},
        {"an empty list", {}, 10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dedupe_timeline_events_in_window(c.events, c.window), c.kept);
    }
}

TEST(AchievementDedupe, GroupsByTrickAndRun) {
    struct Case {
        const char* name;
        std::vector<AchievementEventRow> rows;
        Positions kept;
    } cases[] = {
        {"the same trick in two runs at one offset is kept twice",
         {achievement_row("flip", 4, "run-1"), achievement_row("flip", 4, "run-2"),
          achievement_row("flip", 8, "run-1")},
         {0, 1}},
        {"a blank run id groups by the video",
         {achievement_row("flip", 4, " ", "vid-a"), achievement_row("flip", 6, "", "vid-a"),
          achievement_row("flip", 6, "", "vid-b")},
         {0, 2}},
        {"a blank run and video, or no offset, is kept",
         {achievement_row("flip", 4, "", ""), achievement_row("flip", 5, "", ""),
          achievement_row("flip", std::nullopt, "run-1"), achievement_row("flip", std::nullopt, "run-1")},
         {0, 1, 2, 3}},
        {"parts that join alike stay apart", {achievement_row("ab", 1, "c"), achievement_row("a", 2, "bc")}, {0, 1}},
        {"run ids keep their letter case",
         {achievement_row("flip", 1, "Run-1"), achievement_row("FLIP", 2, "run-1"),
          achievement_row("flip", 3, "Run-1")},
         {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dedupe_achievement_events_in_window(c.rows, 10), c.kept);
    }
    // The table runs with a window of 10, so window 0 is checked apart, on two equal rows that any
    // other window would merge.
    EXPECT_EQ(
        dedupe_achievement_events_in_window({achievement_row("flip", 1, "r"), achievement_row("flip", 1, "r")}, 0),
        (Positions{0, 1}));
}

}  // namespace
}  // namespace orvane::desktop
