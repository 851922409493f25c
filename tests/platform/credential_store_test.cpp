// The Secret Service store: no answer without a session bus, and a real round trip in a
// private keyring session (with_private_keyring.sh), never in the user's own keyring.
#include "platform/credential_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvane::platform {
namespace {

constexpr std::string_view kTestSchema = "com.quillfen.orvane.test.ProviderApiKey";

TEST(SecretServiceCredentialStore, IsUnavailableWithoutASessionBus) {
    if (std::getenv("ORVANE_TEST_PRIVATE_KEYRING") != nullptr) GTEST_SKIP() << "a keyring runs in this session";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-test-bus", 1);
    EXPECT_FALSE(secret_service_credential_store(std::string(kTestSchema))->available());
}

TEST(SecretServiceCredentialStore, RoundTripsAKeyInAPrivateKeyring) {
    if (std::getenv("ORVANE_TEST_PRIVATE_KEYRING") == nullptr) {
        GTEST_SKIP() << "runs only inside with_private_keyring.sh (dbus-run-session and gnome-keyring-daemon), "
                        "never against the user's own keyring";
    }
    auto store = secret_service_credential_store(std::string(kTestSchema));
    ASSERT_TRUE(store->available());
    auto missing = store->load("gemini");
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(*missing, std::nullopt);

    ASSERT_TRUE(store->store("gemini", "AIza-first"));
    ASSERT_TRUE(store->store("twelvelabs", "tlk-other"));
    ASSERT_TRUE(store->store("gemini", "AIza-second")) << "replaces the first";
    auto loaded = store->load("gemini");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, "AIza-second");
    EXPECT_EQ(store->load("twelvelabs").value_or(std::nullopt), "tlk-other");

    // Another schema's store does not see these keys.
    auto other = secret_service_credential_store("com.quillfen.orvane.test.Other");
    EXPECT_EQ(other->load("gemini").value_or("error"), std::nullopt);

    ASSERT_TRUE(store->remove("gemini"));
    ASSERT_TRUE(store->remove("gemini")) << "removing a missing key succeeds";
    EXPECT_EQ(store->load("gemini").value_or("error"), std::nullopt);
    EXPECT_FALSE(store->store("gemini", std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace orvane::platform
