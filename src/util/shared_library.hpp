// Libraries opened when a feature first needs them, so that a start maps none of them: the
// program links only what its first frame uses. A library opened here stays open until the
// process ends.
#pragma once

#include "util/result.hpp"

#include <string>
#include <string_view>

namespace orvane {

//! The library `soname`, opened once for the whole process; the error names it and the
//! Debian package `package` that installs it.
[[nodiscard]] Result<void*> open_shared_library(const std::string& soname, std::string_view package);

//! The address of the function `name` in `library`, opened as `soname`.
[[nodiscard]] Result<void*> shared_library_function(void* library, const std::string& soname, const char* name);

//! Whether `soname` is mapped in this process already.
[[nodiscard]] bool shared_library_loaded(const std::string& soname);

//! A member of a table of a library's functions: the function `name`, typed as its header
//! declares it; filled by `resolve_shared_function`.
#define ORVANE_FUNCTION_SLOT(name) decltype(&::name) name = nullptr;

//! Fills `slot` with the function `name` of `library`; false (with `error` set) when it is missing.
template <class Function>
bool resolve_shared_function(void* library, const std::string& soname, const char* name, Function*& slot,
                             std::string& error) {
    auto found = shared_library_function(library, soname, name);
    if (!found) {
        error = found.error();
        return false;
    }
    slot = reinterpret_cast<Function*>(*found);
    return true;
}

}  // namespace orvane
