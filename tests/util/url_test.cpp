/*
 * Checks adding query pairs to a URL, reducing a URL to its origin, and reading its scheme. Each
 * helper returns either text or an error, so the tests assert success before comparing. The table
 * rows use full URLs, because the results are normalized and not just cut from the input.
 */
#include "util/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

// The first pair is joined with & if a query exists and with ? if not, and a bare host gains a /
// first. In the value, a space becomes + and & becomes %26, so it cannot start another pair.
TEST(Url, QueryPairsFollowAnExistingQueryAndTheirValuesAreFormEncoded) {
    struct Case {
        std::string url;
        std::string want;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8123/api/latest-version?x=1", "http://127.0.0.1:8123/api/latest-version?x=1&v=2026.57.0&p=a+b%26c"},
        {"https://updates.test/api/latest-version", "https://updates.test/api/latest-version?v=2026.57.0&p=a+b%26c"},
        {"https://updates.test", "https://updates.test/?v=2026.57.0&p=a+b%26c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = url_with_query_pairs(c.url, {{"v", "2026.57.0"}, {"p", "a b&c"}});
        ASSERT_TRUE(url) << url.error();
        EXPECT_EQ(*url, c.want);
    }
}

// Port 443 is dropped for https and 80 for http, while 8443 stays. User info, path, query and
// fragment go, but an IPv6 host keeps its brackets.
TEST(Url, TheOriginHasSchemeHostAndOnlyAPortThatIsNotTheDefault) {
    struct Case {
        std::string url;
        std::string want;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8123/api/latest-version?x=1", "http://127.0.0.1:8123"},
        {"https://updates.test:443/a/b", "https://updates.test"},
        {"http://updates.test:80", "http://updates.test"},
        {"https://updates.test:8443/", "https://updates.test:8443"},
        {"http://user:secret@[::1]:9000/x#frag", "http://[::1]:9000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto origin = url_origin(c.url);
        ASSERT_TRUE(origin) << origin.error();
        EXPECT_EQ(*origin, c.want);
    }
}

TEST(Url, TextThatIsNotAUrlFailsWithTheParsersReason) {
    for (const std::string& text : std::vector<std::string>{"", "not a url", "http://", std::string("http://a\0b/", 11)}) {
        SCOPED_TRACE(text);
        auto origin = url_origin(text);
        ASSERT_FALSE(origin);
        EXPECT_FALSE(origin.error().empty());
        EXPECT_FALSE(url_with_query_pairs(text, {{"a", "1"}}));
    }
    // A file URL has no host yet still parses, and its scheme comes back in lower case.
    auto scheme = url_scheme("FILE:///etc/passwd");
    ASSERT_TRUE(scheme) << scheme.error();
    EXPECT_EQ(*scheme, "file");
}

}  // namespace
}  // namespace orvane
