/*
 * Checks how the tile fetcher's worker threads queue, skip and deliver tiles, using a fake tile
 * server. A test first states which tiles each map wants and then requests some; the workers load
 * them and call the wake callback, and the test polls until the expected wakes or results are in.
 */
#include "platform/tile_map/tile_fetcher.hpp"

#include "platform/fake_tile_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace orvane::platform {
namespace {

using Kind = TileResult::Kind;

// Runs the check on the calling thread about once a millisecond and gives up after five seconds,
// so a lost result fails the test instead of hanging it.
bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

struct Fetcher {
    explicit Fetcher(const testing::FakeTileServer& server, unsigned threads = 2) {
        TileFetcherOptions options;
        options.source = TileSource::from_config({server.url_template(), "", ""});
        options.threads = threads;
        options.wake = [this] { ++wakes; };
        fetcher = std::make_unique<TileFetcher>(std::move(options));
    }
    // Declared before the fetcher and so destroyed after it: a wake that comes while the fetcher
    // shuts down still finds a live counter.
    std::atomic<int> wakes{0};
    std::unique_ptr<TileFetcher> fetcher;
};

std::vector<TileKey> row_of(uint32_t count, uint32_t y = 0) {
    std::vector<TileKey> keys;
    for (uint32_t x = 0; x < count; ++x) keys.push_back({4, x, y});
    return keys;
}

TEST(TileFetcher, ResultsAreTakenAtMostSoManyLoadedTilesAtATime) {
    testing::FakeTileServer server;
    server.plain = true;
    Fetcher f(server);
    const auto keys = row_of(10);
    f.fetcher->set_wanted(1, keys);
    f.fetcher->request(keys);
    // Each finished tile wakes once, so ten wakes mean all ten results are ready to take.
    ASSERT_TRUE(eventually([&] { return f.wakes == 10; }));
    const auto first = f.fetcher->take_results(4);
    ASSERT_EQ(first.size(), 4u);
    for (const auto& r : first) EXPECT_EQ(r.kind, Kind::Loaded);
    EXPECT_EQ(f.fetcher->take_results(100).size(), 6u);
    EXPECT_FALSE(f.fetcher->has_results());
}

TEST(TileFetcher, TilesNoMapShowsAnyMoreAreDroppedWithoutAsking) {
    testing::FakeTileServer server;
    Fetcher f(server);
    const auto keys = row_of(4);
    // Tiles wanted by either map count, so x = 0 and x = 3 are loaded, while 1 and 2 come back as
    // Dropped without reaching the server.
    f.fetcher->set_wanted(1, {keys[0]});
    f.fetcher->set_wanted(2, {keys[3]});
    f.fetcher->request(keys);
    std::vector<TileResult> results;
    ASSERT_TRUE(eventually([&] {
        // Results are collected over several polls, because one take returns only those finished
        // so far.
        for (auto& r : f.fetcher->take_results(10)) results.push_back(std::move(r));
        return results.size() == 4;
    }));
    for (const auto& r : results) {
        SCOPED_TRACE(r.key.x);
        EXPECT_EQ(r.kind, r.key.x == 0 || r.key.x == 3 ? Kind::Loaded : Kind::Dropped);
    }
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/tiles/4/0/0.png", "/tiles/4/3/0.png"}));
}

TEST(TileFetcher, NewestFrameGoesFirstAndNothingIsAskedTwice) {
    testing::FakeTileServer server;
    // The delay keeps the single worker busy with the first tile while the later requests queue up
    // behind it.
    server.delay_ms = 200;
    Fetcher f(server, 1);
    const auto older = row_of(3, 0), newer = row_of(2, 1);
    f.fetcher->set_wanted(1, older);
    f.fetcher->set_wanted(2, newer);
    f.fetcher->request(older);
    ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));  // (4, 0, 0) on its way
    f.fetcher->request(newer);
    f.fetcher->request({older[0], older[2]});  // on its way, and already queued: neither twice
    server.delay_ms = 0;
    // Seven keys are requested, but only five are distinct.
    ASSERT_TRUE(eventually([&] { return f.wakes == 5; }));
    std::vector<std::string> order;
    for (const auto& r : server.requests()) order.push_back(r.path);
    // Tile 0/0 was already on its way. The last request moved 2/0 to the front, the newer row
    // follows in its own order, and 1/0, asked for only by the oldest request, comes last.
    EXPECT_EQ(order, (std::vector<std::string>{"/tiles/4/0/0.png", "/tiles/4/2/0.png", "/tiles/4/0/1.png",
                                               "/tiles/4/1/1.png", "/tiles/4/1/0.png"}));
}

}  // namespace
}  // namespace orvane::platform
