/*
 * Tests the parts a map tile passes through, each without a window or a running server. A
 * configured address is checked and turned into a source, which builds tile URLs and names a cache
 * folder; a body is decoded to fixed-size pixels; response headers become an expiry; the disk
 * cache stores bytes and expiry together. The projection that links coordinates to the tile grid
 * is checked last. Most tests walk a table of cases, and those that write files use their own
 * temporary folder.
 */
#include "platform/tile_map/tile_disk_cache.hpp"
#include "platform/tile_map/tile_fetcher.hpp"
#include "platform/tile_map/tile_source.hpp"
#include "platform/tile_map/web_mercator.hpp"

#include "platform/fake_tile_server.hpp"
#include "support/temp_dir.hpp"
#include "util/http_client.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(TileSource, TemplatesOutsideTheRulesFallBackToTheDefaultServer) {
    struct Case {
        const char* url_template;
        bool accepted;
    };
    // HTTPS may go to any host, plain HTTP only to loopback, by name, IPv4 or bracketed IPv6. All
    // three placeholders are required. The refused entries include near misses, such as a public
    // name that merely begins with 127.0.0.1.
    const Case cases[] = {
        {"https://tiles.example.net/{z}/{x}/{y}.png", true},
        {"https://tiles.example.net/{z}/{x}/{y}.png?key=abc", true},
        {"http://127.0.0.1:8080/tiles/{z}/{x}/{y}.png", true},
        {"http://localhost/{z}/{x}/{y}", true},
        {"http://[::1]:9000/{z}/{x}/{y}", true},
        {"https://tiles.example.net/{z}/{y}.png", false},        // no {x}
        {"http://tiles.example.net/{z}/{x}/{y}.png", false},     // plain HTTP to a public host
        {"http://127.0.0.1.example.net/{z}/{x}/{y}", false},     // not the loopback host
        {"http://user@evil.example/{z}/{x}/{y}", false},
        {"ftp://127.0.0.1/{z}/{x}/{y}", false},
        {"https:///{z}/{x}/{y}", false},
        {"https://tiles.example.net/{z}/{x}/{y}.png\r\nX: 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url_template);
        EXPECT_EQ(is_acceptable_tile_url_template(c.url_template), c.accepted);
        const TileSource source = TileSource::from_config({c.url_template, "", "Tiles by Example"});
        EXPECT_EQ(source.url_template(), c.accepted ? std::string(c.url_template) : std::string(kDefaultTileUrlTemplate));
        // A refused template takes its attribution down with it: the default server's tiles must
        // not be credited to somebody else.
        EXPECT_EQ(source.attribution(), c.accepted ? "Tiles by Example" : std::string(kDefaultTileAttribution));
    }
}

TEST(TileSource, BuildsTileUrlsAndNamesItsCacheFolder) {
    const TileSource standard = TileSource::from_config({});
    EXPECT_TRUE(standard.is_default());
    EXPECT_EQ(standard.tile_url({13, 4265, 2883}), "https://tile.openstreetmap.org/13/4265/2883.png");
    EXPECT_EQ(standard.user_agent(), "Orvane/2026.57.0 (desktop video location map)");
    EXPECT_EQ(standard.attribution(), "\xC2\xA9 OpenStreetMap contributors");
    // Placeholders are replaced wherever they stand, also when one occurs twice or shares a path
    // segment: {3, 1, 2} becomes "3-1-2/3".
    const TileSource other = TileSource::from_config({"https://t.example/{z}-{x}-{y}/{z}", "", ""});
    EXPECT_EQ(other.tile_url({3, 1, 2}), "https://t.example/3-1-2/3");
    // The id names the source's folder in the cache, so two servers need different ids or their
    // tiles would mix.
    EXPECT_EQ(other.cache_id().size(), 16u);
    EXPECT_NE(other.cache_id(), standard.cache_id());
}

