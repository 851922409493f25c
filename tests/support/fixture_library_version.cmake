# Writes the fixture generator's version: a digest of its sources and of the
# persistence code that lays out the database, so that a changed generator or
# schema never reuses a library cached by an older one.
# Run as: cmake -DSOURCE_DIR=<tests/support> -DPERSISTENCE_DIR=<src/processor/persistence>
#         -DOUTPUT=<header> -P fixture_library_version.cmake
set(digest "")
foreach(name fixture_library.cpp fixture_library.hpp fixture_media.cpp fixture_media.hpp fixture_plan.cpp fixture_plan.hpp)
  file(SHA256 "${SOURCE_DIR}/${name}" part)
  string(APPEND digest "${part}")
endforeach()
file(GLOB persistence_sources "${PERSISTENCE_DIR}/*.cpp" "${PERSISTENCE_DIR}/*.hpp")
list(SORT persistence_sources)
foreach(path ${persistence_sources})
  file(SHA256 "${path}" part)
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
