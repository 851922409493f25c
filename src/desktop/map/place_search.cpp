/*
 * Turns the text of a place query into a list of labelled coordinates. A query that reads as a
 * coordinate pair is answered at once, without a request; other text goes as one HTTP GET to the
 * geocoder, whose JSON reply is checked element by element and then filtered by coordinate. The
 * same strict number parser serves the typed pair and the reply. The service address comes from
 * the environment when it passes the URL checks, else from the default, and is read anew for each
 * search that is given no options.
 */
#include "desktop/map/place_search.hpp"

#include "desktop/details/location_editor.hpp"
#include "platform/map_view.hpp"
#include "util/env.hpp"
#include "util/http_client.hpp"
#include "util/text.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace orvane::desktop {
namespace {

// What the HTTP client says when a reply passes max_response_bytes.
constexpr std::string_view kReplyTooLarge = "the reply body is too large";

// The authority is the part between the scheme and the first "/". "localhost:8080" and
// "[::1]:8080" pass; "localhost.example" does not, since the host must match whole.
bool is_loopback_authority(std::string_view authority) {
    // In "localhost:80@other" the real host follows the "@", yet the cut at the first ":" would
    // yield "localhost".
    if (authority.find('@') != std::string_view::npos) return false;
    // The bracketed form is tested first because its own colons would break the cut below.
    if (authority.starts_with("[::1]")) return authority.size() == 5 || authority[5] == ':';
    const std::string_view host = authority.substr(0, authority.find(':'));
    return host == "127.0.0.1" || host == "localhost";
}

bool acceptable_base_url(std::string_view url) {
    if (url.empty()) return false;
    for (const char c : url) {
        // The search path and query are appended to this URL, so a "?" or "#" already in it would
        // swallow them. Spaces and control characters are refused too.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '?' || c == '#') return false;
    }
    if (url.starts_with("https://")) return url.size() > 8 && url[8] != '/';
    if (!url.starts_with("http://")) return false;
    const std::string_view rest = url.substr(7);
    return is_loopback_authority(rest.substr(0, rest.find('/')));
}

std::string describe_status(long status) { return "HTTP status " + http_status_text(status); }

// One element of the reply: an object whose three keys are strings.
NominatimResult read_element(const nlohmann::json& element) {
    if (!element.is_object()) throw std::runtime_error("a result is not an object");
    const auto text = [&](const char* key) {
        const auto it = element.find(key);
        if (it == element.end()) throw std::runtime_error(std::string("missing field `") + key + "`");
        if (!it->is_string()) throw std::runtime_error(std::string("field `") + key + "` is not a string");
        return it->get<std::string>();
    };
    return NominatimResult{text("display_name"), text("lat"), text("lon")};
}

}  // namespace

PlaceSearchOptions place_search_options_from_environment() {
    PlaceSearchOptions options;
    if (auto value = env_value("ORVANE_GEOCODER_URL")) {
        std::string url(trim(*value));
        while (url.ends_with('/')) url.pop_back();
        // A refused value is dropped without a message and the default service stays in use.
        if (acceptable_base_url(url)) options.base_url = std::move(url);
    }
    return options;
}

std::optional<double> parse_coordinate_number(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // Without this, "+-5" would lose its plus and be read as -5.
        if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    // from_chars also reads "inf" and "nan"; only digits, a point and an exponent count here.
    const char first = text.front() == '-' && text.size() > 1 ? text[1] : text.front();
    // A lone "-" ends up here as its own first character and is refused; "-.5" is judged by its
    // point and goes on.
    if (!(first >= '0' && first <= '9') && first != '.') return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The whole text must be used up: "12.5N" stops at the "N" and is refused, as is a number out
    // of double's range such as "1e999".
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "48.8584; 2.2945" becomes latitude 48.8584 and longitude 2.2945. A pair that fails here is no
// error: search_place sends the text to the geocoder instead.
std::optional<PlaceSearchResult> parse_coordinate_query(std::string_view query) {
    std::string text(trim(query));
    for (char& c : text) {
        if (c == ';') c = ',';
    }
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const auto latitude = parse_coordinate_number(trim(std::string_view(text).substr(0, comma)));
    // Everything after the first comma must be one number, so "1,2,3" fails on "2,3".
    const auto longitude = parse_coordinate_number(trim(std::string_view(text).substr(comma + 1)));
    if (!latitude || !longitude || !platform::is_valid_map_coordinate(*latitude, *longitude)) return std::nullopt;
    return PlaceSearchResult{format_coordinates(*latitude, *longitude, 5), *latitude, *longitude};
}

std::string form_encode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned bytes keep the shift below within 0 to 15 for non-ASCII text; "é" in UTF-8 comes
    // out as "%C3%A9".
    for (const unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0f]);
        }
    }
    return out;
}

PlaceSearchOutcome search_place(const std::string& query, const PlaceSearchOptions& options) {
    const std::string trimmed(trim(query));
    if (trimmed.empty()) return std::vector<PlaceSearchResult>{};
    if (auto hit = parse_coordinate_query(trimmed)) return std::vector<PlaceSearchResult>{std::move(*hit)};

    HttpRequest request;
    request.url = options.base_url + "/search?format=jsonv2&limit=6&q=" + form_encode(trimmed);
    request.headers = {{"User-Agent", std::string(kPlaceSearchUserAgent)}, {"Accept", "application/json"}};
    request.timeout = options.timeout;
    // Connecting may not take longer than the whole request is allowed.
    request.connect_timeout = std::min(request.connect_timeout, options.timeout);
    request.max_response_bytes = kPlaceSearchMaxReplyBytes;
    auto response = http_send(request);
    if (!response) {
        // Matched by exact text, so the constant has to stay equal to the client's message;
        // otherwise the general line below is shown.
        if (response.error() == kReplyTooLarge) return fail("Failed reading location search results: " + response.error());
        return fail("Location search failed: " + response.error());
    }
    if (response->status >= 400 && response->status <= 599) {
        return fail("Location search failed: " + describe_status(response->status));
    }

    std::vector<NominatimResult> elements;
    try {
        // A label with broken UTF-8 is repaired rather than failing the whole reply.
        const nlohmann::json body = nlohmann::json::parse(utf8_lossy(response->body));
        if (!body.is_array()) throw std::runtime_error("the reply is not a list");
        elements.reserve(body.size());
        // One malformed element throws and fails the whole reply, through the same catch as broken
        // JSON.
        for (const auto& element : body) elements.push_back(read_element(element));
    } catch (const std::exception& error) {
        return fail(std::string("Failed reading location search results: ") + error.what());
    }

    std::vector<PlaceSearchResult> hits;
    for (auto& element : elements) {
        const auto latitude = parse_coordinate_number(element.lat);
        const auto longitude = parse_coordinate_number(element.lon);
        // Unlike a malformed element, one with unusable coordinates is only skipped. If none is
        // left, the result is an empty list, not an error.
        if (!latitude || !longitude || !platform::is_valid_map_coordinate(*latitude, *longitude)) continue;
        hits.push_back(PlaceSearchResult{std::move(element.display_name), *latitude, *longitude});
    }
    return hits;
}

PlaceSearchOutcome search_place(const std::string& query) {
    return search_place(query, place_search_options_from_environment());
}

}  // namespace orvane::desktop