TEST(TileCacheBase, FollowsXdgCacheHomeWhenItIsAbsolute) {
    const char* saved = std::getenv("XDG_CACHE_HOME");
    // Copied before the first setenv(), which may invalidate the pointer that getenv() returned.
    const std::string before = saved ? saved : "";
    ::setenv("XDG_CACHE_HOME", "/var/tmp/cache-test", 1);
    EXPECT_EQ(default_tile_cache_base(), fs::path("/var/tmp/cache-test/orvane/tiles"));
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
    // The XDG rules tell programs to ignore a relative path, so the result must be the folder
    // below the home directory.
    const auto fallback = default_tile_cache_base();
    ASSERT_TRUE(fallback);
    EXPECT_TRUE(fallback->string().ends_with("/.cache/orvane/tiles"));
    // Unset and empty are different states, so a variable that was not there before is removed,
    // not set to an empty string.
    if (saved) {
        ::setenv("XDG_CACHE_HOME", before.c_str(), 1);
    } else {
        ::unsetenv("XDG_CACHE_HOME");
    }
}

TEST(TileImage, OnlyTileSizedPngAndJpegBodiesDecode) {
    struct Case {
        std::string name;
        std::string bytes;
        bool decodes;
    };
    // One good image serves several cases. Cut in half it fails to decode; followed by 1 MiB of
    // zeros its picture is still whole, so only the size limit can refuse it.
    const std::string png = testing::make_tile_png(3, 1, 2);
    const Case cases[] = {
        {"256 png", png, true},
        {"512 png, scaled", testing::make_tile_png(3, 1, 2, 512), true},
        {"200 png", testing::make_tile_png(3, 1, 2, 200), false},
        {"truncated", png.substr(0, png.size() / 2), false},
        {"text", "<html>rate limited</html>", false},
        {"empty", "", false},
        {"over 1 MiB", png + std::string(1u << 20, '\0'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode_tile_image(c.bytes);
        EXPECT_EQ(image.has_value(), c.decodes);
        if (image) {
            EXPECT_EQ(image->width, 256);
            EXPECT_EQ(image->height, 256);
            // Four bytes a pixel, 262144 in all, for the 512 px image as well: it is scaled down,
            // while 200 px is refused.
            EXPECT_EQ(image->pixels.size(), 256u * 256 * 4);
        }
    }
}

TEST(TileExpiry, HeadersCountButNeverLessThanSevenDays) {
    // A fixed present, 14 Nov 2023 22:13:20 GMT, keeps the results exact. The Date header in the
    // table is three days ahead of it, so Expires less Date gives 30 days (720h) where Expires
    // less now would give 33.
    const auto now = std::chrono::system_clock::from_time_t(1'700'000'000);
    const auto week = std::chrono::system_clock::duration(kMinTileFreshness);
    struct Case {
        std::vector<HttpHeader> headers;
        std::chrono::system_clock::duration lifetime;
    };
    // A lifetime below a week is raised to a week: 60 seconds becomes seven days. Longer ones are
    // kept: 2592000 s is 30 days and 1209600 s is 14 days (336h). Values that cannot be parsed
    // count as no header, and header names match in any case.
    const Case cases[] = {
        {{}, week},
        {{{"Cache-Control", "max-age=60"}}, week},
        {{{"cache-control", "public, max-age=2592000"}}, std::chrono::seconds(2592000)},
        {{{"Cache-Control", "max-age=oops"}}, week},
        // 30 days after the server's Date, whatever the local clock says.
        {{{"Expires", "Sun, 17 Dec 2023 22:13:20 GMT"}, {"Date", "Fri, 17 Nov 2023 22:13:20 GMT"}}, 720h},
        {{{"Expires", "0"}}, week},
        // max-age wins over Expires.
        {{{"Expires", "Sun, 17 Dec 2023 22:13:20 GMT"}, {"Cache-Control", "max-age=1209600"}}, 336h},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tile_expiry_from_headers(cases[i].headers, now) - now, cases[i].lifetime);
    }
}

TEST(TileDiskCache, KeepsTilesPrivatelyAndReadsThemBack) {
    auto dir = testing::make_test_dir();
    const TileDiskCache cache(dir.path() / "tiles" / "abc");
    const TileKey key{12, 2133, 1445};
    // The folder does not exist yet; a read then finds nothing and is not an error.
    EXPECT_FALSE(cache.read(key));
    const CachedTileMeta meta{std::chrono::system_clock::from_time_t(1'800'000'000), "\"v1\"",
                              "Sat, 01 Jan 2022 00:00:00 GMT"};
    ASSERT_TRUE(cache.write(key, "png bytes", meta));
    auto back = cache.read(key);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bytes, "png bytes");
    EXPECT_EQ(back->meta.expires_at, meta.expires_at);
    EXPECT_EQ(back->meta.etag, "\"v1\"");
    EXPECT_EQ(back->meta.last_modified, meta.last_modified);

    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "tiles/abc/12/2133/1445.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Each level counts, not only the last: every folder the cache had to create on the way must
    // be closed to other users.
    for (const char* folder : {"tiles", "tiles/abc", "tiles/abc/12", "tiles/abc/12/2133"}) {
        SCOPED_TRACE(folder);
        ASSERT_EQ(::stat((dir.path() / folder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }

    // A revalidation header value with a line break cannot smuggle a second header back.
    ASSERT_TRUE(cache.write_meta(key, {meta.expires_at, "\"v2\"\r\nX-Evil: 1", ""}));
    // The line break is dropped and the rest joined to the value, so the stored text stays on one
    // line and reads back as a single ETag.
    EXPECT_EQ(cache.read(key)->meta.etag, "\"v2\"X-Evil: 1");
    cache.remove(key);
    EXPECT_FALSE(cache.read(key));
}

TEST(TileDiskCache, PruneRemovesTheOldestTilesOfEverySource) {
    auto dir = testing::make_test_dir();
    const fs::path base = dir.path() / "tiles";
    const TileDiskCache a(base / "a"), b(base / "b");
    const CachedTileMeta meta{std::chrono::system_clock::from_time_t(1'800'000'000), "", ""};
    const std::string body(1000, 'p');
    for (uint32_t i = 0; i < 6; ++i) {
        // Even numbers go to b and odd ones to a, so that age alternates between the two sources.
        // Tile 0 is given the oldest write time, ten minutes ago, and tile 5 the newest.
        ASSERT_TRUE((i % 2 ? a : b).write({5, i, 0}, body, meta));
        // Distinct write times, oldest first.
        fs::last_write_time((i % 2 ? a : b).root() / "5" / std::to_string(i) / "0.png",
                            fs::file_time_type::clock::now() - std::chrono::minutes(10 - i));
    }
    // Room for four tiles of 1000 bytes with 30 bytes each to spare for metadata. Five bodies
    // alone would exceed the 4120 bytes, so tiles 0 and 1 must go, one from each source; a limit
    // applied to each source separately would remove neither.
    TileDiskCache::prune(base, 4 * 1030);
    for (uint32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((i % 2 ? a : b).read({5, i, 0}).has_value(), i >= 2);
    }
    TileDiskCache::prune(dir.path() / "missing", 0);  // nothing to walk
}

TEST(WebMercator, ProjectsAndInvertsOnTheTileGrid) {
    const WorldPoint origin = project_to_world(0, 0);
    EXPECT_DOUBLE_EQ(origin.x, 0.5);
    EXPECT_NEAR(origin.y, 0.5, 1e-15);
    const WorldPoint top = project_to_world(89.9, -180);
    // The square map ends near latitude 85.05, so 89.9 would otherwise project to a negative y.
    EXPECT_NEAR(top.y, 0.0, 1e-9);  // held at the square's edge
    EXPECT_DOUBLE_EQ(top.x, 0.0);
    const WorldPoint p = project_to_world(47.3769, 8.5417);
    EXPECT_NEAR(world_y_to_latitude(p.y), 47.3769, 1e-9);
    EXPECT_NEAR(world_x_to_longitude(p.x), 8.5417, 1e-9);
    // Two whole turns to the east are the same place, so x is wrapped back into the world before
    // it is converted.
    EXPECT_NEAR(world_x_to_longitude(p.x + 2), 8.5417, 1e-9);
    // Zoom 13 has 2^13 = 8192 tiles along each side, each 256 points wide.
    EXPECT_DOUBLE_EQ(world_size_points(13), 256.0 * 8192);
}

}  // namespace
}  // namespace orvane::platform
