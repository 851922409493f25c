/*
 * Builds and takes apart URLs with curl's URL API, called through the table that loaded_curl
 * returns. Each public function first calls parse, which checks that curl could be loaded before
 * anything touches that table, and then changes or reads the resulting handle. Errors from curl
 * come back as its own text.
 */
#include "util/url.hpp"

#include "util/curl_functions.hpp"

#include <memory>

namespace orvane {
namespace {


// A handle exists only after parse has found curl loaded, so the table is there when this runs.
struct UrlDeleter {
    void operator()(CURLU* url) const { loaded_curl().curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlTextDeleter {
    void operator()(char* text) const { loaded_curl().curl_free(text); }
};

Result<UrlHandle> parse(std::string_view text) {
    if (auto loaded = curl_functions(); !loaded) return fail(loaded.error());
    UrlHandle url(loaded_curl().curl_url());
    if (!url) return fail("cannot allocate a URL");
    // curl takes a C string: a NUL inside would silently cut the URL short.
    if (text.find('\0') != std::string_view::npos) return fail("the URL holds a NUL byte");
    const std::string owned(text);
    // With no flags, a text without a scheme is refused instead of having one guessed.
    if (CURLUcode code = loaded_curl().curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0); code != CURLUE_OK) {
        return fail(loaded_curl().curl_url_strerror(code));
    }
    return url;
}

// curl allocates the text it returns, so it is copied and then released with curl_free.
Result<std::string> part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
    char* raw = nullptr;
    if (CURLUcode code = loaded_curl().curl_url_get(url, which, &raw, flags); code != CURLUE_OK) {
        return fail(loaded_curl().curl_url_strerror(code));
    }
    std::unique_ptr<char, CurlTextDeleter> text(raw);
    return std::string(text.get());
}

}  // namespace

Result<std::string> url_with_query_pairs(std::string_view text,
                                         const std::vector<std::pair<std::string, std::string>>& pairs) {
    auto url = parse(text);
    if (!url) return fail(url.error());
    // Pairs are added in order after any query already there, so a repeated name appears twice. A
    // value "a&b" is written as "a%26b" and cannot start another pair.
    for (const auto& [name, value] : pairs) {
        // With URLENCODE, curl encodes what follows the first "=".
        const std::string pair = name + "=" + value;
        if (CURLUcode code =
                loaded_curl().curl_url_set(url->get(), CURLUPART_QUERY, pair.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE);
            code != CURLUE_OK) {
            return fail(loaded_curl().curl_url_strerror(code));
        }
    }
    return part(url->get(), CURLUPART_URL);
}

Result<std::string> url_scheme(std::string_view text) {
    auto url = parse(text);
    if (!url) return fail(url.error());
    return part(url->get(), CURLUPART_SCHEME);
}

Result<std::string> url_origin(std::string_view text) {
    auto url = parse(text);
    if (!url) return fail(url.error());
    auto scheme = part(url->get(), CURLUPART_SCHEME);
    if (!scheme) return scheme;
    auto host = part(url->get(), CURLUPART_HOST);
    if (!host) return host;
    // User name, path and query are left out. An IPv6 host comes with its brackets, so a port can
    // follow it: for https, 8443 is added and 443 is not.
    std::string origin = *scheme + "://" + *host;
    // Without a port, or with the scheme's default one, curl reports no port.
    if (auto port = part(url->get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) origin += ":" + *port;
    return origin;
}

}  // namespace orvane
