// The sections of the Settings page, in list order; the order is also the number in the
// element ids of the section buttons.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace orvane::desktop {

enum class SettingsSection : std::uint8_t {
    Providers,
    Scan,
    Timeline,
    Location,
    Maneuvers,
    ChartsAndFilters,
    System,
    Storage,
};

inline constexpr std::array<SettingsSection, 8> kSettingsSections = {
    SettingsSection::Providers, SettingsSection::Scan,   SettingsSection::Timeline,
    SettingsSection::Location,  SettingsSection::Maneuvers, SettingsSection::ChartsAndFilters,
    SettingsSection::System,    SettingsSection::Storage,
};

//! "Providers", "Scan", "Timeline", "Location", "Maneuvers", "Charts & Filters", "System", "Storage".
[[nodiscard]] constexpr std::string_view settings_section_label(SettingsSection section) {
    switch (section) {
        case SettingsSection::Providers: return "Providers";
        case SettingsSection::Scan: return "Scan";
        case SettingsSection::Timeline: return "Timeline";
        case SettingsSection::Location: return "Location";
        case SettingsSection::Maneuvers: return "Maneuvers";
        case SettingsSection::ChartsAndFilters: return "Charts & Filters";
        case SettingsSection::System: return "System";
        case SettingsSection::Storage: return "Storage";
    }
    return "";
}

}  // namespace orvane::desktop
