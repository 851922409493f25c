#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

namespace orvane::platform {
namespace {

constexpr const char* kProviderAttribute = "provider";

//! The error's message, freed; libsecret's messages name the failed step, never a secret.
std::string take_error(GError* error, std::string_view fallback) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : std::string(fallback);
    if (error != nullptr) g_error_free(error);
    return "Secret Service: " + text;
}

class SecretServiceCredentialStore final : public CredentialStore {
public:
    explicit SecretServiceCredentialStore(std::string schema_name) : schema_name_(std::move(schema_name)) {
        schema_.name = schema_name_.c_str();
        schema_.flags = SECRET_SCHEMA_NONE;
        schema_.attributes[0].name = kProviderAttribute;
        schema_.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        schema_.attributes[1].name = nullptr;
    }

    bool available() override {
        GError* error = nullptr;
        // Opening a session reaches the service itself, starting it when the bus can.
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (service == nullptr) {
            if (error != nullptr) g_error_free(error);
            return false;
        }
        g_object_unref(service);
        return true;
    }

    Result<std::optional<std::string>> load(std::string_view provider) override {
        const std::string name(provider);
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(&schema_, nullptr, &error, kProviderAttribute, name.c_str(),
                                                    nullptr);
        if (error != nullptr) return fail(take_error(error, "the lookup failed"));
        if (secret == nullptr) return std::optional<std::string>();
        std::optional<std::string> key(secret);
        secret_password_free(secret);
        return key;
    }

    Status store(std::string_view provider, std::string_view key) override {
        if (key.find('\0') != std::string_view::npos) return fail("Secret Service: a key with a NUL byte cannot be kept");
        const std::string name(provider);
        const std::string text(key);
        const std::string label = "Orvane " + name + " API key";
        GError* error = nullptr;
        const gboolean stored = secret_password_store_sync(&schema_, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                           text.c_str(), nullptr, &error, kProviderAttribute,
                                                           name.c_str(), nullptr);
        if (!stored || error != nullptr) return fail(take_error(error, "the key was not stored"));
        return {};
    }

    Status remove(std::string_view provider) override {
        const std::string name(provider);
        GError* error = nullptr;
        (void)secret_password_clear_sync(&schema_, nullptr, &error, kProviderAttribute, name.c_str(), nullptr);
        if (error != nullptr) return fail(take_error(error, "the key was not removed"));
        return {};
    }

private:
    std::string schema_name_;
    SecretSchema schema_{};
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_credential_store(std::string schema) {
    return std::make_shared<SecretServiceCredentialStore>(std::move(schema));
}

}  // namespace orvane::platform
