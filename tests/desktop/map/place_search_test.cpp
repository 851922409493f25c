/*
 * Runs place searches against an HTTP server on loopback and checks both what is sent and how
 * replies and failures come back. Blank text and coordinates are answered without a request, while
 * other text goes to the server. Its reply becomes a list of hits, or an error whose prefix tells
 * a failed exchange from an unreadable reply. A test sets the fake's status, body or stall flag
 * first, then searches, then looks at the result and the recorded requests. The last test uses no
 * server and checks how the base address is chosen from the environment.
 */
#include "desktop/map/place_search.hpp"

#include "support/fake_http_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;

// A geocoder on loopback that records each request and answers with a fixed reply.
struct FakeGeocoder {
    testing::FakeHttpServer http;
    // Guards targets and user_agents, which the server's handler fills while the test reads them.
    // The status and body are set only while no request is in flight.
    std::mutex mutex;
    std::vector<std::string> targets;
    std::vector<std::string> user_agents;
    int status = 200;
    std::string body = "[]";
    // Atomic because the test flips it while a handler is looping on it.
    std::atomic<bool> stall{false};

    FakeGeocoder() {
        http.server().Get("/search", [this](const httplib::Request& request, httplib::Response& response) {
            {
                // The lock covers the recording alone, so a stalled handler does not block
                // requests(), and a request that is never answered is still counted.
                std::lock_guard lock(mutex);
                targets.push_back(request.target);
                user_agents.push_back(request.get_header_value("User-Agent"));
            }
            while (stall) std::this_thread::sleep_for(5ms);
            response.status = status;
            response.set_content(body, "application/json");
        });
        http.start();
    }
    ~FakeGeocoder() {
        // Lets a handler leave its loop before the server is stopped.
        stall = false;
        http.stop();
    }
    PlaceSearchOptions options() const { return PlaceSearchOptions{http.base_url(), 5s}; }
    std::size_t requests() {
        std::lock_guard lock(mutex);
        return targets.size();
    }
};

TEST(PlaceSearch, CoordinatesAnswerAtOnceAndEverythingElseGoesToTheService) {
    FakeGeocoder peer;
    struct Case {
        const char* query;
        bool coordinates;
        double latitude = 0, longitude = 0;
        const char* label = "";
    };
    // Latitude comes first and is never swapped by guesswork: "8.5417, 47.3769" stays in that
    // order. A comma or semicolon separates the numbers, and outer spaces, a plus sign and an
    // exponent are accepted. The label is rewritten with five decimals, so "  +45.5 ,-73.25e0 "
    // gives "45.50000, -73.25000". The limits -90 and 180 still count as coordinates, but 91 does
    // not, and such text is searched for as a name instead of being refused.
    const Case cases[] = {
        {"47.3769; 8.5417", true, 47.3769, 8.5417, "47.37690, 8.54170"},
        {"8.5417, 47.3769", true, 8.5417, 47.3769, "8.54170, 47.37690"},
        {"  +45.5 ,-73.25e0 ", true, 45.5, -73.25, "45.50000, -73.25000"},
        {"-90, 180", true, -90, 180, "-90.00000, 180.00000"},
        {"91, 10", false},
        {"1, 2, 3", false},
        {"0x10, 5", false},
        {"inf, 5", false},
        {"nan, 5", false},
        {"4 7, 8", false},
        {"+-4, 8", false},
        {"Zurich", false},
    };
    std::size_t expected_requests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto result = search_place(c.query, peer.options());
        ASSERT_TRUE(result) << result.error();
        if (c.coordinates) {
            ASSERT_EQ(result->size(), 1u);
            EXPECT_EQ(result->front(), (PlaceSearchResult{c.label, c.latitude, c.longitude}));
        } else {
            // The fake's default reply is an empty list, so the empty result alone proves little;
            // the request count shows that the service was asked.
            ++expected_requests;
            EXPECT_TRUE(result->empty());
        }
        EXPECT_EQ(peer.requests(), expected_requests) << "only a query that is not coordinates leaves the machine";
    }
    // Blank text is a success with no hits, not an error.
    auto blank = search_place("   ", peer.options());
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->empty());
    EXPECT_EQ(peer.requests(), expected_requests);
}

TEST(PlaceSearch, TheRequestCarriesTheFormEncodedQueryAndTheUserAgent) {
    FakeGeocoder peer;
    // Trimming comes before encoding, so the outer spaces leave no plus signs. The é is sent as
    // its two UTF-8 bytes, and an unescaped ampersand would end the q parameter early.
    ASSERT_TRUE(search_place("  Café & Bar 9/10  ", peer.options()));
    // The vectors are read directly here, so the test takes the lock itself; calling requests()
    // while holding it would lock the same non-recursive mutex twice.
    std::lock_guard lock(peer.mutex);
    ASSERT_EQ(peer.targets.size(), 1u);
    EXPECT_EQ(peer.targets[0], "/search?format=jsonv2&limit=6&q=Caf%C3%A9+%26+Bar+9%2F10");
    EXPECT_EQ(peer.user_agents[0], "Orvane/0.1 (desktop video location search)");
}

