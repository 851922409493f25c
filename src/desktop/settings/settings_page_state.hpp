// The Settings page: its shown section, the provider key editor with the keys as last
// committed, and the feedback form's upload.
#pragma once

#include "desktop/home/workers.hpp"
#include "desktop/settings/settings_section.hpp"
#include "desktop/settings_enums.hpp"
#include "ui/app.hpp"
#include "util/result.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::desktop {

struct SettingsPageState {
    AnalysisProvider edit_provider = AnalysisProvider::Gemini;  //!< Gemini or TwelveLabs
    bool provider_key_editor_open = false;
    //! The keys as last committed (loaded, or saved by the editor): typing changes only the
    //! settings in memory until the editor is committed.
    std::string committed_gemini_api_key;
    std::string committed_twelvelabs_api_key;
    //! The credential store's worker job.
    ui::Task provider_key_task;
    //! The Settings page's shown section; window state, never saved.
    SettingsSection settings_section = SettingsSection::Providers;
    WorkerSlot<Status> feedback_receiver;
    bool feedback_sending = false;
    std::string feedback_status;                  //!< shown under the send button unless empty
    std::optional<std::uint8_t> feedback_rating;  //!< 1 to 5 stars
};

}  // namespace orvane::desktop
