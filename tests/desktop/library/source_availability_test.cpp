// The cached availability of source files: paths asked for are looked up on one worker, what
// a source check finds overrides and refreshes the entries, and going online forgets them.
#include "desktop/library/source_availability.hpp"

#include "desktop/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

//! Starts a lookup of what was noted and drains until it answered (10 s at most).
bool look_up_noted(SourceAvailability& availability) {
    availability.start_noted_lookups(std::nullopt, {});
    return testing::settle_window_free([&] {
        (void)availability.drain();
        return !availability.looking_up();
    });
}

TEST(SourceAvailability, PathsAskedForAreLookedUpOnceInOneBatch) {
    const TempDir dir = testing::make_test_dir("orvane-availability-");
    const fs::path here = dir.path() / "here.mp4";
    const fs::path gone = dir.path() / "gone.mp4";
    ASSERT_TRUE(write_file_atomically(here, "x"));
    SourceAvailability availability;

    EXPECT_FALSE(availability.status(here.string())) << "unknown until looked up";
    EXPECT_FALSE(availability.missing(" " + gone.string() + " "));
    EXPECT_FALSE(availability.status("   "));
    EXPECT_FALSE(availability.status(std::nullopt));
    (void)availability.status(here.string());
    EXPECT_EQ(availability.noted_count(), 2u) << "each trimmed path once, blanks never";

    ASSERT_TRUE(look_up_noted(availability));
    EXPECT_EQ(availability.status(here.string()), (SourceStatus{true, false}));
    EXPECT_TRUE(availability.missing(gone.string()));
    EXPECT_EQ(availability.noted_count(), 0u) << "known paths are not asked again";

    // Known entries stand until something says otherwise: the file coming back is not seen.
    ASSERT_TRUE(write_file_atomically(gone, "x"));
    EXPECT_TRUE(availability.missing(gone.string()));
    availability.start_noted_lookups(std::nullopt, {});
    EXPECT_FALSE(availability.looking_up()) << "nothing noted, no worker";
}

TEST(SourceAvailability, ASourceCheckOverridesItsPathAndAContradictionRefreshesTheRest) {
    const TempDir dir = testing::make_test_dir("orvane-availability-");
    const std::string a = (dir.path() / "a.mp4").string();
    const std::string b = (dir.path() / "b.mp4").string();
    SourceAvailability availability;
    (void)availability.status(a);
    (void)availability.status(b);
    ASSERT_TRUE(look_up_noted(availability));
    ASSERT_TRUE(availability.missing(a));
    ASSERT_TRUE(availability.missing(b));

    // A check that agrees changes only its own entry's details.
    availability.record(a, {false, true});
    EXPECT_EQ(availability.status(a), (SourceStatus{false, true}));
    EXPECT_TRUE(availability.missing(b));

    // The drive came back: a finds its file, so b is looked up again when drawn.
    availability.record(a, {true, false});
    EXPECT_EQ(availability.status(a), (SourceStatus{true, false}));
    EXPECT_FALSE(availability.status(b));
    EXPECT_EQ(availability.noted_count(), 1u);

    // A check that answers while the lookup of its path runs wins over the lookup.
    availability.start_noted_lookups(std::nullopt, {});
    availability.record(b, {true, false});
    ASSERT_TRUE(testing::settle_window_free([&] {
        (void)availability.drain();
        return !availability.looking_up();
    }));
    EXPECT_EQ(availability.status(b), (SourceStatus{true, false}));
}

TEST(SourceAvailability, ForgettingDropsTheEntriesAndTheRunningLookup) {
    const TempDir dir = testing::make_test_dir("orvane-availability-");
    const std::string gone = (dir.path() / "gone.mp4").string();
    SourceAvailability availability;
    (void)availability.status(gone);
    ASSERT_TRUE(look_up_noted(availability));
    ASSERT_TRUE(availability.missing(gone));

    (void)availability.status(dir.path().string() + "/other.mp4");
    availability.start_noted_lookups(std::nullopt, {});
    availability.forget_all();
    EXPECT_FALSE(availability.looking_up()) << "its answer reaches nothing";
    EXPECT_FALSE(availability.status(gone)) << "asked again";
    ASSERT_TRUE(write_file_atomically(gone, "x"));
    ASSERT_TRUE(look_up_noted(availability));
    EXPECT_EQ(availability.status(gone), (SourceStatus{true, false}));
}

}  // namespace
}  // namespace orvane::desktop
