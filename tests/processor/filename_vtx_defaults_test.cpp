/*
 * Checks how a recording's file name is turned into an ordered list of likely video system keys.
 * The tests pass names through a small helper and compare whole lists, so the order of the
 * candidates counts as well as their content. A name that fits no pattern gives an empty list, not
 * an error.
 */
#include "processor/filename_vtx_defaults.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::processor {
namespace {

// Copies the returned list into owned strings, which lets the tests compare it with a plain
// vector.
std::vector<std::string> candidates(std::string_view name) {
    auto list = match_vtx_candidates_from_filename(name);
    return {list.begin(), list.end()};
}

TEST(FilenameVtxDefaults, MatchesEachRecorderNamingScheme) {
    using List = std::vector<std::string>;
    const List hdzero_then_analog = {"digitil_hdzero", "analog"};
    struct Case {
        const char* name;
        List want;
    };
    // Letter case is ignored, but the extension belongs to the pattern: "20240512_hdz_7.ts"
    // matches and the same name with ".mp4" does not. The whole name must fit, so even a trailing
    // newline gives an empty list.
    const Case cases[] = {
        {"DJI_20240512143015_0001_D.mp4", {"digital_dji"}},
        {"DJI_20240512143015_0001_D.MP4", {"digital_dji"}},
        {"dji_20240512143015_0001_d.mp4", {"digital_dji"}},
        {"DJI_20240512143015_0001_D.ts", {}},
        {"20240512-143015.ts", hdzero_then_analog},
        {"20240512-143015.MP4", hdzero_then_analog},
        {"20240512_hdz_7.ts", hdzero_then_analog},
        {"20240512_HDZ_123.TS", hdzero_then_analog},
        {"20240512_hdz_7.mp4", {}},
        {"20240512_1430_AvatarG0001.mp4", {"digital_walksnail"}},
        {"20240512_AvatarS12.ts", {"digital_walksnail"}},
        {"20240512_AvatarX12.ts", {}},
        {"20240512_VID0003.avi", {"analog"}},
        {"20240512_VID0003.mp4", {}},
        // Anything around the pattern spoils the match.
        {"DJI_20240512143015_0001_D (1).mp4", {}},
        {"copy_20240512-143015.ts", {}},
        {"20240512-143015.ts\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(candidates(c.name), c.want);
    }
}

TEST(FilenameVtxDefaults, TestsOnlyTheLastPathComponent) {
    EXPECT_EQ(candidates("/media/goggles/DJI_20240512143015_0001_D.mp4"), std::vector<std::string>{"digital_dji"});
    // A trailing slash is dropped first, leaving "20240512_VID0003.avi" as the last component.
    EXPECT_EQ(candidates("/media/20240512_VID0003.avi/"), std::vector<std::string>{"analog"});
    // A folder named like a recording does not make its file one.
    EXPECT_TRUE(candidates("/media/20240512_VID0003.avi/clip.mp4").empty());
}

TEST(FilenameVtxDefaults, KeepsTheHdzeroKeySpelling) {
    auto list = match_vtx_candidates_from_filename("20240512_hdz_1.ts");
    // Stops the test here on an empty list, because front() below needs an element.
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), "digitil_hdzero");
    // The same list object is handed out every time.
    EXPECT_EQ(list.data(), match_vtx_candidates_from_filename("19990101-000000.mp4").data());
}

}  // namespace
}  // namespace orvane::processor
