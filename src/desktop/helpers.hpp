// Small helpers shared by the pages, the main view and the workers.
#pragma once

namespace orvane::desktop {

struct DesktopSettings;

//! Hands the trimmed Gemini and TwelveLabs keys of the settings to the providers'
//! runtime key overrides; a blank key clears its provider's override.
void apply_api_key_overrides(const DesktopSettings& settings);

}  // namespace orvane::desktop
