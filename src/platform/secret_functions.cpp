/*
 * Opens libsecret at run time and looks up each listed function by name into a single shared
 * table.
 */
#include "platform/secret_functions.hpp"

#include "util/shared_library.hpp"

namespace orvane::platform {

Result<const SecretFunctions*> secret_functions() {
    static const Result<const SecretFunctions*> loaded = []() -> Result<const SecretFunctions*> {
        auto library = open_shared_library(kSecretLibrary, "libsecret-1-0");
        if (!library) return fail(library.error());
        static SecretFunctions functions;
        std::string error;
#define ORVANE_SECRET_RESOLVE(name) \
    if (!resolve_shared_function(*library, kSecretLibrary, #name, functions.name, error)) return fail(error);
        // Expands to one lookup per name; the first that fails ends the load, and later calls
        // return that same error.
        ORVANE_SECRET_FUNCTIONS(ORVANE_SECRET_RESOLVE)
#undef ORVANE_SECRET_RESOLVE
        return &functions;
    }();
    return loaded;
}

}  // namespace orvane::platform
