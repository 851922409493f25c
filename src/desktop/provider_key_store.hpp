// The provider API keys in the credential store. The settings record in memory always
// holds the keys in clear; the file gets "" for each key the store holds. A key stays in the
// file (mode 0600) until the store holds it, so none is lost, and with no store at all the
// keys stay in the file as before. The store is asked on a worker only (its calls are D-Bus
// round trips that may wait on a password prompt): once for both keys when the main view is
// built, and once per committed key; after it has stayed locked or refused once it counts as
// absent until the program starts again.
#pragma once

#include "platform/credential_store.hpp"
#include "util/result.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop {

struct DesktopSettings;

//! The store's names of the two providers' keys.
inline constexpr std::string_view kGeminiKeyName = "gemini";
inline constexpr std::string_view kTwelveLabsKeyName = "twelvelabs";

//! Where the store stands.
enum class KeyStoreState {
    //! Its first answers have not come: what it holds is not known yet.
    Reading,
    Available,
    //! No store runs (or none answers).
    NotRunning,
    //! It stayed locked (its unlock was cancelled or refused) or refused a key.
    Refused,
};

struct ProviderKeyStore {
    std::shared_ptr<platform::CredentialStore> store;
    //! Anything but Available keeps the keys in the file.
    KeyStoreState state = KeyStoreState::NotRunning;
    //! What the store is known to hold for each provider.
    std::optional<std::string> gemini_held;
    std::optional<std::string> twelvelabs_held;
    //! A worker is talking to the store; `again` asks for one more round after it.
    bool busy = false;
    bool again = false;

    [[nodiscard]] bool available() const { return state == KeyStoreState::Available; }
    [[nodiscard]] bool reading() const { return state == KeyStoreState::Reading; }
};

//! The store's first answers: whether it runs, and both providers' keys read together.
struct ProviderKeyRead {
    //! Available, NotRunning or Refused.
    KeyStoreState state = KeyStoreState::NotRunning;
    platform::StoredKeys keys;
};

//! One change of the store: keep `key` under `name`, or forget the key of `name` when none.
struct KeyStoreChange {
    std::string name;
    std::optional<std::string> key;
};

//! What the store answered to one change.
struct KeyStoreReply {
    KeyStoreChange change;
    Status status;
};

//! `store` with its availability and the two providers' keys read at once on a thread of
//! their own, started now (before the window is made); each answer read ahead is given once,
//! every later call goes to `store` itself.
[[nodiscard]] std::shared_ptr<platform::CredentialStore> read_ahead_credential_store(
    std::shared_ptr<platform::CredentialStore> store);

//! The keys of `store` (none means no store) before its first answers: Reading, or NotRunning.
[[nodiscard]] ProviderKeyStore begin_provider_key_store(std::shared_ptr<platform::CredentialStore> store);

//! Asks `store` whether it runs and for both providers' keys at once: a worker's job, since
//! the calls may wait on the service and on its unlock prompt for as long as the pilot takes.
[[nodiscard]] ProviderKeyRead read_provider_keys(platform::CredentialStore& store);

//! Records the first answers in `keys` and fills each blank key of `settings` with the one the
//! store holds. A key that cannot be read is logged (never its text) and left alone; a store
//! that stayed locked counts as refusing, with one log line. True when a key was filled.
bool record_provider_key_read(ProviderKeyStore& keys, ProviderKeyRead read, DesktopSettings& settings);

//! The changes that bring the store to the keys of `settings`: each non-blank key it does
//! not hold yet, and the removal of a key it holds that the settings cleared. None while the
//! store is unavailable.
[[nodiscard]] std::vector<KeyStoreChange> pending_key_store_changes(const ProviderKeyStore& keys,
                                                                    const DesktopSettings& settings);

//! Makes the changes in `store`, in order (a worker's job); stops at the first refusal.
[[nodiscard]] std::vector<KeyStoreReply> apply_key_store_changes(platform::CredentialStore& store,
                                                                 std::vector<KeyStoreChange> changes);

//! Records what the store answered and logs it (never a key's text); a refusal makes the store
//! unavailable. True when the settings file must be written again.
bool record_key_store_replies(ProviderKeyStore& keys, const std::vector<KeyStoreReply>& replies);

//! The record to write to the settings file: each key the store holds is written as "",
//! `provider_api_key` too when it is one of those keys; every other key stays.
[[nodiscard]] DesktopSettings settings_for_file(const ProviderKeyStore& keys, const DesktopSettings& settings);

}  // namespace orvane::desktop
