/*
 * Asks the update service whether a newer release exists and works out where a download lives. A
 * check picks its URL (the configured one before the built-in one), builds a GET request with the
 * version and platform in the query, sends it and parses the JSON reply. Each step returns a
 * `Result` whose error text is ready to show, and `run_update_check` chains them and turns
 * exceptions into errors as well. Version comparison and download address resolution stand apart
 * from that chain and touch no network.
 */
#include "desktop/updates/update_check.hpp"

#include "desktop/app.hpp"
#include "util/env.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#ifndef ORVANE_UPDATE_SERVICE_ORIGIN
#define ORVANE_UPDATE_SERVICE_ORIGIN ""
#endif

namespace orvane::desktop {
namespace {

// The prefixes tell the failing stage apart: no usable request or no reply, a reply with a bad
// status, or a body that does not parse. The detail is appended directly, hence the space at the
// end of each.
constexpr std::string_view kUpdateCheckRequestFailed = "Update check request failed: ";
constexpr std::string_view kUpdateCheckHttpFailed = "Update check failed with HTTP ";
constexpr std::string_view kResponseInvalid = "Update check response was invalid: ";

//! A reply larger than this is not an update record.
constexpr std::uint64_t kMaxReplyBytes = 1u << 20;

// Splits at every dot and keeps empty parts, so "1..2" gives "1", "" and "2", and an empty text
// gives one empty part. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split_version(std::string_view text) {
    std::vector<std::string_view> parts;
    while (true) {
        const size_t dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

// Reads one part as a number, with one leading plus sign allowed. Whatever is not a plain number
// counts as 0: "7" gives 7, but "7b", "" and 4294967296 give 0.
std::uint32_t version_part_value(std::string_view part) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps the 64-bit value far from wrapping, however long the part
        // is.
        if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
    }
    return static_cast<std::uint32_t>(value);
}

bool is_http_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

//! The configured value trimmed, when it is text and not blank.
std::optional<std::string> configured_text(const std::optional<std::string>& configured) {
    // A value that is blank or not valid UTF-8 counts as not set, so callers fall back to the
    // built-in service and report no error.
    if (!configured || !is_valid_utf8(*configured)) return std::nullopt;
    const std::string_view trimmed = trim(*configured);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

//! "scheme:" at the start of `text` (RFC 3986), without the colon.
std::optional<std::string_view> leading_scheme(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(text[0])) return std::nullopt;
    // A character that no scheme may hold ends the search, so a colon later in a path is not taken
    // for one: "files/a:b" stops at the slash and has no scheme.
    for (size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return text.substr(0, colon);
}

// The order matters: the parser tells the fields apart by their index in this table, 0 for
// `latest` and 1 for `updateAvailable`.
constexpr std::array<JsonField, 2> kResponseFields = {{{"latest", true}, {"updateAvailable", true}}};
constexpr JsonStructShape kResponseShape{"struct UpdateCheckResponse", kResponseFields, true};

}  // namespace

// True only when `candidate` is strictly newer than this program. Parts are compared as numbers
// from the left and the first difference decides, so 1.10 beats 1.9. A missing part counts as 0,
// which makes 2 and 2.0 equal and the result false.
bool compare_versions(std::string_view candidate) {
    const auto ours = split_version(kAppVersion);
    const auto theirs = split_version(candidate);
    const size_t count = std::max(ours.size(), theirs.size());
    for (size_t i = 0; i < count; ++i) {
        const std::uint32_t a = i < theirs.size() ? version_part_value(theirs[i]) : 0;
        const std::uint32_t b = i < ours.size() ? version_part_value(ours[i]) : 0;
        if (a != b) return a > b;
    }
    return false;
}

std::string_view builtin_update_service_origin() { return ORVANE_UPDATE_SERVICE_ORIGIN; }

std::string builtin_update_check_endpoint() {
    const std::string_view origin = builtin_update_service_origin();
    // An empty origin must give an empty endpoint, not a bare path, because the request builder
    // recognises a missing service by the empty URL.
    if (origin.empty()) return {};
    return std::string(origin) + std::string(kUpdateCheckPath);
}

// The configured text is returned trimmed but otherwise unchecked; a bad URL or scheme is refused
// later, when the request is built.
std::string resolve_update_check_url(const std::optional<std::string>& configured, std::string_view builtin_endpoint) {
    if (auto text = configured_text(configured)) return *text;
    return std::string(builtin_endpoint);
}

std::string update_check_url() {
    return resolve_update_check_url(env_value("ORVANE_UPDATE_CHECK_URL"), builtin_update_check_endpoint());
}

Result<HttpRequest> build_update_check_request(std::string_view url) {
    if (url.empty()) return fail(std::string(kUpdateCheckRequestFailed) + "no update service is configured");
    auto full = url_with_query_pairs(url, {{"current_version", std::string(kAppVersion)},
                                           {"platform", std::string(kUpdateCheckPlatform)}});
    if (!full) return fail(std::string(kUpdateCheckRequestFailed) + full.error());
    // Only the web service is asked, never a file or another protocol.
    auto scheme = url_scheme(*full);
    // The test runs on the finished URL, the one that is sent, so a configured value is held to it
    // as much as the built-in one.
    if (!scheme || !is_http_scheme(*scheme)) {
        return fail(std::string(kUpdateCheckRequestFailed) + "the URL's scheme is not http or https");
    }
    HttpRequest request;
    request.method = "GET";
    request.url = std::move(*full);
    request.headers.push_back({"User-Agent", "Orvane/" + std::string(kAppVersion)});
    // Connecting and the whole exchange share one limit, so a slow connection leaves less time for
    // the reply.
    request.connect_timeout = kUpdateCheckTimeout;
    request.timeout = kUpdateCheckTimeout;
    request.max_response_bytes = kMaxReplyBytes;
    return request;
}

Result<UpdateCheckResponse> parse_update_check_response(std::string_view body) {
    auto parsed = json_read_document(body, [](JsonReader& reader) -> Result<UpdateCheckResponse> {
        UpdateCheckResponse response;
        // The callback runs with the index of the field being read and must consume its value from
        // the reader; an error from either field ends up in the status tested below.
        Status status = json_read_struct(reader, kResponseShape, [&](size_t index) -> Status {
            if (index == 0) return json_assign(response.latest, read_update_check_latest_release(reader));
            return json_assign(response.update_available, reader.read_bool());
        });
        if (!status) return fail(status.error());
        return response;
    });
    if (!parsed) return fail(std::string(kResponseInvalid) + parsed.error());
    return parsed;
}

Result<UpdateCheckResponse> send_update_check(const HttpRequest& request) {
    auto response = http_send(request);
    if (!response) return fail(std::string(kUpdateCheckRequestFailed) + response.error());
    // A status outside 200 to 299 is an error, a redirect handed back by the client included, and
    // its body is never parsed.
    if (response->status < 200 || response->status > 299) {
        return fail(std::string(kUpdateCheckHttpFailed) + http_status_text(response->status));
    }
    return parse_update_check_response(response->body);
}

Result<UpdateCheckResponse> run_update_check(std::string_view url, std::function<bool()> stop) {
    try {
        auto request = build_update_check_request(url);
        // Errors of the inner steps already carry their prefix and pass through unchanged; only
        // the exception text below needs one.
        if (!request) return fail(request.error());
        request->stop_requested = std::move(stop);
        return send_update_check(*request);
    } catch (const std::exception& e) {
        // A job that throws never reports, and the check would stay "in progress".
        return fail(std::string(kUpdateCheckRequestFailed) + e.what());
    }
}

// An http or https address is kept as it is, another scheme is refused, and the rest is treated as
// a path on the update service. Its origin comes from the configured check URL, else from the
// built-in endpoint, else from the built-in origin.
Result<std::string> resolve_update_download_address(std::string_view path,
                                                    const std::optional<std::string>& configured_check_url,
                                                    std::string_view builtin_endpoint,
                                                    std::string_view builtin_origin) {
    std::string address;
    if (path.starts_with("http://") || path.starts_with("https://")) {
        address = std::string(path);
    } else if (auto scheme = leading_scheme(path)) {
        // Lower-casing lets "HTTPS:" through, which the case-sensitive prefix test above misses.
        if (!is_http_scheme(to_ascii_lower(*scheme))) return fail("the address is not http or https");
        address = std::string(path);
    } else {
        std::optional<std::string> origin;
        if (auto configured = configured_text(configured_check_url)) {
            // A configured URL without a readable origin is no error here; the search goes on with
            // the built-in values.
            if (auto o = url_origin(*configured)) origin = std::move(*o);
        }
        if (!origin && !builtin_endpoint.empty()) {
            if (auto o = url_origin(builtin_endpoint)) origin = std::move(*o);
        }
        if (!origin && !builtin_origin.empty()) origin = std::string(builtin_origin);
        if (!origin) return fail("no update service is configured");
        // Exactly one slash is supplied when the path lacks it: "files/a.zip" is joined as
        // "/files/a.zip".
        address = *origin + (path.starts_with('/') ? "" : "/") + std::string(path);
    }
    // The result is tested again whichever branch built it, because an origin taken from the
    // configured URL has not had its scheme checked so far.
    auto scheme = url_scheme(address);
    if (!scheme) return fail(scheme.error());
    if (!is_http_scheme(*scheme)) return fail("the address is not http or https");
    return address;
}

}  // namespace orvane::desktop
