/*
 * Pins down the text keys built from a map's region and pins, the span for a zoom level, the
 * coordinate check, the queue of clicked pins and the settling deadline after a user movement. The
 * last test calls the free functions that forward to the installed map view, first with none
 * installed and then with a fake. The selection queue and the installed view outlive a single
 * test, so the tests here empty or clear them around their use.
 */
#include "platform/map_view.hpp"

#include "platform/fake_map_view.hpp"
#include "ui/paint.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::platform {
namespace {

TEST(NativeMapKeys, RegionKeyHasSixDecimalsAndTheRequestedZoom) {
    EXPECT_EQ(build_native_map_region_key(10.0, 20.0, 13), "10.000000:20.000000:13");
    // Coordinates are rounded, not cut: 151.2092957 becomes 151.209296. Zoom 0 goes into the key
    // as requested, although the span calculation treats it as 1.
    EXPECT_EQ(build_native_map_region_key(-33.8688197, 151.2092957, 0), "-33.868820:151.209296:0");
    // Both values round to zero but the sign survives, so the two zeros are spelled differently in
    // a key.
    EXPECT_EQ(build_native_map_region_key(0.0000004, -0.0000004, 19), "0.000000:-0.000000:19");
}

TEST(NativeMapKeys, PinsKeyJoinsEveryPinWithItsFlagAndSubtitle) {
    std::vector<NativeMapPin> pins{
        {"cluster:0:4,9", "2 videos", "2", 46.5, 7.25, true},
        {"cluster:1:3", "Quarry", std::nullopt, -1.0 / 3, 179.9999996, false},
    };
    // A pin is written as id, latitude, longitude, flag and subtitle with colons between, and pins
    // are joined by a bar. A missing subtitle still leaves its colon, and colons inside an id are
    // kept as they are.
    EXPECT_EQ(build_native_map_pins_key(pins),
              "cluster:0:4,9:46.500000:7.250000:true:2|cluster:1:3:-0.333333:180.000000:false:");
    EXPECT_EQ(build_native_map_pins_key({}), "");
    // The title takes no part; the subtitle and the flag do.
    auto retitled = pins;
    retitled[1].title = "Old quarry";
    EXPECT_EQ(build_native_map_pins_key(retitled), build_native_map_pins_key(pins));
    auto resubtitled = pins;
    resubtitled[0].subtitle = "3";
    EXPECT_NE(build_native_map_pins_key(resubtitled), build_native_map_pins_key(pins));
    auto unflagged = pins;
    unflagged[0].highlighted = false;
    EXPECT_NE(build_native_map_pins_key(unflagged), build_native_map_pins_key(pins));
}

TEST(NativeMapZoom, ClampsToOneToEighteen) {
    // The span is 360 / 2^zoom after the zoom is held to 1 to 18: 13 gives 360 / 8192, 0 gives the
    // 180 of zoom 1, and 255 gives the same as 18.
    const std::pair<int, double> cases[] = {{0, 180.0}, {1, 180.0}, {13, 360.0 / 8192}, {18, 360.0 / 262144},
                                            {19, 360.0 / 262144}, {255, 360.0 / 262144}};
    for (const auto& [zoom, span] : cases) {
        SCOPED_TRACE(zoom);
        EXPECT_DOUBLE_EQ(native_map_span_degrees(zoom), span);
    }
    EXPECT_FALSE(is_valid_map_coordinate(90.5, 0));
    EXPECT_FALSE(is_valid_map_coordinate(0, -180.01));
    EXPECT_FALSE(is_valid_map_coordinate(std::numeric_limits<double>::quiet_NaN(), 0));
    // The limits themselves are valid; only values beyond them, or NaN, are refused.
    EXPECT_TRUE(is_valid_map_coordinate(-90, 180));
}

TEST(PinSelectionQueue, IsTakenWholeInClickOrder) {
    (void)take_native_map_pin_selections();
    push_native_map_pin_selection("cluster:0:1");
    push_native_map_pin_selection("editor-draft");
    // A repeated id is queued again rather than merged, so two clicks on one pin give two entries.
    push_native_map_pin_selection("cluster:0:1");
    EXPECT_EQ(take_native_map_pin_selections(), (std::vector<std::string>{"cluster:0:1", "editor-draft", "cluster:0:1"}));
    EXPECT_TRUE(take_native_map_pin_selections().empty());
}

TEST(SettleTable, DeadlinePassesSixHundredFiftyMillisecondsAfterTheLastMovement) {
    using namespace std::chrono_literals;
    const auto t0 = std::chrono::steady_clock::time_point(10h);
    constexpr uint64_t view = 9'000'001;
    EXPECT_FALSE(is_user_region_change_settling(view, t0));
    note_user_region_change(view, t0);
    note_user_region_change(view, t0 + 400ms);  // a later movement pushes the deadline on
    // The deadline counts from the second movement: 400 + 650 = 1050 ms, so 1049 ms is still
    // settling and 1050 ms is not.
    EXPECT_TRUE(is_user_region_change_settling(view, t0 + 1049ms));
    EXPECT_FALSE(is_user_region_change_settling(view, t0 + 1050ms));
    // The expired entry is gone: an earlier time no longer finds it.
    EXPECT_FALSE(is_user_region_change_settling(view, t0 + 500ms));
    EXPECT_FALSE(is_user_region_change_settling(view + 1, t0));
}

TEST(InstalledMapView, OperationsReachTheInstalledViewAndDoNothingWithout) {
    ui::TestAppContext cx;
    ui::Window& window = cx.open_window([](ui::Window&, ui::App&) { return ui::div(); });
    ui::Painter painter(nullptr, nullptr, 1.0f);
    NativeMapRequest request{&window, {0, 0, 200, 100}, NativeMapSlot::Library, 46.5, 7.25, 9, {}};

    install_native_map_view(nullptr);
    sync_native_map_view(request, painter);
    // With nothing installed there is no region to read and nothing is settling; the sync before
    // it is simply ignored.
    EXPECT_FALSE(read_native_map_region(window, NativeMapSlot::Library));
    EXPECT_FALSE(is_user_region_change_settling(window, NativeMapSlot::Library));

    testing::FakeMapView fake;
    install_native_map_view(&fake);
    sync_native_map_view(request, painter);
    EXPECT_EQ(read_native_map_region(window, NativeMapSlot::Library), (NativeMapRegion{46.5, 7.25, 9}));
    EXPECT_FALSE(read_native_map_region(window, NativeMapSlot::LocationEditor));
    fake.slot(NativeMapSlot::Library).settling = true;
    EXPECT_TRUE(is_user_region_change_settling(window, NativeMapSlot::Library));
    hide_native_map_view(window, NativeMapSlot::Library);
    EXPECT_FALSE(fake.is_shown(window, NativeMapSlot::Library));
    ui::Element element = ui::canvas([](const ui::Bounds&, ui::Painter&) {});
    attach_native_map_input(element, NativeMapSlot::Library);
    EXPECT_TRUE(fake.slot(NativeMapSlot::Library).input_attached);
    // The fake lives on this test's stack, so the installed pointer has to be cleared before it
    // goes out of scope.
    install_native_map_view(nullptr);
}

}  // namespace
}  // namespace orvane::platform
