/*
 * Opens libcurl once, resolves each listed function into a static table and runs the library's
 * global initialisation before the table is handed out.
 */
#include "util/curl_functions.hpp"

#include "util/shared_library.hpp"

namespace orvane {

Result<const CurlFunctions*> curl_functions() {
    static const Result<const CurlFunctions*> loaded = []() -> Result<const CurlFunctions*> {
        auto library = open_shared_library(kCurlLibrary, "libcurl4");
        if (!library) return fail(library.error());
        static CurlFunctions functions;
        std::string error;
#define ORVANE_CURL_RESOLVE(name) \
    if (!resolve_shared_function(*library, kCurlLibrary, #name, functions.name, error)) return fail(error);
        ORVANE_CURL_FUNCTIONS(ORVANE_CURL_RESOLVE)
#undef ORVANE_CURL_RESOLVE
        if (functions.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("libcurl did not start");
        return &functions;
    }();
    // Failures are kept too: the lambda runs once, so after a failed load later calls return that
    // same error.
    return loaded;
}

}  // namespace orvane
