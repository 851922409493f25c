// The update check against a fake update service on loopback: the request on the wire, the
// reply's strict reading, the error texts; the version comparison, the update-check URL
// and the download address.
#include "desktop/updates/update_check.hpp"

#include "support/fake_update_service.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;

// Checks the update check from its pure parts outward: version comparison, URL choice, the request
// as the fake service sees it, strict reading of the reply, and the address a download opens at.
// The wire tests put a reply in the fake service, call run_update_check with its URL and then read
// either the parsed reply or the error text. Where a limit has to be seen or shortened, the build
// and send steps are called separately. Failures come back as error values whose opening words
// tell a failed request, an HTTP status and an invalid reply apart.
TEST(UpdateCheck, VersionsAreComparedPartByPartAgainstTheRunningVersion) {
    struct Case {
        const char* candidate;
        bool newer;
    };
    // The running version is 2026.57.0. Missing parts count as 0, so 2026.57 and 2026.57.0.0 are
    // equal to it and not newer, while 2026.57.0.1 wins on its fourth part. Parts are compared as
    // numbers: 057 equals 57, and the empty part in 2026..1 reads as 0, which makes that version
    // older than 2026.57.
    const Case cases[] = {
        {"2026.57.1", true},   {"2026.58", true},    {"2027", true},          {"2026.57.0.1", true},
        {"+2027", true},       {"2026.57.0", false}, {"2026.57", false},      {"2026.057.0", false},
        {"2026.57.0.0", false}, {"2026.57.x", false}, {"", false},            {"2026.56.99", false},
        // A part past 32 bits, or with a minus, counts as 0.
        {"2026.4294967296", false}, {"2026.4294967295", true}, {"2026.-58", false}, {"2026..1", false},
    };
    for (const auto& c : cases) {
        // The trace names the candidate, since a failed row would otherwise show just two
        // booleans.
        SCOPED_TRACE(c.candidate);
        EXPECT_EQ(compare_versions(c.candidate), c.newer);
    }
}

TEST(UpdateCheck, TheConfiguredUrlIsTrimmedAndABlankOneGivesTheBuiltInEndpoint) {
    const std::string builtin = "https://updates.test/api/latest-version";
    EXPECT_EQ(resolve_update_check_url(std::nullopt, builtin), builtin);
    EXPECT_EQ(resolve_update_check_url("   \t", builtin), builtin);
    // These bytes are not valid UTF-8. Such a value is treated like a blank one and is not passed
    // on to fail later as a bad URL.
    EXPECT_EQ(resolve_update_check_url("\xff\xfe", builtin), builtin) << "not text";
    EXPECT_EQ(resolve_update_check_url(" http://127.0.0.1:9/api/latest-version\n", builtin),
              "http://127.0.0.1:9/api/latest-version");
    EXPECT_EQ(resolve_update_check_url("   ", ""), "") << "a build without a service has none";
    auto none = run_update_check("");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Update check request failed: no update service is configured");
}

TEST(UpdateCheck, TheRequestCarriesTheVersionPlatformAndUserAgentAfterAnExistingQuery) {
    testing::FakeUpdateService service;
    service.reply(200, R"({"latest":{"version":"2026.58.0","summary":"Faster scans","changes":["a","b"],
                           "download":{"path":"/dl/x","size":"42 MB"}},"updateAvailable":true})");
    // The URL already has a query, so the check's own parameters must be appended with an
    // ampersand. A second question mark would turn them into part of the channel value.
    auto reply = run_update_check(service.url("?channel=beta"));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->update_available);
    EXPECT_EQ(reply->latest.version, "2026.58.0");
    EXPECT_EQ(reply->latest.changes, (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(reply->latest.download);
    EXPECT_EQ(reply->latest.download->size, "42 MB");
    // One call must make exactly one request; the size is asserted before seen[0] is read.
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/api/latest-version?channel=beta&current_version=2026.57.0&platform=linux");
    EXPECT_EQ(seen[0].user_agent, "Orvane/2026.57.0");

    // The time limits cannot be seen on the wire, so the request is built here without being sent
    // and its fields are read directly.
    auto request = build_update_check_request(service.url());
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->timeout, 5s) << "one limit on the whole exchange";
    // Connecting is part of the whole exchange, so a connect limit above 5 s could never take
    // effect.
    EXPECT_LE(request->connect_timeout, 5s);
}

TEST(UpdateCheck, FailuresOnTheWireGiveTheirOwnTexts) {
    testing::FakeUpdateService service;
    service.reply(500, "oops");
    auto failed = run_update_check(service.url());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Update check failed with HTTP 500 Internal Server Error");

    service.reply(200, R"({"latest":{"version":"2026.58.0"}})");
    auto invalid = run_update_check(service.url());
    ASSERT_FALSE(invalid);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It leaves the parser free to add details after the field name.
    EXPECT_EQ(invalid.error().rfind("Update check response was invalid: missing field `updateAvailable`", 0), 0u)
        << invalid.error();

    // A reply held past the limit: the request's own limit is shortened, so the test is quick.
    service.hold();
    // run_update_check builds its own request, so building and sending separately is the way to
    // shorten the limit. With 200 ms the held reply times out without waiting out the usual 5 s.
    auto request = build_update_check_request(service.url());
    ASSERT_TRUE(request);
    request->timeout = 200ms;
    auto late = send_update_check(*request);
    // The reply is released before the assertions, because a failing ASSERT leaves the test at
    // once and would skip this call.
    service.release();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().rfind("Update check request failed: ", 0), 0u) << late.error();
    // The text must be longer than its prefix, so a cause has to follow it. The wording of that
    // cause is left open.
    EXPECT_GT(late.error().size(), std::string("Update check request failed: ").size());

    // The three addresses fail for different reasons: no URL at all, no host, and a scheme the
    // check does not accept. All of them are reported as failed requests.
    for (const std::string url : {"not a url", "http://", "ftp://127.0.0.1/api/latest-version"}) {
        SCOPED_TRACE(url);
        auto bad = run_update_check(url);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().rfind("Update check request failed: ", 0), 0u) << bad.error();
        EXPECT_GT(bad.error().size(), std::string("Update check request failed: ").size());
    }
}

