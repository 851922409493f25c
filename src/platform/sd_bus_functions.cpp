/*
 * Opens libsystemd at run time and fills one table with the functions found in it by name.
 */
#include "platform/sd_bus_functions.hpp"

#include "util/shared_library.hpp"

namespace orvane::platform {

Result<const SdBusFunctions*> sd_bus_functions() {
    // Initialised once, even when threads race to call first; a failure is kept too, so the load
    // is not tried again.
    static const Result<const SdBusFunctions*> loaded = []() -> Result<const SdBusFunctions*> {
        auto library = open_shared_library(kSystemdLibrary, "libsystemd0");
        if (!library) return fail(library.error());
        static SdBusFunctions functions;
        std::string error;
#define ORVANE_SD_BUS_RESOLVE(name) \
    if (!resolve_shared_function(*library, kSystemdLibrary, #name, functions.name, error)) return fail(error);
        ORVANE_SD_BUS_FUNCTIONS(ORVANE_SD_BUS_RESOLVE)
#undef ORVANE_SD_BUS_RESOLVE
        return &functions;
    }();
    return loaded;
}

}  // namespace orvane::platform
