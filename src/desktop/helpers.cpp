#include "desktop/helpers.hpp"

#include "desktop/settings.hpp"
#include "processor/providers/gemini.hpp"
#include "processor/providers/twelvelabs/client.hpp"
#include "util/text.hpp"

namespace orvane::desktop {

void apply_api_key_overrides(const DesktopSettings& settings) {
    const auto non_blank = [](std::string_view key) -> std::optional<std::string> {
        const std::string_view trimmed = trim(key);
        if (trimmed.empty()) return std::nullopt;
        return std::string(trimmed);
    };
    processor::providers::gemini::set_runtime_api_key_override(non_blank(settings.gemini_api_key));
    processor::providers::twelvelabs::set_runtime_api_key_override(non_blank(settings.twelvelabs_api_key));
}

}  // namespace orvane::desktop
