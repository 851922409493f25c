/*
 * Finds embedded files by a linear scan of the compiled-in table and serves them as borrowed views
 * or, through the asset source, as owned strings.
 */
#include "widgets/desktop_assets.hpp"

#include <cstring>

namespace orvane::widgets {

std::optional<std::string_view> embedded_asset(std::string_view path) {
    for (size_t i = 0; i < detail::embedded_asset_count; ++i) {
        const detail::EmbeddedAsset& a = detail::embedded_assets[i];
        if (std::strlen(a.path) != path.size() || path.compare(a.path) != 0) continue;
        return std::string_view(reinterpret_cast<const char*>(a.data), a.size);
    }
    return std::nullopt;
}

// Copies the bytes into the result; an unknown path becomes an error naming it.
Result<std::string> DesktopAssets::load(std::string_view path) const {
    if (auto bytes = embedded_asset(path)) return std::string(*bytes);
    return fail("Asset not found: " + std::string(path));
}

std::vector<std::string> DesktopAssets::list(std::string_view) const { return {}; }

}  // namespace orvane::widgets
