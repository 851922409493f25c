# Writes the fixture generator's version: a digest of its sources, so that a
# changed generator never reuses a library cached by an older one.
# Run as: cmake -DSOURCE_DIR=<tests/support> -DOUTPUT=<header> -P fixture_library_version.cmake
set(digest "")
# The index schema is part of what it writes: a new index or column makes a new library.
foreach(name fixture_library.cpp fixture_library.hpp fixture_media.cpp fixture_media.hpp fixture_plan.cpp fixture_plan.hpp
        ../../src/processor/persistence/schema.cpp ../../src/processor/persistence/schema.hpp)
  file(SHA256 "${SOURCE_DIR}/${name}" part)
  string(APPEND digest "${part}")
endforeach()
string(SHA256 version "${digest}")
string(SUBSTRING "${version}" 0 12 version)
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT
"// Generated from the fixture generator's sources; do not edit.
#pragma once

namespace orvane::testing {
inline constexpr const char* kFixtureGeneratorVersion = \"@version@\";
}  // namespace orvane::testing
" @ONLY)