TEST(UpdateCheck, TheReplyIsReadStrictly) {
    struct Case {
        const char* body;
        const char* error;  //!< what the invalid-response text holds; null for a valid reply
    };
    // Unknown fields are ignored, and the reply may also be an array holding the release and then
    // the flag. Null is accepted for download, date and summary, but not for the changes list,
    // which may be left out yet not be null. A repeated field is an error; the last one does not
    // win.
    const Case cases[] = {
        {R"({"latest":{"version":"1"},"updateAvailable":false})", nullptr},
        {R"({"latest":{"version":"1","download":null},"updateAvailable":true,"other":[1,{"x":2}]})", nullptr},
        {R"([{"version":"1","changes":[],"limitations":["slow"]},true])", nullptr},
        {R"({"updateAvailable":true,"latest":{"version":"1","date":null,"summary":null}})", nullptr},
        {R"({"latest":{},"updateAvailable":true})", "missing field `version`"},
        {R"({"latest":{"version":"1","changes":null},"updateAvailable":true})", "invalid type: null"},
        {R"({"latest":{"version":"1"},"updateAvailable":true,"updateAvailable":false})", "duplicate field `updateAvailable`"},
        {R"({"latest":{"version":1},"updateAvailable":true})", "invalid type"},
        {R"({"latest":{"version":"1"},"updateAvailable":"yes"})", "invalid type"},
        {R"([{"version":"1"}])", ""},
        {"<html>busy</html>", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto reply = parse_update_check_response(c.body);
        if (c.error == nullptr) {
            // reply.error() is evaluated only when the expectation fails, so a valid reply is
            // never asked for its error.
            EXPECT_TRUE(reply) << reply.error();
            continue;
        }
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().rfind("Update check response was invalid: ", 0), 0u) << reply.error();
        EXPECT_NE(reply.error().find(c.error), std::string::npos) << reply.error();
    }
    auto minimal = parse_update_check_response(R"({"latest":{"version":"1"},"updateAvailable":true})");
    ASSERT_TRUE(minimal);
    // The expected release sets the version alone and leaves the other members at their defaults.
    // Comparing whole objects therefore shows that absent fields add nothing.
    EXPECT_EQ(minimal->latest, UpdateCheckLatestRelease{"1"}) << "no date, summary, changes, limitations or download";
}

TEST(UpdateCheck, ADownloadPathOpensAsAWholeUrlOrJoinedToTheServiceOrigin) {
    const std::string check = "http://127.0.0.1:8123/api/latest-version?x=1";
    const std::string endpoint = "https://updates.test/api/latest-version";
    struct Case {
        const char* path;
        std::optional<std::string> configured;
        std::string endpoint;
        std::string origin;
        std::optional<std::string> want;  //!< none: refused
    };
    // A usable configured URL wins over the endpoint; a blank or unreadable one falls back to it.
    // A configured ftp URL is readable but refused, with no fallback. A path that is itself an
    // https URL is kept whole, whereas file and javascript addresses are refused even though a
    // good origin is at hand.
    const Case cases[] = {
        {"/dl/x", check, endpoint, "", "http://127.0.0.1:8123/dl/x"},
        {"dl/x", check, endpoint, "", "http://127.0.0.1:8123/dl/x"},
        {"https://cdn.test/orvane-2026.58.0.tar.gz", check, endpoint, "", "https://cdn.test/orvane-2026.58.0.tar.gz"},
        {"/dl/x", "  " + check + "  ", endpoint, "", "http://127.0.0.1:8123/dl/x"},
        {"/dl/x", "not a url", endpoint, "", "https://updates.test/dl/x"},
        {"/dl/x", "   ", endpoint, "", "https://updates.test/dl/x"},
        {"dl/x", std::nullopt, "", "https://bare.test", "https://bare.test/dl/x"},
        {"/dl/x", std::nullopt, "", "", std::nullopt},
        {"file:///etc/passwd", check, endpoint, "", std::nullopt},
        {"javascript:x", check, endpoint, "", std::nullopt},
        {"/dl/x", "ftp://127.0.0.1/api", endpoint, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " with " + c.configured.value_or("(unset)"));
        auto address = resolve_update_download_address(c.path, c.configured, c.endpoint, c.origin);
        if (c.want) {
            ASSERT_TRUE(address) << address.error();
            EXPECT_EQ(*address, *c.want);
        } else {
            // An unexpected success prints the address that should have been refused.
            EXPECT_FALSE(address) << *address;
        }
    }
}

}  // namespace
}  // namespace orvane::desktop
