/*
 * Settles which tile server the map uses and builds the address of each tile. Server settings read
 * from the environment go through a check of their URL template, and a rejected template falls
 * back to the default server instead of failing. The resulting source holds the template, user
 * agent, attribution and a cache id derived from the template; tile addresses are then made by
 * filling in that template.
 */
#include "platform/tile_map/tile_source.hpp"

#include "processor/diagnostics.hpp"
#include "util/env.hpp"
#include "util/hash.hpp"

#include <algorithm>

namespace orvane::platform {

namespace {

constexpr size_t kMaxAttributionBytes = 200;

bool is_loopback_host(std::string_view authority) {
    // Strip user info and port; a bracketed IPv6 address keeps its brackets out.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        host = host.substr(1, close - 1);
        return host == "::1";
    }
    // The port goes before the exact comparison, so "localhost:8080" matches while
    // "localhost.example" does not.
    if (auto colon = host.find(':'); colon != std::string_view::npos) host = host.substr(0, colon);
    return host == "localhost" || host == "127.0.0.1";
}

// Keeps printable text only, so a configured line cannot carry control characters.
std::string printable(std::string_view text, size_t max_bytes) {
    std::string out;
    for (char c : text) {
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and
        // dropped as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
        out += c;
    }
    if (out.size() > max_bytes) out.resize(max_bytes);
    return out;
}

// The search resumes behind the inserted text, so a replacement is never scanned again. `what`
// must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

}  // namespace

TileServerConfig tile_server_config_from_environment() {
    TileServerConfig config;
    // An unset variable becomes an empty string, which from_config takes as no template
    // configured.
    config.url_template = env_value("ORVANE_MAP_TILE_URL").value_or("");
    config.attribution = env_value("ORVANE_MAP_TILE_ATTRIBUTION").value_or("");
    return config;
}

bool is_acceptable_tile_url_template(std::string_view url_template) {
    for (std::string_view part : {"{z}", "{x}", "{y}"}) {
        if (url_template.find(part) == std::string_view::npos) return false;
    }
    if (std::any_of(url_template.begin(), url_template.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
        return false;
    }
    if (url_template.starts_with("https://")) return url_template.size() > 8 && url_template[8] != '/';
    if (!url_template.starts_with("http://")) return false;
    std::string_view rest = url_template.substr(7);
    return is_loopback_host(rest.substr(0, rest.find_first_of("/?#")));
}

TileSource TileSource::from_config(const TileServerConfig& config) {
    TileSource source;
    source.url_template_ = std::string(kDefaultTileUrlTemplate);
    if (!config.url_template.empty()) {
        if (is_acceptable_tile_url_template(config.url_template)) {
            source.url_template_ = config.url_template;
        } else {
            // The template itself stays out of the log: it may carry an access key.
            processor::append_runtime_log_line(
                "desktop.map",
                "Ignoring the map tile URL template: it must hold {z}, {x} and {y} and start with https:// "
                "(http:// only for a loopback host); using the default tile server.");
        }
    }
    source.user_agent_ = config.user_agent.empty() ? std::string(kMapUserAgent) : printable(config.user_agent, 200);
    // Runs after the template is settled, because is_default() decides whether the configured
    // attribution counts.
    source.attribution_ = source.is_default() ? std::string(kDefaultTileAttribution)
                                              : printable(config.attribution, kMaxAttributionBytes);
    // Hashes the template in use, placeholders unfilled, so all tiles of one source share an id
    // and another template gets its own.
    source.cache_id_ = sha256_hex(source.url_template_).substr(0, 16);
    return source;
}

std::string TileSource::tile_url(const TileKey& key) const {
    std::string url = url_template_;
    replace_all(url, "{z}", std::to_string(key.z));
    replace_all(url, "{x}", std::to_string(key.x));
    replace_all(url, "{y}", std::to_string(key.y));
    return url;
}

}  // namespace orvane::platform
