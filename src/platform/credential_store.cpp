/*
 * Keeps one API key per provider as a libsecret item, found by its provider attribute under one
 * schema. The Secret Service methods call secret_functions() first and go through loaded_secret()
 * only once that has succeeded, an order new methods must keep. Single keys use libsecret's
 * password calls, while the load_all override opens the service and searches the whole schema
 * once.
 */
#include "platform/credential_store.hpp"

#include "platform/secret_functions.hpp"

namespace orvane::platform {
namespace {

constexpr const char* kProviderAttribute = "provider";

//! The error's message, freed; libsecret's messages name the failed step, never a secret.
std::string take_error(GError* error, std::string_view fallback) {
    // The text is copied before the error is freed, since the message belongs to the error. A null
    // error is accepted and yields the fallback, for calls that fail without setting one.
    std::string text = error != nullptr && error->message != nullptr ? error->message : std::string(fallback);
    if (error != nullptr) g_error_free(error);
    return "Secret Service: " + text;
}

class SecretServiceCredentialStore final : public CredentialStore {
public:
    // schema_.name points into schema_name_, so the string must not change while the object lives,
    // and a copied or moved object would still point into the old one.
    explicit SecretServiceCredentialStore(std::string schema_name) : schema_name_(std::move(schema_name)) {
        schema_.name = schema_name_.c_str();
        schema_.flags = SECRET_SCHEMA_NONE;
        schema_.attributes[0].name = kProviderAttribute;
        schema_.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        // A null name ends the attribute list; libsecret reads the array up to it.
        schema_.attributes[1].name = nullptr;
    }

    bool available() override {
        // Without libsecret there is no store to ask: the keys stay where they are.
        if (!secret_functions()) return false;
        GError* error = nullptr;
        // Opening a session reaches the service itself, starting it when the bus can.
        SecretService* service = loaded_secret().secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (service == nullptr) {
            if (error != nullptr) g_error_free(error);
            return false;
        }
        g_object_unref(service);
        return true;
    }

    Result<std::optional<std::string>> load(std::string_view provider) override {
        if (auto loaded = secret_functions(); !loaded) return fail(loaded.error());
        // A string_view need not end in NUL, which the C call below relies on, hence the copy.
        const std::string name(provider);
        GError* error = nullptr;
        gchar* secret = loaded_secret().secret_password_lookup_sync(&schema_, nullptr, &error, kProviderAttribute,
                                                                    name.c_str(), nullptr);
        if (error != nullptr) return fail(take_error(error, "the lookup failed"));
        // No secret and no error means that no item matched, which is a successful answer of none.
        if (secret == nullptr) return std::optional<std::string>();
        std::optional<std::string> key(secret);
        loaded_secret().secret_password_free(secret);
        return key;
    }

    StoredKeys load_all(const std::vector<std::string>& providers) override {
        StoredKeys stored;
        // Gives each provider the same error, so that keys stays parallel to providers on failure
        // too. It overwrites results already gathered and leaves locked as it was.
        const auto all_fail = [&](const std::string& error) {
            stored.keys.assign(providers.size(), Result<std::optional<std::string>>(fail(error)));
            return stored;
        };
        if (auto loaded = secret_functions(); !loaded) return all_fail(loaded.error());
        GError* error = nullptr;
        SecretService* service = loaded_secret().secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (service == nullptr) return all_fail(take_error(error, "the service did not answer"));
        // Every item of the schema in one search, unlocked together: one prompt at most.
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        GList* items = loaded_secret().secret_service_search_sync(
            service, &schema_, attributes,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
            nullptr, &error);
        g_hash_table_unref(attributes);
        g_object_unref(service);
        if (error != nullptr) return all_fail(take_error(error, "the search failed"));
        // Each entry starts as a successful none, so a provider without an item is reported as
        // having no key rather than as an error.
        stored.keys.assign(providers.size(), std::optional<std::string>());
        for (GList* node = items; node != nullptr; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            // An item whose secret did not load stayed locked (its locked flag is a cached
            // property, stale when no main loop runs here to hear the service's changes).
            SecretValue* value = loaded_secret().secret_item_get_secret(item);
            if (value == nullptr) {
                stored.locked = true;
                continue;
            }
            GHashTable* found = loaded_secret().secret_item_get_attributes(item);
            const auto* name = found != nullptr
                                   ? static_cast<const char*>(g_hash_table_lookup(found, kProviderAttribute))
                                   : nullptr;
            const char* text = loaded_secret().secret_value_get_text(value);
            // name and text point into found and value, so both are released only after this loop.
            // It runs on past a match, so a provider listed twice gets its key in both places.
            for (std::size_t i = 0; name != nullptr && text != nullptr && i < providers.size(); ++i) {
                auto& key = stored.keys[i];
                // Only a still empty entry is filled: with two items for one provider, the first
                // in the list wins.
                if (providers[i] == name && key && !*key) key = std::optional<std::string>(text);
            }
            loaded_secret().secret_value_unref(value);
            if (found != nullptr) g_hash_table_unref(found);
        }
        g_list_free_full(items, g_object_unref);
        // One locked item fails the whole answer, even for keys that were read: with two items
        // loaded and a third locked, every provider gets this error.
        if (stored.locked) {
            return all_fail("Secret Service: the keyring stayed locked");
        }
        return stored;
    }

    Status store(std::string_view provider, std::string_view key) override {
        if (auto loaded = secret_functions(); !loaded) return fail(loaded.error());
        // libsecret takes the key as a C string, which ends at the first NUL, so "ab", NUL, "cd"
        // would be kept as "ab" alone.
        if (key.find('\0') != std::string_view::npos) return fail("Secret Service: a key with a NUL byte cannot be kept");
        const std::string name(provider);
        const std::string text(key);
        const std::string label = "Orvane " + name + " API key";
        GError* error = nullptr;
        const gboolean stored =
            loaded_secret().secret_password_store_sync(&schema_, SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                                       nullptr, &error, kProviderAttribute, name.c_str(), nullptr);
        if (!stored || error != nullptr) return fail(take_error(error, "the key was not stored"));
        return {};
    }

    Status remove(std::string_view provider) override {
        if (auto loaded = secret_functions(); !loaded) return fail(loaded.error());
        const std::string name(provider);
        GError* error = nullptr;
        (void)loaded_secret().secret_password_clear_sync(&schema_, nullptr, &error, kProviderAttribute, name.c_str(),
                                                         nullptr);
        // The returned flag is also false when nothing matched, so only the error decides.
        if (error != nullptr) return fail(take_error(error, "the key was not removed"));
        return {};
    }

private:
    std::string schema_name_;
    SecretSchema schema_{};
};

}  // namespace

StoredKeys CredentialStore::load_all(const std::vector<std::string>& providers) {
    StoredKeys stored;
    // A failed load takes its place in the list and the remaining providers are still asked;
    // locked stays false on this path.
    for (const std::string& provider : providers) stored.keys.push_back(load(provider));
    return stored;
}

std::shared_ptr<CredentialStore> secret_service_credential_store(std::string schema) {
    return std::make_shared<SecretServiceCredentialStore>(std::move(schema));
}

}  // namespace orvane::platform
