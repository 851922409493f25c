// The provider API keys in the credential store. The settings record in memory always
// holds the keys in clear; the file gets "" for each key the store has accepted. A key
// stays in the file (mode 0600) until the store holds it, so none is lost, and with no
// store at all the keys stay in the file as before.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {
class CredentialStore;
}

namespace orvane::desktop {

struct DesktopSettings;

//! The store's names of the two providers' keys.
inline constexpr std::string_view kGeminiKeyName = "gemini";
inline constexpr std::string_view kTwelveLabsKeyName = "twelvelabs";

struct ProviderKeyStore {
    //! What the store is known to hold for one provider, and the key it last refused
    //! (not offered again, so a refusing store is not asked on every save).
    struct Entry {
        std::optional<std::string> held;
        std::optional<std::string> refused;
    };

    std::shared_ptr<platform::CredentialStore> store;
    //! False when there is no store or it did not answer: the keys stay in the file.
    bool available = false;
    Entry gemini;
    Entry twelvelabs;
};

//! Opens `store` (none means no store) and fills each blank key of `settings` with the
//! one it holds. A key that cannot be read is logged (never its text) and left alone.
[[nodiscard]] ProviderKeyStore open_provider_key_store(std::shared_ptr<platform::CredentialStore> store,
                                                       DesktopSettings& settings);

//! The record to write to the settings file: each non-blank key is offered to the store
//! unless it already holds it or refused it, and is written as "" once the store holds
//! it; `provider_api_key` too when it is one of those keys. A key cleared in the
//! settings is removed from the store, so it does not come back at the next start.
[[nodiscard]] DesktopSettings settings_for_file(ProviderKeyStore& keys, const DesktopSettings& settings);

}  // namespace orvane::desktop
