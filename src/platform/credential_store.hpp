// Where the provider API keys are kept when the desktop offers a credential store: the
// Secret Service (GNOME Keyring, KWallet) through libsecret. One secret per provider,
// found by the attribute "provider" ("gemini", "twelvelabs") of our own schema. Error
// texts never hold a key.
#pragma once

#include "util/result.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

//! What a store answered when asked for several keys at once.
struct StoredKeys {
    //! The key kept for each provider asked for, in that order; none when the store holds none.
    std::vector<Result<std::optional<std::string>>> keys;
    //! The store stayed locked (its unlock prompt was cancelled or refused): none of its keys
    //! could be read, and it takes none.
    bool locked = false;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    //! True when a store answers; the other calls are meant only for an available store.
    [[nodiscard]] virtual bool available() = 0;
    //! The key kept for `provider`, none when the store holds no key for it.
    [[nodiscard]] virtual Result<std::optional<std::string>> load(std::string_view provider) = 0;
    //! Keeps `key` for `provider`, replacing an earlier one.
    virtual Status store(std::string_view provider, std::string_view key) = 0;
    //! Forgets the key of `provider`; forgetting a key that is not there succeeds.
    virtual Status remove(std::string_view provider) = 0;
    //! The keys of `providers`, read together, so that a locked store asks to be unlocked
    //! once for all of them. By default one load() each.
    [[nodiscard]] virtual StoredKeys load_all(const std::vector<std::string>& providers);
};

//! The schema name of the application's keys.
inline constexpr std::string_view kProviderKeySchema = "com.quillfen.orvane.ProviderApiKey";

//! The Secret Service on the session bus, its secrets under `schema` in the default
//! collection. The calls are synchronous D-Bus round trips.
[[nodiscard]] std::shared_ptr<CredentialStore> secret_service_credential_store(
    std::string schema = std::string(kProviderKeySchema));

}  // namespace orvane::platform
