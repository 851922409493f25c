// libsecret, opened on the first question to the credential store, which a start asks at the
// lowest priority beside the window.
#pragma once

#include "util/result.hpp"
#include "util/shared_library.hpp"

#include <libsecret/secret.h>

namespace orvane::platform {

#define ORVANE_SECRET_FUNCTIONS(F)                                                                                 \
    F(secret_service_get_sync) F(secret_service_search_sync) F(secret_password_lookup_sync)                       \
    F(secret_password_store_sync) F(secret_password_clear_sync) F(secret_password_free) F(secret_item_get_secret) \
    F(secret_item_get_attributes) F(secret_value_get_text) F(secret_value_unref)

//! The libsecret functions the program calls, named as the library names them.
struct SecretFunctions {
    ORVANE_SECRET_FUNCTIONS(ORVANE_FUNCTION_SLOT)
};

//! The soname opened.
inline constexpr const char* kSecretLibrary = "libsecret-1.so.0";

//! libsecret, opened on the first call; every later call returns the same table.
[[nodiscard]] Result<const SecretFunctions*> secret_functions();

//! The table, once `secret_functions()` has loaded it.
inline const SecretFunctions& loaded_secret() { return **secret_functions(); }

}  // namespace orvane::platform
