// The Tools page: the per-frame derivation of the Drone Management lists on a large set of
// detected names, groups and suggestions, one frame of the section over them (derivation,
// build, layout and paint into a draw list), and the campaign scope count over a library.
#include "bench_check.hpp"
#include "desktop/home/background_jobs.hpp"
#include "desktop/tools/drone_management_data.hpp"
#include "desktop/home/home.hpp"
#include "desktop/filters_test_support.hpp"
#include "desktop/tools/analysis_tab.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fixture_library.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "widgets/root.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

using core::filter_canonicalization::CanonicalFilterGroup;
using processor::filter_canonicalization::FilterCanonicalizationSuggestions;

//! 5,000 detected names, 500 drone names of 5 aliases each (the first 2,500 names), 200
//! suggestion groups naming later names, and an editor name that matches a drone name.
struct DroneScene {
    // Filled first; groups, suggestions, pending and draft all copy names out of it by index.
    std::vector<std::string> raw;
    std::vector<CanonicalFilterGroup> groups;
    std::map<std::string, std::vector<std::string>> pending;
    FilterCanonicalizationSuggestions suggestions;
    std::vector<std::string> draft;

    DroneScene() {
        // Every third name, starting at 0, has the O3 prefix, which makes 1,667 of the 5,000. The
        // number at the end keeps each name distinct.
        for (int i = 0; i < 5000; ++i) raw.push_back((i % 3 == 0 ? "DJI_O3 unit-" : "Caddx Vista ") + std::to_string(i));
        for (int g = 0; g < 500; ++g) {
            CanonicalFilterGroup group{"drone_name:quad" + std::to_string(g), "drone_name", "Quad " + std::to_string(g), {}};
            // Group g takes names 5g to 5g + 4, so no two groups share an alias; the last, g =
            // 499, ends at name 2499.
            for (int a = 0; a < 5; ++a) group.raw_values.push_back(raw[static_cast<std::size_t>(g * 5 + a)]);
            groups.push_back(std::move(group));
        }
        for (int s = 0; s < 200; ++s) {
            processor::filter_canonicalization::FilterCanonicalizationGroupSuggestion suggestion;
            suggestion.canonical_name = "Quad " + std::to_string(s * 2);
            // Starts at 2500, just past the grouped names, and takes four each: s = 199 ends at
            // name 3299. No suggested alias is therefore already in a group, while the canonical
            // names, Quad 0 to Quad 398 in steps of two, repeat names that groups have.
            for (int a = 0; a < 4; ++a) suggestion.aliases.push_back(raw[static_cast<std::size_t>(2500 + s * 4 + a)]);
            // Cycles through 0.5, 0.6, 0.7, 0.8 and 0.9.
            suggestion.confidence = 0.5 + (s % 5) * 0.1;
            suggestions.groups.push_back(std::move(suggestion));
        }
        // Names 35 and 36 are already aliases of Quad 7, which holds 35 to 39; name 4000 is in no
        // group and no suggestion.
        pending["quad7"] = {raw[35], raw[36], raw[4000]};
        draft = {raw[35], raw[36]};
    }
};

void BM_BuildDroneManagementData(benchmark::State& state) {
    const DroneScene scene;
    desktop::DroneManagementInputs in;
    // The inputs hold pointers into the scene, so the scene must stay alive and unchanged for the
    // whole loop.
    in.groups = &scene.groups;
    in.draft_names = &scene.draft;
    in.pending_selections = &scene.pending;
    in.suggestions = &scene.suggestions;
    in.raw_names = &scene.raw;
    // Equals the display name of group 8, which gives the derivation an editor text that matches
    // an existing drone name.
    in.drone_name_text = "Quad 8";
    in.filter_text = "o3";
    for (auto _ : state) benchmark::DoNotOptimize(desktop::build_drone_management_data(in));
}
BENCHMARK(BM_BuildDroneManagementData)->Unit(benchmark::kMillisecond);

void BM_DroneManagementFrame(benchmark::State& state) {
    const DroneScene scene;
    auto dir = testing::make_test_dir("orvane-tools-bench-");
    const desktop::DesktopStartupConfig config = testing::startup_config_in(dir.path() / "orvane");
    ui::TestAppContext t{ui::Size{1280, 900}};
    // An empty holder shared with the draw callback. The window has to exist before DesktopHome
    // can be created, yet the callback needs the home, so the callback draws a plain div until the
    // holder is filled below.
    auto view = std::make_shared<ui::Entity<desktop::DesktopHome>>();
    ui::Window& window = t.open_window([view](ui::Window& w, ui::App& a) -> ui::Element {
        if (!*view) return ui::div();
        return view->update(a, [&](desktop::DesktopHome& home, ui::Context<desktop::DesktopHome>& cx) {
            // The derivation sits inside the draw callback, so each timed frame pays for it along
            // with the build, layout and paint.
            auto data = std::make_shared<const desktop::DroneManagementData>(desktop::build_drone_management_data(home));
            ui::Element page = ui::div().size_full().flex_col().p(ui::rems(1)).child(
                desktop::render_drone_management_section(home, w, cx, std::move(data)));
            return widgets::Root(std::move(page)).render(w);
        });
    });
    *view = t.app().new_entity<desktop::DesktopHome>(
        [&](ui::Context<desktop::DesktopHome>& cx) { return desktop::DesktopHome::create(window, cx, config); });
    // Puts the scene straight into the home's fields, so the section has the same names, groups
    // and suggestions as the derivation benchmark. No filter text is set here, unlike there.
    view->update(t.app(), [&](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
        core::service::FilterOptions options;
        options.raw_drone_names = scene.raw;
        h.filter_options = std::move(options);
        h.tools.drone_name_groups = scene.groups;
        h.tools.drone_name_suggestions = scene.suggestions;
        h.tools.pending_drone_name_selections = scene.pending;
        h.tools.drone_name_draft_names = scene.draft;
        h.inputs.drone_name.state.text = "Quad 8";
        cx.notify();
    });
    t.draw();
    // One untimed draw must have produced the detected names list; otherwise the loop would time a
    // page without the section, and the benchmark is skipped with an error instead.
    if (t.find("filter-detected-names-scroll") == nullptr) {
        state.SkipWithError("the section did not draw");
        return;
    }
    for (auto _ : state) t.draw(true);
    // Waits for the home's refresh worker while the home, the window and the test directory still
    // exist; they are destroyed when this function returns.
    view->update(t.app(), [](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>&) {
        testing::wait_for_refresh_worker(h);
    });
}
BENCHMARK(BM_DroneManagementFrame)->Unit(benchmark::kMillisecond);

void BM_CampaignScopeCount(benchmark::State& state) {
    testing::FixtureLibraryOptions options;
    // The library size is the benchmark argument, 2,000 or 10,000 videos; media files and
    // thumbnails are turned off, and the library is made before the timed loop.
    options.videos = static_cast<int>(state.range(0));
    options.media_videos = 0;
    options.thumbnails = false;
    const auto library = bench::check(testing::fixture_library_cached(options));
    desktop::CampaignScopeCountRequest request;
    request.database = library.location().url;
    request.scope = desktop::ReanalyzeScope::AllVideos;
    // Lists each video of the library, so the length of the id list grows with the argument too.
    for (const auto& video : library.videos) request.video_ids.push_back(video.video_id);
    for (auto _ : state) benchmark::DoNotOptimize(desktop::count_campaign_scope(request));
    state.counters["videos"] = static_cast<double>(request.video_ids.size());
}
BENCHMARK(BM_CampaignScopeCount)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace orvane