TEST(PlaceSearch, RepliesAreReadStrictlyAndBadCoordinatesAreDropped) {
    FakeGeocoder peer;
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::vector<PlaceSearchResult> hits;
        // Null means the search must succeed with exactly the listed hits.
        const char* error_prefix = nullptr;
    };
    // Bad coordinate text costs only its own hit: of the four entries in the first case, latitude
    // 95.0 and "abc" drop out and two remain in order. A wrong shape, such as a numeric latitude
    // or a missing name, fails the whole reply. The error statuses come with a valid empty list,
    // so only the status can cause those failures.
    const Case cases[] = {
        {"two hits, one out of range and one unparsable",
         200,
         R"([{"display_name":"Zurich, Switzerland","lat":"47.3768866","lon":"8.5417","place_id":1},
             {"display_name":"Nowhere","lat":"95.0","lon":"8"},
             {"display_name":"Bad","lat":"abc","lon":"8"},
             {"display_name":"Z\u00fcrich HB","lat":"-47.5","lon":"+8.25"}])",
         {{"Zurich, Switzerland", 47.3768866, 8.5417}, {"Z\u00fcrich HB", -47.5, 8.25}}},
        {"only an unparsable latitude", 200, R"([{"display_name":"X","lat":"abc","lon":"8"}])", {}},
        {"an empty list", 200, "[]", {}},
        {"lat as a number", 200, R"([{"display_name":"X","lat":47.1,"lon":"8"}])", {},
         "Failed reading location search results: "},
        {"a missing name", 200, R"([{"lat":"47.1","lon":"8"}])", {}, "Failed reading location search results: "},
        {"not a list", 200, R"({"display_name":"X","lat":"1","lon":"2"})", {},
         "Failed reading location search results: "},
        {"a list holding a string", 200, R"(["X"])", {}, "Failed reading location search results: "},
        {"not JSON", 200, "<html>busy</html>", {}, "Failed reading location search results: "},
        {"service unavailable", 503, "[]", {}, "Location search failed: "},
        {"bad request", 400, "[]", {}, "Location search failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer.status = c.status;
        peer.body = c.body;
        auto result = search_place("somewhere", peer.options());
        if (c.error_prefix != nullptr) {
            ASSERT_FALSE(result);
            EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
            EXPECT_GT(result.error().size(), std::string_view(c.error_prefix).size()) << "the reason follows";
        } else {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(*result, c.hits);
        }
    }
    // The table checks just the prefix; here the status code itself must appear in the message.
    peer.status = 503;
    auto unavailable = search_place("somewhere", peer.options());
    ASSERT_FALSE(unavailable);
    EXPECT_NE(unavailable.error().find("503"), std::string::npos) << unavailable.error();

    // A label with broken UTF-8 is repaired, the hit kept.
    peer.status = 200;
    // The byte 0xFF cannot occur in UTF-8 and comes back as U+FFFD, encoded EF BF BD. It sits in
    // an ordinary literal because a raw string would keep the escape as four characters.
    peer.body = std::string(R"([{"display_name":"Lake )") + "\xff" + R"(","lat":"1","lon":"2"}])";
    auto repaired = search_place("somewhere", peer.options());
    ASSERT_TRUE(repaired) << repaired.error();
    ASSERT_EQ(repaired->size(), 1u);
    EXPECT_EQ(repaired->front().label, "Lake \xEF\xBF\xBD");

    // A reply beyond the cap is not read.
    peer.body = "[" + std::string(kPlaceSearchMaxReplyBytes + 16, ' ') + "]";
    // Spaces between brackets are a valid empty list, so the size, 18 bytes over the cap, is the
    // only reason to fail.
    auto huge = search_place("somewhere", peer.options());
    ASSERT_FALSE(huge);
    EXPECT_TRUE(huge.error().starts_with("Failed reading location search results: ")) << huge.error();
}

TEST(PlaceSearch, APeerThatNeverAnswersTimesOutAndNoPeerFailsTheSearch) {
    FakeGeocoder peer;
    peer.stall = true;
    PlaceSearchOptions options = peer.options();
    // The 4 s bound below leaves slack for a slow machine but stays under the 5 s from options(),
    // so an ignored timeout would be noticed.
    options.timeout = 300ms;
    const auto started = std::chrono::steady_clock::now();
    auto result = search_place("somewhere", options);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Location search failed: ")) << result.error();
    peer.stall = false;

    // Nothing is expected to listen on this port, so the connection fails outright and must give
    // the same prefix as a timeout.
    options.base_url = "http://127.0.0.1:1";
    auto refused = search_place("somewhere", options);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Location search failed: ")) << refused.error();
}

TEST(PlaceSearch, TheServiceAddressComesFromTheEnvironmentOnlyWhenSafe) {
    struct Case {
        const char* value;
        const char* base;
    };
    // Plain http is accepted here for loopback hosts only, and the host must match as a whole:
    // 127.0.0.1.evil.org merely starts like one. Outer spaces and the final slash are removed,
    // since the search path is appended to the base. A refused value falls back to the default
    // without an error.
    const Case cases[] = {
        {"  https://geo.example.org/  ", "https://geo.example.org"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://localhost:9", "http://localhost:9"},
        {"http://geo.example.org", "https://nominatim.openstreetmap.org"},
        {"http://127.0.0.1.evil.org", "https://nominatim.openstreetmap.org"},
        {"ftp://geo.example.org", "https://nominatim.openstreetmap.org"},
        {"https://geo.example.org/?x=1", "https://nominatim.openstreetmap.org"},
        {"", "https://nominatim.openstreetmap.org"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ::setenv("ORVANE_GEOCODER_URL", c.value, 1);
        EXPECT_EQ(place_search_options_from_environment().base_url, c.base);
    }
    ::unsetenv("ORVANE_GEOCODER_URL");
    // An unset variable acts like the empty one in the table, and the timeout has its own default.
    EXPECT_EQ(place_search_options_from_environment().base_url, kDefaultGeocoderUrl);
    EXPECT_EQ(place_search_options_from_environment().timeout, 30s);
}

}  // namespace
}  // namespace orvane::desktop
