// Where map tiles come from: a URL template with {z}, {x} and {y}, the User-Agent sent with every
// tile request and the attribution line the tile licence asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::platform {

inline constexpr std::string_view kDefaultTileUrlTemplate = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
inline constexpr std::string_view kDefaultTileAttribution = "\xC2\xA9 OpenStreetMap contributors";
inline constexpr std::string_view kMapUserAgent = "Orvane/2026.57.0 (desktop video location map)";

//! One tile: zoom, column and row.
struct TileKey {
    uint8_t z = 0;
    uint32_t x = 0;
    uint32_t y = 0;
    friend bool operator==(const TileKey&, const TileKey&) = default;
};

struct TileKeyHash {
    size_t operator()(const TileKey& k) const noexcept {
        return std::hash<uint64_t>()((static_cast<uint64_t>(k.z) << 58) ^ (static_cast<uint64_t>(k.x) << 29) ^ k.y);
    }
};

//! The tile server as configured; empty fields take the defaults.
struct TileServerConfig {
    std::string url_template;
    std::string user_agent;
    std::string attribution;  //!< used for a server other than the default one
};

//! ORVANE_MAP_TILE_URL and ORVANE_MAP_TILE_ATTRIBUTION, when set.
[[nodiscard]] TileServerConfig tile_server_config_from_environment();

//! Whether a template may be used: it holds {z}, {x} and {y}, has no spaces or control
//! characters, and starts with "https://", or with "http://" for a loopback host.
[[nodiscard]] bool is_acceptable_tile_url_template(std::string_view url_template);

class TileSource {
public:
    //! The configured server; a template that is not acceptable gives the default server, and
    //! one line under desktop.map says so.
    [[nodiscard]] static TileSource from_config(const TileServerConfig& config);

    [[nodiscard]] const std::string& url_template() const { return url_template_; }
    [[nodiscard]] const std::string& user_agent() const { return user_agent_; }
    [[nodiscard]] const std::string& attribution() const { return attribution_; }
    [[nodiscard]] bool is_default() const { return url_template_ == kDefaultTileUrlTemplate; }
    //! The template with the tile's zoom, column and row put in.
    [[nodiscard]] std::string tile_url(const TileKey& key) const;
    //! Names this source's cache folder: 16 hex digits of the template's SHA-256.
    [[nodiscard]] const std::string& cache_id() const { return cache_id_; }

private:
    std::string url_template_;
    std::string user_agent_;
    std::string attribution_;
    std::string cache_id_;
};

}  // namespace orvane::platform
