// The Secret Service store: no answer without a session bus, and a real round trip in a
// private keyring session (with_private_keyring.sh), never in the user's own keyring.
#include "platform/credential_store.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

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

TEST(SecretServiceCredentialStore, ReadsBothKeysTogether) {
    if (std::getenv("ORVANE_TEST_PRIVATE_KEYRING") == nullptr) GTEST_SKIP() << "runs only inside with_private_keyring.sh";
    auto store = secret_service_credential_store("com.quillfen.orvane.test.Together");
    ASSERT_TRUE(store->store("twelvelabs", "tlk-together"));
    const StoredKeys stored = store->load_all({"gemini", "twelvelabs"});
    EXPECT_FALSE(stored.locked);
    ASSERT_EQ(stored.keys.size(), 2u);
    ASSERT_TRUE(stored.keys[0] && stored.keys[1]);
    EXPECT_EQ(*stored.keys[0], std::nullopt);
    EXPECT_EQ(*stored.keys[1], "tlk-together");
    ASSERT_TRUE(store->remove("twelvelabs"));
}

// A keyring locked again after a key was kept in it, whose unlock prompt cannot be granted
// (no prompt can be shown): reading the keys says it stayed locked, where a plain lookup finds
// nothing and says nothing.
TEST(SecretServiceCredentialStore, ALockedKeyringWhoseUnlockIsNotGrantedReadsAsLocked) {
    if (std::getenv("ORVANE_TEST_PRIVATE_KEYRING") == nullptr || std::getenv("ORVANE_TEST_KEYRING_PASSWORD") == nullptr) {
        GTEST_SKIP() << "runs only inside with_private_keyring.sh with a password";
    }
    auto store = secret_service_credential_store(std::string(kTestSchema));
    ASSERT_TRUE(store->available());
    ASSERT_TRUE(store->store("gemini", "AIza-locked-away"));
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr);
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error ? error->message : "");
    GList* objects = g_list_append(nullptr, collection);
    ASSERT_GT(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 0) << (error ? error->message : "");
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);

    // The private session has no display: the unlock prompt fails as a cancelled one does.
    const StoredKeys stored = store->load_all({"gemini", "twelvelabs"});
    EXPECT_TRUE(stored.locked);
    ASSERT_EQ(stored.keys.size(), 2u);
    EXPECT_FALSE(stored.keys[0]) << "no key is given as missing";
    auto looked_up = store->load("gemini");
    ASSERT_TRUE(looked_up);
    EXPECT_EQ(*looked_up, std::nullopt) << "what a plain lookup says, the fault this read mends";
}

}  // namespace
}  // namespace orvane::platform
