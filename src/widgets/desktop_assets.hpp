// The application's icons and VTX logos: SVG documents compiled into the executable and
// served by path ("icons/x.svg", "icons/vtx/dji.svg") to the toolkit's image elements.
#pragma once

#include "ui/app.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::widgets {

//! The bytes of the asset whose path is exactly `path` (case and slashes as given), borrowed
//! from the executable's constant data; nullopt for any other path. Allocates nothing.
[[nodiscard]] std::optional<std::string_view> embedded_asset(std::string_view path);

//! The asset source the application hands to the toolkit.
class DesktopAssets final : public ui::AssetSource {
public:
    [[nodiscard]] Result<std::string> load(std::string_view path) const override;
    //! Empty: the table is only read by path.
    [[nodiscard]] std::vector<std::string> list(std::string_view prefix) const override;
};

namespace detail {
struct EmbeddedAsset {
    const char* path;
    const unsigned char* data;
    size_t size;
};
extern const EmbeddedAsset embedded_assets[];
extern const size_t embedded_asset_count;
}  // namespace detail

}  // namespace orvane::widgets
