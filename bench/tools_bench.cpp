// The Tools page: the per-frame derivation of the Drone Management lists on a large set of
// detected names, groups and suggestions, and the campaign scope count over a library.
#include "bench_check.hpp"
#include "desktop/home/background_jobs.hpp"
#include "desktop/home/drone_management_data.hpp"
#include "support/fixture_library.hpp"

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
    std::vector<std::string> raw;
    std::vector<CanonicalFilterGroup> groups;
    std::map<std::string, std::vector<std::string>> pending;
    FilterCanonicalizationSuggestions suggestions;
    std::vector<std::string> draft;

    DroneScene() {
        for (int i = 0; i < 5000; ++i) raw.push_back((i % 3 == 0 ? "DJI_O3 unit-" : "Caddx Vista ") + std::to_string(i));
        for (int g = 0; g < 500; ++g) {
            CanonicalFilterGroup group{"drone_name:quad" + std::to_string(g), "drone_name", "Quad " + std::to_string(g), {}};
            for (int a = 0; a < 5; ++a) group.raw_values.push_back(raw[static_cast<std::size_t>(g * 5 + a)]);
            groups.push_back(std::move(group));
        }
        for (int s = 0; s < 200; ++s) {
            processor::filter_canonicalization::FilterCanonicalizationGroupSuggestion suggestion;
            suggestion.canonical_name = "Quad " + std::to_string(s * 2);
            for (int a = 0; a < 4; ++a) suggestion.aliases.push_back(raw[static_cast<std::size_t>(2500 + s * 4 + a)]);
            suggestion.confidence = 0.5 + (s % 5) * 0.1;
            suggestions.groups.push_back(std::move(suggestion));
        }
        pending["quad7"] = {raw[35], raw[36], raw[4000]};
        draft = {raw[35], raw[36]};
    }
};

void BM_BuildDroneManagementData(benchmark::State& state) {
    const DroneScene scene;
    desktop::DroneManagementInputs in;
    in.groups = &scene.groups;
    in.draft_names = &scene.draft;
    in.pending_selections = &scene.pending;
    in.suggestions = &scene.suggestions;
    in.raw_names = &scene.raw;
    in.drone_name_text = "Quad 8";
    in.filter_text = "o3";
    for (auto _ : state) benchmark::DoNotOptimize(desktop::build_drone_management_data(in));
}
BENCHMARK(BM_BuildDroneManagementData)->Unit(benchmark::kMillisecond);

void BM_CampaignScopeCount(benchmark::State& state) {
    testing::FixtureLibraryOptions options;
    options.videos = 2000;
    options.media_videos = 0;
    options.thumbnails = false;
    const auto library = bench::check(testing::fixture_library_cached(options));
    desktop::CampaignScopeCountRequest request;
    request.database = library.location().url;
    request.scope = desktop::ReanalyzeScope::AllVideos;
    for (const auto& video : library.videos) request.video_ids.push_back(video.video_id);
    for (auto _ : state) benchmark::DoNotOptimize(desktop::count_campaign_scope(request));
    state.counters["videos"] = static_cast<double>(request.video_ids.size());
}
BENCHMARK(BM_CampaignScopeCount)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace orvane
