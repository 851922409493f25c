/*
 * Opens libraries by soname and looks functions up in them, checking the error text on both paths.
 * A handle from a successful open is what the function lookup needs, so the open is asserted
 * first. The failing cases check that the message names what was missing.
 */
#include "util/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace orvane {
namespace {

TEST(SharedLibrary, AMissingLibraryIsNamedWithThePackageThatInstallsIt) {
    const std::string soname = "liborvane-not-installed.so.7";
    EXPECT_FALSE(shared_library_loaded(soname));
    auto opened = open_shared_library(soname, "orvane-missing-package");
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().starts_with("Orvane could not load liborvane-not-installed.so.7 (install the package "
                                           "orvane-missing-package): "))
        << opened.error();
    EXPECT_FALSE(shared_library_loaded(soname)) << "a failed open leaves nothing mapped";
}

TEST(SharedLibrary, FunctionsAreFoundByNameAndAMissingOneIsNamed) {
    auto libc = open_shared_library("libc.so.6", "libc6");
    ASSERT_TRUE(libc) << libc.error();
    EXPECT_TRUE(shared_library_loaded("libc.so.6"));
    EXPECT_EQ(*open_shared_library("libc.so.6", "libc6"), *libc) << "the same library opens as the same handle";

    // The pointer's type comes from the real declaration, so the call below goes through the right
    // signature.
    decltype(&std::strlen) length = nullptr;
    std::string error;
    ASSERT_TRUE(resolve_shared_function(*libc, "libc.so.6", "strlen", length, error)) << error;
    EXPECT_EQ(length("pilot"), 5u);

    decltype(&std::strlen) missing = nullptr;
    EXPECT_FALSE(resolve_shared_function(*libc, "libc.so.6", "orvane_no_such_function", missing, error));
    // A failed lookup leaves the pointer null, and the reason arrives in the error string.
    EXPECT_EQ(missing, nullptr);
    EXPECT_TRUE(error.starts_with("Orvane could not find orvane_no_such_function in libc.so.6: ")) << error;
}

}  // namespace
}  // namespace orvane
