/*
 * Wraps the dynamic loader so that a failed open or lookup comes back as an error text that
 * includes the loader's own message.
 */
#include "util/shared_library.hpp"

#include <dlfcn.h>

namespace orvane {
namespace {

// dlerror forgets its message once read, so this is called once per failure.
std::string last_loader_error() {
    const char* text = dlerror();
    return text != nullptr ? std::string(text) : std::string("unknown error");
}

}  // namespace

Result<void*> open_shared_library(const std::string& soname, std::string_view package) {
    // The loader counts opens: a second open of the same library returns the same handle.
    void* library = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return fail("Orvane could not load " + soname + " (install the package " + std::string(package) +
                    "): " + last_loader_error());
    }
    return library;
}

Result<void*> shared_library_function(void* library, const std::string& soname, const char* name) {
    // Clears any older message, so that the text read after a failed dlsym belongs to this lookup.
    dlerror();
    void* address = dlsym(library, name);
    if (address == nullptr) {
        return fail("Orvane could not find " + std::string(name) + " in " + soname + ": " + last_loader_error());
    }
    return address;
}

bool shared_library_loaded(const std::string& soname) {
    // RTLD_NOLOAD maps nothing, but a hit still raises the open count, which dlclose gives back.
    void* library = dlopen(soname.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return false;
    dlclose(library);
    return true;
}

}  // namespace orvane
