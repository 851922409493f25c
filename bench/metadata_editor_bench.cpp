// The drone name editor of the metadata popover: one frame (build, layout and paint) with
// 5,000 saved names and a two-letter query, the list sorted, folded and filtered each frame.
#include "desktop/home/home.hpp"
#include "desktop/metadata/video_metadata_popover.hpp"
#include "ui/test_context.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

constexpr std::size_t kNames = 5000;

void BM_DroneEditorFrame(benchmark::State& state) {
    ui::TestAppContext t{ui::Size{1152, 774}};
    const char* makes[] = {"Nazgul", "Chimera", "Apex", "Source One", "Mark4", "Crocodile", "Pavo", "Cinelog"};
    ui::Entity<desktop::DesktopHome> home = t.app().new_entity<desktop::DesktopHome>([&](auto&) {
        desktop::DesktopHome h;
        h.filter_options = core::service::FilterOptions{};
        for (std::size_t i = 0; i < kNames; ++i) {
            // 7919 shares no factor with 100000, so no number repeats within the 5,000 names. The
            // order is scattered too: index 13 becomes "Crocodile 2947". Sorting therefore has
            // real work to do.
            h.filter_options->drone_names.push_back(std::string(makes[i % 8]) + " " + std::to_string(i * 7919 % 100000));
        }
        h.selected_video_details = core::service::VideoDetails{};
        h.selected_video_details->drone_name = "Nazgul 5";
        // The edit target and the popover key are repeated in args below. They have to agree for
        // the popover to be drawn open with its editor.
        h.metadata.metadata_edit_target = desktop::MetadataTarget{desktop::MetadataTarget::DroneName{}};
        h.open_popovers.open("videos-details-drone-popover");
        // With case ignored, "na" occurs only in the Nazgul names, which are one in eight, or 625
        // of the 5,000.
        h.inputs.metadata_value.state = widgets::TextInputState(t.app().focus_handle(), "na");
        return h;
    });
    desktop::MetadataPopoverArgs args;
    args.key = "videos-details-drone-popover";
    args.target = desktop::MetadataTarget{desktop::MetadataTarget::DroneName{}};
    args.label = "Nazgul 5";
    args.begin_on_press = true;
    args.full_width_trigger = true;
    args.editable = true;
    t.open_window([&](ui::Window& window, ui::App& app) {
        ui::Element popover;
        // The popover is built inside the update because it needs the home entity and its context.
        // It is then moved out into a box of fixed width.
        home.update(app, [&](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
            popover = desktop::render_video_metadata_popover(h, window, cx, args);
        });
        return ui::div().size_full().p(ui::px(8)).child(ui::div().w(ui::px(230)).child(std::move(popover)));
    });
    // The first option exists only when the editor is open and the query found something. Without
    // it, the loop would time a popover with no list.
    if (t.find(ui::element_id("video-metadata-option", 0)) == nullptr) {
        state.SkipWithError("the editor lists no names");
        return;
    }
    for (auto _ : state) {
        // Asks for a new frame each time, so that every iteration does the full work on the list.
        t.window().refresh();
        t.draw(true);
    }
}
BENCHMARK(BM_DroneEditorFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
