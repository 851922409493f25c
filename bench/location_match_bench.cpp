// Visual location matching against a large anchor table: loading 10,000
// active anchors of 768 dimensions from the database (JSON embeddings checked
// and scaled), and matching five embedded frames against them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_check.hpp"
#include "processor/location_anchors.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/locations.hpp"
#include "processor/persistence/schema.hpp"
#include "util/file_io.hpp"

namespace {

using namespace orvane;
using namespace orvane::processor;
using persistence::locations::LocationAnchor;

// Stored a hundred to a video, so the table covers vid-0 to vid-99. The count also scales the
// items-per-second figures below.
constexpr int kAnchors = 10'000;
constexpr int kDimensions = 768;

using orvane::bench::check;

// Takes its draws from the caller's generator, so the order of calls decides which values each
// vector gets, and a fixed seed gives the same data on every run. The result is not scaled to unit
// length. Two independent vectors of 768 such values are almost at right angles, with a typical
// cosine of about 0.04 either way.
std::vector<float> random_vector(std::mt19937& random) {
    std::normal_distribution<float> normal(0.0F, 1.0F);
    std::vector<float> values(kDimensions);
    for (float& value : values) value = normal(random);
    return values;
}

// Owns the folder that holds the database file. location.url points into that folder, so the
// struct has to outlive every load made through it.
struct AnchorTable {
    TempDir dir;
    persistence::DatabaseLocation location;
    std::vector<float> probe;  // close to the embeddings of anchors 0 to 99
};

// Anchors spread over 100 places; the first 100 share one embedding direction.
AnchorTable make_anchor_table() {
    AnchorTable made{check(TempDir::create_in_temp("orvane-location-bench-")), {}, {}};
    made.location.url = (made.dir.path() / "library.db").string();
    auto session = check(persistence::open_session(made.location.url, std::nullopt));
    persistence::Connection& db = *session.connection;
    check(persistence::ensure_location_anchor_tables(db));
    std::mt19937 random(7);
    made.probe = random_vector(random);
    // One transaction spans all the inserts, so the table costs one commit instead of 10,000.
    auto tx = check(db.transaction(persistence::TransactionMode::Immediate));
    auto insert = check(db.prepare(
        "INSERT INTO location_frame_anchors (video_id, run_id, timestamp_ms, latitude, longitude, "
        "embedding_json, trust_source, active, created_at) VALUES (?, 'run-1', ?, ?, ?, ?, 'marked_location', 1, 1)"));
    for (int i = 0; i < kAnchors; ++i) {
        std::vector<float> embedding = random_vector(random);
        // These are the anchors of vid-0. Adding noise at 0.2 of the probe's spread leaves a
        // cosine to the probe of about 1 / sqrt(1 + 0.04) = 0.98, while the other 9,900 anchors
        // stay unrelated to it.
        if (i < 100) {
            for (int d = 0; d < kDimensions; ++d) embedding[d] = made.probe[d] + 0.2F * embedding[d];
        }
        // The one prepared statement serves all rows, so it is reset before the next row's values
        // are bound.
        check(insert->reset());
        // Row 250, for example, becomes vid-2 at 2500 ms and latitude 47.02. Neighbouring videos
        // lie 0.01 degrees apart, roughly 1.1 km, and all anchors of one video share one position.
        check(insert->bind_all({persistence::Value("vid-" + std::to_string(i / 100)), persistence::Value(i * 10),
                                persistence::Value(47.0 + (i / 100) * 0.01), persistence::Value(8.0),
                                persistence::Value(nlohmann::json(embedding).dump())}));
        check(insert->step());
    }
    // The benchmarks load through the location rather than this connection, so the rows must be
    // committed before the table is handed out.
    check(tx.commit());
    return made;
}

// Built once; its folder is removed when the program ends.
AnchorTable& anchor_table() {
    // Whichever benchmark asks first pays for the build. Each one asks before its timed loop, so
    // the build is not measured.
    static AnchorTable table = make_anchor_table();
    return table;
}

void BM_LoadActiveAnchors(benchmark::State& state) {
    AnchorTable& table = anchor_table();
    for (auto _ : state) {
        auto anchors = check(persistence::locations::load_active_location_anchors(table.location));
        benchmark::DoNotOptimize(anchors.data());
    }
    // The rate is reported in anchors loaded per second.
    state.SetItemsProcessed(state.iterations() * kAnchors);
}
BENCHMARK(BM_LoadActiveAnchors)->Unit(benchmark::kMillisecond);

void BM_MatchFiveFrames(benchmark::State& state) {
    AnchorTable& table = anchor_table();
    // Loaded once outside the loop, so that only the matching is timed.
    const auto anchors = check(persistence::locations::load_active_location_anchors(table.location));
    // A seed other than the table's 7, so the frames do not repeat the noise already stored in the
    // anchors.
    std::mt19937 random(11);
    std::vector<location_anchors::FrameEmbedding> frames;
    for (int i = 0; i < 5; ++i) {
        std::vector<float> embedding = random_vector(random);
        // Same mix as for the first 100 anchors. A frame and one of those anchors carry separate
        // noise, so their cosine is about 1 / 1.04 = 0.96.
        for (int d = 0; d < kDimensions; ++d) embedding[d] = table.probe[d] + 0.2F * embedding[d];
        frames.push_back({std::move(embedding), std::nullopt, i * 1000});
    }
    const location_anchors::LocationMatchConfig config{2, 1, 150.0, 0.8F, 0.08F};
    for (auto _ : state) {
        auto outcome = location_anchors::match_location_anchors("vid-new", "run-new", frames, anchors, config);
        // A run without a match is reported as an error instead of a time. SkipWithError does not
        // leave the loop by itself, hence the break.
        if (!std::holds_alternative<location_anchors::LocationMatch>(outcome)) {
            state.SkipWithError("the probe frames should match");
            break;
        }
        benchmark::DoNotOptimize(outcome);
    }
    // Five frames against 10,000 anchors count as 50,000 items per iteration, one for each pair.
    state.SetItemsProcessed(state.iterations() * kAnchors * 5);
}
BENCHMARK(BM_MatchFiveFrames)->Unit(benchmark::kMillisecond);

// Load and match together: what one run of the location step costs besides
// its media and model calls.
void BM_LoadAndMatch(benchmark::State& state) {
    AnchorTable& table = anchor_table();
    std::vector<location_anchors::FrameEmbedding> frames;
    // All five frames are the probe itself, without noise, and differ only in their timestamps.
    for (int i = 0; i < 5; ++i) frames.push_back({table.probe, std::nullopt, i * 1000});
    const location_anchors::LocationMatchConfig config{2, 1, 150.0, 0.8F, 0.08F};
    for (auto _ : state) {
        auto anchors = check(persistence::locations::load_active_location_anchors(table.location));
        auto outcome = location_anchors::match_location_anchors("vid-new", "run-new", frames, anchors, config);
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_LoadAndMatch)->Unit(benchmark::kMillisecond);

}  // namespace
